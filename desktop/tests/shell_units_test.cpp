// The shell's pieces that need no display: the asset table and app:// paths, the bridge's wire format, the
// single-instance hand-over, the autostart entry and the log file.

#include "herald/core/log.hpp"
#include "shell/assets.hpp"
#include "shell/autostart.hpp"
#include "shell/bridge.hpp"
#include "shell/environment.hpp"
#include "shell/executable.hpp"
#include "shell/logging.hpp"
#include "shell/opener.hpp"
#include "shell/single_instance.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program. The launcher test below hands it
// to remember_start_environment as the list of variables the process has at that moment.
extern char** environ;

namespace herald::desktop::shell {
// Defined in another translation unit, so name and namespace must match it or the link fails. The
// table must hold exactly the three files under kFixtureDir.
std::span<const EmbeddedAsset> fixture_assets();
}

namespace fs = std::filesystem;
using namespace herald::desktop::shell;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error; environment_when_opened relies on that.
std::string read_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/herald-shell-XXXXXX";
        // mkdtemp writes the random part over the six X in place and returns the same pointer, so
        // the pattern has to be a writable array. m_path takes its own copy before the array goes
        // out of scope.
        m_path = ::mkdtemp(pattern);
    }
    // Also runs when a failed ASSERT leaves the test early, so the folder goes away in that case
    // too.
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// HERALD_SOURCE_DIR must come from the build as a string literal; the expected bytes are read from
// the source tree.
const fs::path kFixtureDir = fs::path(HERALD_SOURCE_DIR) / "desktop/tests/fixtures/shell-ui";

} // namespace

TEST(EmbeddedAssets, EveryFixtureFileDecodesToItsBytesWithItsType)
{
    auto table = fixture_assets();
    // The loop looks up just the keys it knows, so this is what notices an extra file in the
    // table.
    ASSERT_EQ(table.size(), 3u);
    struct Expect {
        const char* key;
        const char* file;
        const char* mime;
    };
    for (auto e : {Expect {"/index.html", "index.html", "text/html; charset=utf-8"},
             Expect {"/assets/app.js", "assets/app.js", "text/javascript; charset=utf-8"},
             Expect {"/assets/style.css", "assets/style.css", "text/css; charset=utf-8"}}) {
        const auto* asset = find_asset(table, e.key);
        ASSERT_NE(asset, nullptr) << e.key;
        EXPECT_STREQ(asset->mime, e.mime);
        auto bytes = decode_asset(*asset);
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_EQ(*bytes, read_text(kFixtureDir / e.file));
    }
}

TEST(EmbeddedAssets, CorruptOrMislabelledStreamsAreRefused)
{
    const auto* good = find_asset(fixture_assets(), "/index.html");
    ASSERT_NE(good, nullptr);
    // A copy, so the table itself stays as it is for the other tests. The stream is good here and
    // just the recorded length is wrong.
    EmbeddedAsset wrong_length = *good;
    wrong_length.decoded_size -= 1;
    EXPECT_FALSE(decode_asset(wrong_length));
    // From one below the true size to one above it (-1 + 2 = +1), so a length that is too small
    // and one that is too large are both refused.
    wrong_length.decoded_size += 2;
    EXPECT_FALSE(decode_asset(wrong_length));

    const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37, 0x42};
    // Five bytes that are no valid stream, said to decode to ten.
    EmbeddedAsset garbage {"/x", "text/plain", junk, sizeof(junk), 10};
    EXPECT_FALSE(decode_asset(garbage));
}

TEST(AppScheme, RequestUrisMapToTableKeys)
{
    struct Case {
        const char* uri;
        std::optional<std::string> key;
    };
    // Query and fragment are cut off, and a missing path or "/" means the index page. The host has
    // to be exactly localhost, so a name that merely starts with it gives no key. Parent steps,
    // plain or percent-encoded, and a double slash are refused rather than tidied up. The mapping
    // does not ask whether the file exists: the hashed css name is not in the fixture table and
    // still gets its key.
    const Case cases[] = {
        {"app://localhost/index.html", "/index.html"},
        {"app://localhost/index.html?view=hunt", "/index.html"},
        {"app://localhost/", "/index.html"},
        {"app://localhost", "/index.html"},
        {"app://localhost/assets/index-QF2TcPa8.css", "/assets/index-QF2TcPa8.css"},
        {"app://localhost/assets/app.js#frag", "/assets/app.js"},
        {"app://evil.example/index.html", std::nullopt},
        {"app://localhost.evil/index.html", std::nullopt},
        {"https://localhost/index.html", std::nullopt},
        {"app://localhost/../etc/passwd", std::nullopt},
        {"app://localhost/assets/%2e%2e/x", std::nullopt},
        {"app://localhost//etc/passwd", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asset_key_for_uri(c.uri), c.key) << c.uri;
    }
}

TEST(AppScheme, PolicyHasTheFiveDirectivesAndNoForeignConnections)
{
    const auto policy = content_security_policy();
    std::vector<std::string> directives;
    std::stringstream in(policy);
    // Splits at the semicolons and keeps the first word of each part: " img-src 'self' data:"
    // gives "img-src". The comparison below is of whole lists, so an added, missing or reordered
    // directive fails it.
    for (std::string part; std::getline(in, part, ';');) {
        auto start = part.find_first_not_of(' ');
        directives.push_back(part.substr(start, part.find(' ', start) - start));
    }
    EXPECT_EQ(directives, (std::vector<std::string> {"default-src", "style-src", "font-src", "img-src", "connect-src"}));
    EXPECT_NE(policy.find("default-src 'self';"), std::string::npos);
    EXPECT_NE(policy.find("img-src 'self' data:;"), std::string::npos);
    // connect-src is the last directive, so the rest of the text is its full value. Equality,
    // unlike a search, also fails when another source follows 'self'.
    const auto connect = policy.substr(policy.find("connect-src"));
    EXPECT_EQ(connect, "connect-src 'self'");
    EXPECT_EQ(policy.find("script-src"), std::string::npos) << "scripts must fall under default-src";
}

TEST(Bridge, MessagesAreReadStrictly)
{
    auto call = parse_bridge_message(R"({"cmd":"set_paused","args":{"paused":true}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "set_paused");
    // Compared as parsed JSON, so the spacing and key order of args_json do not matter.
    EXPECT_EQ(nlohmann::json::parse(call->args_json), nlohmann::json({{"paused", true}}));

    auto bare = parse_bridge_message(R"({"cmd":"get_state"})");
    ASSERT_TRUE(bare);
    // A call without args reads the same as one with an empty object, so a handler gets valid JSON
    // in both cases.
    EXPECT_EQ(bare->args_json, "{}");

    // In turn: no text, an array, a bare string, no cmd, a cmd that is a number, args as an array,
    // and args as a string that merely contains an object.
    for (const char* bad : {"", "[]", "\"get_state\"", R"({"args":{}})", R"({"cmd":7})", R"({"cmd":"x","args":[1]})",
             R"({"cmd":"x","args":"{}"})"}) {
        EXPECT_FALSE(parse_bridge_message(bad)) << bad;
    }
}

TEST(Bridge, RepliesWrapTheAnswerOrTheError)
{
    EXPECT_EQ(bridge_reply_json({true, R"({"a":1})"}), R"({"ok":{"a":1}})");
    EXPECT_EQ(bridge_reply_json({true, "null"}), R"({"ok":null})");
    // An empty answer pasted in as it is would give {"ok":}, which is not JSON, so it is sent as
    // null.
    EXPECT_EQ(bridge_reply_json({true, ""}), R"({"ok":null})");
    EXPECT_EQ(bridge_reply_json({false, "noHunt"}), R"({"err":"noHunt"})");
    // An error text with quotes or invalid UTF-8 still gives valid JSON.
    auto odd = nlohmann::json::parse(bridge_reply_json({false, "bad \"x\" \xff"}));
    // The byte 0xff cannot occur in UTF-8 and comes back as U+FFFD, whose three bytes are EF BF
    // BD; the quotes survive the round trip unchanged.
    EXPECT_EQ(odd.at("err").get<std::string>(), "bad \"x\" \xEF\xBF\xBD");
    EXPECT_EQ(emit_script("state-changed"), R"(window.__HERALD__ && window.__HERALD__.emit("state-changed");)");
    // The quote inside the event name is escaped, so the rest of the name stays within the string
    // literal instead of running as script. The expected text is a raw literal: its backslash is
    // part of the output.
    EXPECT_EQ(emit_script("a\");alert(1);//"), R"(window.__HERALD__ && window.__HERALD__.emit("a\");alert(1);//");)");
}

TEST(SingleInstance, HandoverRoundTripsAndRejectsDamage)
{
    // Arguments are raw bytes on Linux. One that is not UTF-8 and an empty one at the end must
    // both come through, so the format can neither assume valid text nor drop empty items.
    Handover h {{"/usr/bin/emberlane-herald", "--minimized", std::string("\xff\xfe", 2), ""}, "/home/u"};
    auto bytes = encode_handover(h);
    auto back = decode_handover(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->arguments, h.arguments);
    EXPECT_EQ(back->working_directory, h.working_directory);
    // One byte missing and one byte too many are both refused: a message has to be used up
    // exactly.
    EXPECT_FALSE(decode_handover(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(decode_handover(bytes + "x"));
    EXPECT_FALSE(decode_handover(std::string("\xff\xff\xff\xff", 4)));
}

TEST(SingleInstance, SecondLaunchHandsItsArgumentsToTheFirst)
{
    TempDir dir;
    const auto socket = dir.path() / "run" / "instance.sock";
    // The folder "run" does not exist yet, so the claim has to create it, and the mode checked
    // below is the one the claim gave it: the owner alone may enter and reach the socket.
    auto first = claim_instance(socket, Handover {{"herald"}, "/"});
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(first->listener);
    struct stat st {};
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::optional<Handover> received;
    // The wait below reads received without a lock, so this callback has to run on this thread,
    // out of the main context which that loop iterates.
    first->listener->start([&](Handover h) { received = std::move(h); });

    std::optional<herald::Result<InstanceClaim>> second;
    // The second claim gets its own thread because this one must keep the main loop turning for
    // the listener while the claim talks to it.
    std::thread launch([&] { second = claim_instance(socket, Handover {{"herald", "--minimized"}, "/tmp"}); });
    // GLib's monotonic time counts microseconds, so this is 5,000,000 of them, five seconds.
    const auto deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!received && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process. The join also makes the thread's write to
    // second visible here.
    launch.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->arguments, (std::vector<std::string> {"herald", "--minimized"}));
    EXPECT_EQ(received->working_directory, "/tmp");
    // Two layers: the optional is filled once the thread has run, and the Result inside it says
    // whether the claim succeeded.
    ASSERT_TRUE(second && *second);
    EXPECT_FALSE((*second)->listener) << "the second launch must not become an instance";
}

TEST(SingleInstance, SocketOfADeadInstanceIsTakenOver)
{
    TempDir dir;
    const auto socket = dir.path() / "instance.sock";
    // A crash leaves a bound socket file behind that nobody listens on: bind one and close it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path is about 38 characters long, well within the 108 bytes Linux gives sun_path. A
    // longer temporary folder name would have to keep to that limit.
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    // Closing a Unix socket does not remove its name from the file system, and that leftover is
    // what this test needs.
    ASSERT_TRUE(fs::exists(socket));

    auto again = claim_instance(socket, Handover {}, std::chrono::milliseconds(500));
    ASSERT_TRUE(again) << again.error().message;
    // A listener means this claim became the instance instead of handing its arguments to the dead
    // one.
    EXPECT_TRUE(again->listener);
}

TEST(Autostart, EntryStartsThisExecutableMinimizedAndQuotesOddPaths)
{
    struct Case {
        const char* exe;
        const char* exec_line;
    };
    // The last case passes two layers of escaping. The file holds \\$HOME; reading the value as a
    // desktop entry string turns that into \$HOME, and undoing the quoting of the Exec line gives
    // $HOME. The quote in q"t takes the same way, and %% stands for one percent sign, as a single
    // one would begin a field code.
    const Case cases[] = {
        {"/opt/herald/emberlane-herald", "Exec=\"/opt/herald/emberlane-herald\" --minimized"},
        {"/home/a b/herald", "Exec=\"/home/a b/herald\" --minimized"},
        {"/x/$HOME/100%/q\"t", "Exec=\"/x/\\\\$HOME/100%%/q\\\\\"t\" --minimized"},
    };
    for (const auto& c : cases) {
        auto text = desktop_entry_text(AutostartEntry {"/unused", c.exe, "Emberlane Herald"});
        ASSERT_TRUE(text);
        // The added newline makes the match run to the end of the line, so nothing may follow
        // --minimized.
        EXPECT_NE(text->find(std::string(c.exec_line) + "\n"), std::string::npos) << *text;
        // rfind with position 0 can match at the very start and nowhere else, so the group header
        // has to be the first line.
        EXPECT_EQ(text->rfind("[Desktop Entry]\n", 0), 0u);
        EXPECT_NE(text->find("Type=Application\n"), std::string::npos);
    }
    // A line break in the path would begin a second Exec line, so such a path gives an error
    // instead of a text.
    EXPECT_FALSE(desktop_entry_text(AutostartEntry {"/unused", "/a\nExec=/bin/evil", "Emberlane Herald"}));
}

TEST(Autostart, EnableDisableAndReadBack)
{
    TempDir dir;
    AutostartEntry entry {dir.path() / "autostart" / "app.emberlane.herald.desktop", "/opt/h", "Emberlane Herald"};
    // No file yet, nor its folder: that reads as "off", not as an error. Enabling has to create
    // the folder.
    EXPECT_EQ(autostart_entry_enabled(entry).value(), false);
    ASSERT_TRUE(enable_autostart_entry(entry));
    EXPECT_EQ(autostart_entry_enabled(entry).value(), true);
    ASSERT_TRUE(disable_autostart_entry(entry));
    EXPECT_EQ(autostart_entry_enabled(entry).value(), false);
    EXPECT_TRUE(disable_autostart_entry(entry)) << "removing a missing entry is no failure";

    // The desktop's own switch (Hidden=true) counts as off.
    ASSERT_TRUE(enable_autostart_entry(entry));
    std::ofstream(entry.file, std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(autostart_entry_enabled(entry).value(), false);

    // A folder that cannot be created is an error with a text.
    std::ofstream(dir.path() / "blocker") << "x";
    // A regular file cannot be the parent of a folder. Unlike missing permissions, this also stops
    // a test that runs as root.
    AutostartEntry blocked {dir.path() / "blocker" / "autostart" / "e.desktop", "/opt/h", "Emberlane Herald"};
    auto failed = enable_autostart_entry(blocked);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().message.empty());
}

TEST(Logging, LinesGoToTheFileInTheLayoutAndTheFileIsBounded)
{
    TempDir dir;
    auto file = install_logging(dir.path() / "logs", 4096);
    ASSERT_TRUE(file) << file.error().message;
    auto logger = herald::log::get("emberlane_herald_lib");
    logger->info("hello {}", 1);
    logger->debug("below the level");
    // The file is read back right away, so whatever the logger still holds has to be written
    // first.
    logger->flush();
    auto text = read_text(*file);
    ASSERT_FALSE(text.empty());
    const std::string line = text.substr(0, text.find('\n'));
    // "[2026-12-16][10:23:54][emberlane_herald_lib][INFO] hello 1"
    ASSERT_EQ(line.size(), std::string("[2026-12-16][10:23:54][emberlane_herald_lib][INFO] hello 1").size()) << line;
    // The date takes 12 characters with its brackets and the time 10, so the fixed part begins at
    // 22. The size check above has to come first, since substr throws when the line is shorter
    // than that.
    EXPECT_EQ(line.substr(22), "[emberlane_herald_lib][INFO] hello 1");
    EXPECT_EQ(text.find("below the level"), std::string::npos);

    // Each line takes about 90 bytes with its prefix, so 400 of them make some 36,000 bytes and
    // pass the limit of 4096 several times over.
    for (int i = 0; i < 400; ++i) {
        logger->info("filler line number {} to pass the limit", i);
    }
    logger->flush();
    EXPECT_LE(fs::file_size(*file), 4096u);
    EXPECT_TRUE(fs::exists(dir.path() / "logs" / "emberlane-herald.1.log"));
}

TEST(Opener, OnlyWebAddressesAndRealFoldersAreHandedOn)
{
    // None of these is a web address: local files, script, a bare path, no text, the shell's own
    // scheme and a network share. Each has to come back as Invalid.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "", "app://localhost/",
             "smb://host/share"}) {
        auto result = open_web_url(refused);
        ASSERT_FALSE(result) << refused;
        EXPECT_EQ(result.error().code, herald::ErrorCode::Invalid) << refused;
    }
    EXPECT_FALSE(open_folder(""));
}

// The user's default browser, a script here that writes down the environment it was started with.
class RecordingBrowser {
public:
    // Makes the script the handler for https: a desktop entry names it, mimeapps.list makes that
    // entry the default, and the two XDG variables point the lookup at these folders instead of
    // the user's. The variables stay set in the process after the object is gone.
    RecordingBrowser()
    {
        const auto browser = m_dir.path() / "browser.sh";
        {
            // The inner block closes the stream before the script can be started; Linux refuses to
            // execute a file that is still open for writing.
            std::ofstream script(browser);
            // The script writes to a .part file and then renames it. The rename is one step, so
            // once seen() exists it holds the complete list.
            script << "#!/bin/sh\nenv > '" << seen().string() << ".part' && mv '" << seen().string() << ".part' '"
                   << seen().string() << "'\n";
        }
        fs::permissions(browser, fs::perms::owner_all);
        fs::create_directories(m_dir.path() / "data" / "applications");
        fs::create_directories(m_dir.path() / "config");
        std::ofstream(m_dir.path() / "data" / "applications" / "test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << browser.string()
            << " %u\nMimeType=x-scheme-handler/https;\n";
        std::ofstream(m_dir.path() / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n";
        ::setenv("XDG_DATA_HOME", (m_dir.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir.path() / "config").c_str(), 1);
    }

    fs::path seen() const { return m_dir.path() / "browser-env.txt"; }

    // What the browser got when the program opened a page; empty when it did not start.
    std::string environment_when_opened()
    {
        if (!open_web_url("https://emberlane.test/dashboard/herald")) {
            return {};
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The browser is a separate process that nobody waits for, so the file is polled. When the
        // time runs out read_text finds no file and returns an empty string, the same answer as
        // for a refused address.
        while (!fs::exists(seen()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return read_text(seen());
    }

private:
    TempDir m_dir;
};

bool has_line(const std::string& text, const std::string& line)
{
    // The newline put in front lets the first line match like the others, and the one after the
    // wanted text rules out a longer value: "A=1" does not match "A=12".
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

bool has_variable(const std::string& text, const std::string& name)
{
    // Matching from the start of a line up to the equals sign keeps a longer name such as
    // MY_GDK_GL from counting as GDK_GL.
    return ("\n" + text).find("\n" + name + "=") != std::string::npos;
}

TEST(Opener, TheBrowserGetsTheUsersEnvironmentWithoutTheProgramsOwnSettings)
{
    RecordingBrowser browser;
    ::setenv("HERALD_USERS_OWN", "kept", 1);
    ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    ::unsetenv("GDK_GL");
    ::unsetenv("WEBKIT_WEB_RENDER_DEVICE_FILE");

    // The three variables were removed just above, so their values below can come from this call
    // alone. It has to run before the page is opened, or there would be nothing to keep from the
    // browser.
    prepare_program_environment();
    ASSERT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1") << "the program itself runs with it";
    ASSERT_STREQ(std::getenv("GDK_GL"), "disable") << "the program itself runs with it";
    ASSERT_NE(std::getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), nullptr) << "the program itself runs with it";
    const std::string env = browser.environment_when_opened();
    ASSERT_FALSE(env.empty()) << "the browser did not start";
    EXPECT_EQ(env.find("WEBKIT_DISABLE_DMABUF_RENDERER"), std::string::npos) << env;
    EXPECT_EQ(("\n" + env).find("\nGDK_GL="), std::string::npos) << env;
    EXPECT_EQ(env.find("WEBKIT_WEB_RENDER_DEVICE_FILE"), std::string::npos) << env;
    EXPECT_NE(("\n" + env).find("\nHERALD_USERS_OWN=kept\n"), std::string::npos) << env;
}

TEST(Opener, TheBrowserGetsTheEnvironmentTheLauncherWasStartedWith)
{
    RecordingBrowser browser;
    ::setenv("HERALD_USERS_OWN", "kept", 1);
    ::setenv("HERALD_USERS_CHANGED", "the user's", 1);
    // Removed before the environment is remembered, so that these names count as the program's
    // additions and not as something the user had set.
    for (const char* name : {"ORT_DISABLE_TELEMETRY", "HERALD_LAUNCHER_ADDED", "GDK_GL"}) {
        ::unsetenv(name);
    }
    // As the launcher does: it keeps what it was started with, then sets what its libraries read, whatever
    // that list holds, and may change a value the user had given.
    remember_start_environment(environ);
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    ::setenv("HERALD_LAUNCHER_ADDED", "1", 1);
    ::setenv("HERALD_USERS_CHANGED", "the program's", 1);
    // Sets GDK_GL among others, after the environment was remembered; the browser must not see
    // that one either.
    prepare_program_environment();

    const std::string env = browser.environment_when_opened();
    ASSERT_FALSE(env.empty()) << "the browser did not start";
    for (const char* name : {"ORT_DISABLE_TELEMETRY", "HERALD_LAUNCHER_ADDED", "GDK_GL"}) {
        EXPECT_FALSE(has_variable(env, name)) << name << "\n" << env;
    }
    // The user's value has to come back although the process now holds another one: leaving out
    // added names would not be enough.
    EXPECT_TRUE(has_line(env, "HERALD_USERS_CHANGED=the user's")) << env;
    EXPECT_TRUE(has_line(env, "HERALD_USERS_OWN=kept")) << env;

    // The installer of an update is started with the same environment.
    const auto installer = user_environment();
    // Entries have the form NAME=value. An empty optional means the name is absent, which is not
    // the same as a variable with an empty value.
    auto find = [&](const std::string& name) {
        for (const auto& entry : installer) {
            if (entry.rfind(name + "=", 0) == 0) {
                return std::optional<std::string>(entry.substr(name.size() + 1));
            }
        }
        return std::optional<std::string>();
    };
    EXPECT_EQ(find("ORT_DISABLE_TELEMETRY"), std::nullopt);
    EXPECT_EQ(find("HERALD_LAUNCHER_ADDED"), std::nullopt);
    EXPECT_EQ(find("HERALD_USERS_CHANGED"), "the user's");
    EXPECT_EQ(find("HERALD_USERS_OWN"), "kept");
}

TEST(Executable, FoundWhereTheSystemStartedItAndNeverInTheCurrentFolderByName)
{
    TempDir dir;
    const auto bin = dir.path() / "bin";
    const auto here = dir.path() / "here";
    fs::create_directories(bin);
    fs::create_directories(here);
    // Both folders get a runnable file of the same name, so the path that comes back tells which
    // of them was searched.
    for (const auto& file : {bin / "emberlane-herald", here / "emberlane-herald"}) {
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file, fs::perms::owner_all);
    }
    std::ofstream(bin / "not-executable") << "data\n";
    fs::create_symlink(bin / "emberlane-herald", dir.path() / "linked");
    const auto cwd = fs::current_path();
    // The current folder belongs to the whole process. The loop below uses EXPECT, which goes on
    // after a failure, so the line that restores it is still reached.
    fs::current_path(here);

    // The expected path is canonical because the temporary folder may itself lie behind a link.
    const auto in_bin = fs::canonical(bin / "emberlane-herald");
    struct Case {
        const char* label;
        std::optional<fs::path> proc_exe;
        std::string argv0;
        std::optional<std::string> path;
        std::optional<fs::path> expected;
    };
    // A known process path wins over argv0 and PATH. Without it, a bare name is looked up in the
    // absolute PATH entries, while a name with a slash is taken as a path, relative to the current
    // folder if need be. No match gives an empty optional instead of a guess.
    const Case cases[] = {
        {"/proc/self/exe first", fs::path("/opt/herald/bin/emberlane-herald"), "emberlane-herald", bin.string(),
            fs::path("/opt/herald/bin/emberlane-herald")},
        {"a bare name through PATH", std::nullopt, "emberlane-herald", "/nonexistent:" + bin.string(), in_bin},
        {"the folder it stands in is not searched", std::nullopt, "emberlane-herald", "/nonexistent", std::nullopt},
        {"nor empty or relative PATH entries", std::nullopt, "emberlane-herald", "::.:here:" + std::string(),
            std::nullopt},
        {"a file that cannot run is passed over", std::nullopt, "not-executable", bin.string(), std::nullopt},
        {"a path names the file itself", std::nullopt, "./emberlane-herald", "/nonexistent",
            fs::canonical(here / "emberlane-herald")},
        {"links are resolved", std::nullopt, (dir.path() / "linked").string(), std::nullopt, in_bin},
        {"nothing to go by", std::nullopt, "", bin.string(), std::nullopt},
    };
    for (const Case& c : cases) {
        // A null pointer stands for a PATH that is not set at all, as getenv would report it.
        EXPECT_EQ(locate_executable(c.proc_exe, c.argv0, c.path ? c.path->c_str() : nullptr), c.expected) << c.label;
    }
    fs::current_path(cwd);
    // In this process, the test's own executable.
    EXPECT_EQ(program_executable("whatever"), fs::read_symlink("/proc/self/exe"));
}
