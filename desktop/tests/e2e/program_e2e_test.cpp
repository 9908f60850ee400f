// The real program end to end: started by WebKitWebDriver under Xvfb with its own session folders, against
// the loopback stand-in of the service. Screens are captured into test-output/e2e/.

#include "program_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <elf.h>

using namespace herald::e2e;
using namespace std::chrono_literals;

namespace {

// The program's windows that are on screen now (both carry the product name as their title).
std::vector<XWindow> viewable_windows()
{
    // Hidden windows may be found by title too, so they are dropped here. The title doesn't tell
    // the main window from the hunt window. Callers go by width instead, 440 for the main one and
    // 380 for the hunt one.
    std::vector<XWindow> shown;
    for (const auto& w : find_windows("Emberlane Herald")) {
        if (w.viewable) {
            shown.push_back(w);
        }
    }
    return shown;
}

// Gives names like "Program.ClosingTheMainWindowHidesIt", which name the session of each test.
// Call it from inside a running test: outside one, current_test_info() returns null and the next
// line would dereference it.
std::string current_test()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// The sums agree with each other: loot 100,000 less supplies 50,000 is the balance of 50,000, and
// for the one listed member 60,000 less 30,000 is 30,000. Keep them so when editing the text.
const std::string kPartyReport = "Session data: From 2024-03-15, 17:00:00 to 2024-03-15, 18:00:00\n"
                                 "Session: 01:00h\nLoot Type: Market\nLoot: 100,000\nSupplies: 50,000\n"
                                 "Balance: 50,000\nAldric Stormvale (Leader)\n\tLoot: 60,000\n\tSupplies: 30,000\n"
                                 "\tBalance: 30,000\n\tDamage: 1,000\n\tHealing: 500\n";

// A Hunt Analyser report as the game client puts it on the clipboard: CR LF line ends, and an empty line above
// "Loot:", whose lone carriage return the hunt window once took for a player's name.
const std::string kSoloReportCrlf = "Session data: From 2024-03-15, 17:00:00 to 2024-03-15, 18:05:00\r\n"
                                    "Session: 01:05h\r\nRaw XP Gain: 1,204,331\r\nXP Gain: 1,806,496\r\n"
                                    "Raw XP/h: 1,111,690\r\nXP/h: 1,667,534\r\n\r\nLoot: 412.300\r\n"
                                    "Supplies: 98.120\r\nBalance: 314.180\r\nDamage: 3,204,118\r\n"
                                    "Killed Monsters:\r\n  96x dragon\r\n";

bool has_request(ProgramSession& session, const std::string& path)
{
    for (const auto& request : session.service.requests()) {
        if (request.path == path) {
            return true;
        }
    }
    return false;
}

// Opens the file anew on each call, so that a caller polling it sees what the running program
// wrote last. Parsing is done with exceptions off: text that is not JSON comes back as a discarded
// value.
json read_settings(ProgramSession& session)
{
    std::ifstream in(session.data_dir / "settings.json");
    return json::parse(in, nullptr, false);
}

// The page itself answers, in whichever window the session is switched to. A true result therefore
// also shows that the page is still alive behind its hidden window.
bool page_hidden(ProgramSession& session) { return session.script("return document.visibilityState;") == json("hidden"); }

} // namespace

TEST(Program, PairsWithTheCodeClaimedAtTheServiceAndShowsTheStatus)
{
    ProgramSession session(current_test());
    session.write_settings({{"screenshotsDir", session.shots.string()}});
    ASSERT_TRUE(session.start());
    // The code stays empty until the program has asked the service for one, so it can't be read
    // straight after the start.
    ASSERT_TRUE(wait_for([&] { return !session.service.last_code().empty(); }));
    const auto code = session.service.last_code();
    ASSERT_TRUE(session.wait_text("Conecte à sua conta"));
    session.capture("pairing");
    // The page shows the code in its own grouping; its characters are all there.
    std::string shown;
    // Spaces and hyphens are taken out of the whole body text, and hyphens out of the code below,
    // so that grouping doesn't matter: a code "ABC-123" drawn as "ABC 123" becomes "ABC123" on
    // both sides.
    for (char c : session.body_text()) {
        if (c != ' ' && c != '-') {
            shown += c;
        }
    }
    std::string plain;
    for (char c : code) {
        if (c != '-') {
            plain += c;
        }
    }
    EXPECT_NE(shown.find(plain), std::string::npos) << session.body_text();

    // The user types the code in at the service's page.
    httplib::Client web("127.0.0.1", std::stoi(session.server_url().substr(session.server_url().rfind(':') + 1)));
    // The code goes into the form body unescaped, so it must hold no characters that need
    // percent-encoding. The check below passes on any HTTP answer, whatever its status; that the
    // claim took effect is shown by the page changing to "Hoje".
    auto claimed = web.Post("/dashboard/herald", "code=" + code, "application/x-www-form-urlencoded");
    ASSERT_TRUE(claimed);
    ASSERT_TRUE(session.wait_text("Hoje", 30s)) << session.body_text();
    session.capture("status");
    EXPECT_TRUE(has_request(session, "/api/herald/me"));
}

TEST(Program, DroppedScreenshotShowsUnderTodayAndTurnsSent)
{
    ProgramSession session(current_test());
    session.write_settings({{"screenshotsDir", session.shots.string()}, {"backfillOffered", true}});
    // Must come before the start, so that the program finds the token when it comes up and goes to
    // the status page without showing a code.
    session.pair_in_advance("e2e-token");
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.wait_text("Hoje", 30s)) << session.body_text();

    // Today's date in the local zone, which is how the game names its screenshots.
    std::time_t now = std::time(nullptr);
    // The stamp takes 17 characters and a terminating null, as in "2024-03-15_170000", so 32 is
    // ample. With the digits added below, the name becomes "2024-03-15_170000123_Aldric
    // Stormvale_levelup.png".
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H%M%S", std::localtime(&now));
    const auto name = std::string(stamp) + "123_Aldric Stormvale_levelup.png";
    // The temporary stream closes the file at the end of this statement, before the waiting
    // starts. The content can't be decoded as an image, so the character shown later has to come
    // from the file name. The hex escape ends after two digits because "P" is not a hex digit.
    std::ofstream(session.shots / name, std::ios::binary) << "\x89PNG not really";
    // The upload is awaited first and the page after it, so a failure tells whether the event
    // never reached the service or was just not shown.
    ASSERT_TRUE(wait_for([&] { return has_request(session, "/api/herald/events"); }, 30s));
    ASSERT_TRUE(session.wait_text("Aldric Stormvale", 20s)) << session.body_text();
    EXPECT_TRUE(session.wait_text("enviado", 20s)) << session.body_text();
    session.capture("sent");
}

TEST(Program, CopiedReportOpensTheHuntWindowAtTheCornerAndSaves)
{
    ProgramSession session(current_test());
    session.write_settings({{"screenshotsDir", session.shots.string()}, {"backfillOffered", true}});
    session.pair_in_advance("e2e-token");
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.wait_text("Hoje", 30s));

    const auto report = session.root / "report.txt";
    std::ofstream(report) << kPartyReport;
    // xclip puts itself in the background to go on serving the selection, so the wait below is for
    // the foreground command and the clipboard stays filled after it. The path is put in single
    // quotes for the shell and must hold none itself.
    auto copy = spawn({"sh", "-c", "xclip -selection clipboard -i '" + report.string() + "'"}, session.environment(),
        session.root / "xclip.log");
    copy.wait(5s);

    // One handle is the main window's, the other the hunt window's. A handle says nothing about
    // the window being on screen yet, which is why the X windows are polled separately.
    ASSERT_TRUE(wait_for([&] { return session.window_handles().size() == 2; }, 30s));
    std::vector<XWindow> hunt;
    ASSERT_TRUE(wait_for([&] {
        // Emptied on each try, or a window found by a failed try would be counted again by the
        // next.
        hunt.clear();
        for (const auto& w : viewable_windows()) {
            if (w.width == 380) {
                hunt.push_back(w);
            }
        }
        return hunt.size() == 1;
    }));
    // The screen is 1920 x 1080 at scale 1: the corner formula puts the window at 1516, 508.
    EXPECT_EQ(hunt[0].x, 1516);
    // With a size of 380 x 500 this leaves 1920 - 1516 - 380 = 24 pixels on the right and 1080 -
    // 508 - 500 = 72 at the bottom.
    EXPECT_EQ(hunt[0].y, 508);
    EXPECT_EQ(hunt[0].height, 500u);

    auto handles = session.window_handles();
    std::string hunt_handle;
    // WebDriver promises no order of handles, so each page is asked for its query string. The
    // switch lasts beyond the loop: after the break, the scripts and the capture below go to the
    // hunt page.
    for (const auto& handle : handles) {
        session.switch_to(handle);
        if (session.script("return location.search;") == json("?view=hunt")) {
            hunt_handle = handle;
            break;
        }
    }
    ASSERT_FALSE(hunt_handle.empty());
    ASSERT_TRUE(session.wait_text("Salvar", 20s)) << session.body_text();
    session.capture("hunt");
    // Looking and clicking happen in one script. It gives false while the button is missing or
    // disabled, which makes the wait try again, and true once it has clicked, which ends the wait,
    // so the report is saved once.
    ASSERT_TRUE(wait_for([&] {
        return session.script("const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === "
                              "'Salvar'); if (!b || b.disabled) return false; b.click(); return true;")
            == json(true);
    }));
    ASSERT_TRUE(wait_for([&] { return has_request(session, "/api/herald/hunt-sessions"); }, 20s));
    EXPECT_TRUE(wait_for([&] { return session.window_handles().size() == 1; }, 20s));
}

TEST(Program, SecondLaunchShowsTheFirstInstanceAndExitsZero)
{
    ProgramSession session(current_test());
    session.pair_in_advance("e2e-token");
    ASSERT_TRUE(session.start({"--minimized"}));
    ASSERT_TRUE(wait_for([&] { return page_hidden(session); }, 10s)) << "paired and --minimized starts in the tray";

    // The second launch is given --minimized as well, so the window coming up is the answer to
    // being launched again and not to a missing flag.
    auto second = session.launch({"--minimized"});
    auto code = second.wait(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(wait_for([&] { return !page_hidden(session); }, 10s)) << "the running instance shows its window";
    session.capture("shown");
    // The first instance's window was shown again; no second one was opened beside it.
    EXPECT_EQ(session.window_handles().size(), 1u);
}

TEST(Program, ClosingTheMainWindowHidesIt)
{
    ProgramSession session(current_test());
    ASSERT_TRUE(session.start());
    // With no token stored and no --minimized, the program starts with its window on screen.
    ASSERT_TRUE(wait_for([&] { return !page_hidden(session); }));
    std::vector<XWindow> shown;
    ASSERT_TRUE(wait_for([&] {
        shown = viewable_windows();
        return shown.size() == 1;
    }, 10s));
    EXPECT_EQ(shown[0].width, 440u);
    EXPECT_EQ(shown[0].height, 660u);
    ASSERT_TRUE(request_close(shown[0].id));
    ASSERT_TRUE(wait_for([&] { return page_hidden(session); }, 10s));
    // Still running and reachable: the tray brings it back.
    ASSERT_TRUE(wait_for([&] { return session.tray_click("Abrir Herald"); }, 10s));
    EXPECT_TRUE(wait_for([&] { return !page_hidden(session); }, 10s));
}

TEST(Program, TrayMenuPausesOpensAndQuits)
{
    ProgramSession session(current_test());
    ASSERT_TRUE(session.start());
    std::map<int, std::string> items;
    // The menu may not be there at once after the start, so it is read until it has its six
    // entries, the separator "-" being one of them.
    ASSERT_TRUE(wait_for([&] {
        items = session.tray_items();
        return items.size() == 6;
    }));
    std::vector<std::string> labels;
    // The map is walked by rising id, so the list expected below is in the order of the ids.
    for (const auto& [id, label] : items) {
        labels.push_back(label);
    }
    EXPECT_EQ(labels, (std::vector<std::string> {"Abrir Herald", "Pausar / retomar", "Abrir meu perfil",
                          "Abrir pasta de screenshots", "-", "Sair"}));

    ASSERT_TRUE(session.tray_click("Pausar / retomar"));
    // The default is the opposite of what is awaited, here and in the second wait below. A file
    // without "paused" thus never passes for a change: the first wait sees false, the second sees
    // true and negates it.
    EXPECT_TRUE(wait_for([&] { return read_settings(session).value("paused", false); }));
    ASSERT_TRUE(session.tray_click("Pausar / retomar"));
    EXPECT_TRUE(wait_for([&] { return !read_settings(session).value("paused", true); }));

    // Taken before "Sair" is clicked, as there is no running program to ask for afterwards.
    auto pid = session.program_pid();
    ASSERT_TRUE(pid);
    ASSERT_TRUE(session.tray_click("Sair"));
    // Three signs of the end are accepted: the pid no longer takes a signal, its stat file is gone
    // or empty, or its state is Z. The last is needed because a process that has exited but was
    // not yet reaped by its parent still has its pid, and kill with signal 0 succeeds on it.
    EXPECT_TRUE(wait_for([&] { return ::kill(*pid, 0) != 0 || std::ifstream("/proc/" + std::to_string(*pid) + "/stat").peek() == EOF || [&] {
        std::ifstream stat("/proc/" + std::to_string(*pid) + "/stat");
        std::string s;
        std::getline(stat, s);
        return s.find(") Z") != std::string::npos;
    }(); }, 10s));
}

TEST(Program, PolicyKeepsThePageOffOtherOrigins)
{
    ProgramSession session(current_test());
    ASSERT_TRUE(session.start());
    // Requests made while starting are left out of the count below, which begins at this index.
    const auto before = session.service.requests().size();
    // The fetch ends after the script has returned, so its outcome is left in a window variable
    // for the next script to read. Both outcomes set it, so the wait ends either way.
    session.script("window.__probe = 'pending'; fetch('" + session.server_url()
        + "/api/herald/me').then(() => { window.__probe = 'fetched'; }, () => { window.__probe = 'blocked'; });");
    ASSERT_TRUE(wait_for([&] { return session.script("return window.__probe;") != json("pending"); }, 10s));
    EXPECT_EQ(session.script("return window.__probe;"), json("blocked"));
    // Images come under a different directive of a content policy than fetch does, so they are
    // tried on their own.
    session.script("window.__img = 'pending'; const i = new Image(); i.onload = () => { window.__img = 'loaded'; };"
                   "i.onerror = () => { window.__img = 'blocked'; }; i.src = '" + session.server_url() + "/x.png';");
    ASSERT_TRUE(wait_for([&] { return session.script("return window.__img;") != json("pending"); }, 10s));
    EXPECT_EQ(session.script("return window.__img;"), json("blocked"));
    // Gives a request that did get out the time to be recorded before they are counted.
    std::this_thread::sleep_for(500ms);
    std::size_t foreign = 0;
    auto requests = session.service.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
        // Each comparison adds 0 or 1. The count matters beside "blocked": a fetch whose answer is
        // withheld by the cross-origin rules fails in the page too, though the request has reached
        // the server.
        foreign += requests[i].path == "/api/herald/me" || requests[i].path == "/x.png";
    }
    EXPECT_EQ(foreign, 0u);
}

namespace {

// The live children of `parent` whose name is `name` as the kernel keeps it (15 characters).
int children_named(pid_t parent, std::string_view name)
{
    // In /proc/PID/stat the name stands in parentheses; with them in the search, a longer name
    // that merely contains this one doesn't match.
    const std::string wanted = "(" + std::string(name) + ")";
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries of /proc that are not processes have no readable stat file and are skipped here,
        // as are processes that ended during the walk.
        if (!std::getline(stat, line) || line.find(wanted) == std::string::npos) {
            continue;
        }
        // The name may itself hold spaces or parentheses, so the fields are counted from the last
        // ")". From "4321 (WebKitWebProces) S 4300 ..." this leaves "S 4300 ...", giving state S
        // and parent 4300.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        char state = 0;
        int ppid = 0;
        fields >> state >> ppid;
        // A zombie has already ended and waits to be reaped, so it is not counted as live.
        count += ppid == parent && state != 'Z';
    }
    return count;
}

// WebKitWebProcess and WebKitNetworkProcess, cut to the kernel's 15 characters. The full names
// would never match.
int web_processes_of(pid_t parent) { return children_named(parent, "WebKitWebProces"); }
int network_processes_of(pid_t parent) { return children_named(parent, "WebKitNetworkPr"); }

} // namespace

// Matches any part of a line of the process's memory map, so a library name without its version is
// enough. A map that can't be opened gives false as well, so ask this of a running process.
bool maps_library(pid_t pid, std::string_view library)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(Program, HiddenInTheTrayItHasNoPageUntilShownAndLetsItGoWhenHiddenAgain)
{
    ProgramSession session(current_test());
    session.pair_in_advance("e2e-token");
    // Without automation, as a user runs it.
    auto env = session.environment();
    env.erase("HERALD_AUTOMATION");
    Child program = spawn({HERALD_PROGRAM, "--minimized"}, env, session.root / "program.log");
    ASSERT_GT(program.pid, 0);
    ASSERT_TRUE(wait_for([&] { return session.program_pid() == program.pid; }, 20s)) << "its tray icon is up";
    // Longer than a loaded hidden page would live: none was ever started, and WebKit is not even loaded.
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(web_processes_of(program.pid), 0);
    EXPECT_EQ(network_processes_of(program.pid), 0);
    EXPECT_FALSE(maps_library(program.pid, "libwebkit2gtk")) << "WebKit waits for the window to be shown";
    EXPECT_FALSE(maps_library(program.pid, "libLLVM")) << "nor does the GL driver come in while hidden";

    // Started without --minimized and in the same environment, so that it meets the first
    // instance, has it show its window, and exits.
    auto second = spawn({HERALD_PROGRAM}, env, session.root / "second.log");
    // Comparing with an optional holding 0 fails both on another exit code and on no exit code at
    // all.
    EXPECT_EQ(second.wait(10s), std::optional<int>(0));
    EXPECT_TRUE(wait_for([&] { return web_processes_of(program.pid) == 1; }, 10s));
    EXPECT_TRUE(wait_for([&] { return network_processes_of(program.pid) == 1; }, 10s));
    std::vector<XWindow> shown;
    EXPECT_TRUE(wait_for([&] {
        shown = viewable_windows();
        return shown.size() == 1;
    }, 10s));
    // The page gets time to draw, so that the picture shows it and a GL driver loaded for drawing
    // would be in the map by now.
    std::this_thread::sleep_for(2s);
    session.capture("shown");
    EXPECT_FALSE(maps_library(program.pid, "libLLVM")) << "the web process has the GL driver, the program not";

    // Closed, it hides, and its page lets its process go, and the network process with it.
    ASSERT_FALSE(shown.empty());
    ASSERT_TRUE(request_close(shown[0].id));
    EXPECT_TRUE(wait_for([&] { return viewable_windows().empty(); }, 10s));
    // The window goes first and the processes later, so each has a wait of its own.
    EXPECT_TRUE(wait_for([&] { return web_processes_of(program.pid) == 0; }, 20s));
    EXPECT_TRUE(wait_for([&] { return network_processes_of(program.pid) == 0; }, 10s));

    auto third = spawn({HERALD_PROGRAM}, env, session.root / "third.log");
    EXPECT_EQ(third.wait(10s), std::optional<int>(0));
    EXPECT_TRUE(wait_for([&] { return web_processes_of(program.pid) == 1; }, 10s)) << "showing it brings it back";
    EXPECT_TRUE(wait_for([&] { return viewable_windows().size() == 1; }, 10s));
    std::this_thread::sleep_for(2s);
    session.capture("shown-again");
    // Closing the window merely hides it, so the program is still running and the test has to end
    // it.
    program.kill_now();
}

TEST(Program, HuntWindowClosedWhileTheMainWindowIsHiddenLeavesNoWebKitProcess)
{
    // The usual day: started from autostart into the tray, a hunt report copied, its window dismissed.
    ProgramSession session(current_test());
    session.write_settings({{"screenshotsDir", session.shots.string()}, {"backfillOffered", true}});
    session.pair_in_advance("e2e-token");
    auto env = session.environment();
    env.erase("HERALD_AUTOMATION");
    Child program = spawn({HERALD_PROGRAM, "--minimized"}, env, session.root / "program.log");
    ASSERT_GT(program.pid, 0);
    ASSERT_TRUE(wait_for([&] { return session.program_pid() == program.pid; }, 20s)) << "its tray icon is up";

    const auto report = session.root / "report.txt";
    std::ofstream(report) << kPartyReport;
    auto copy = spawn({"sh", "-c", "xclip -selection clipboard -i '" + report.string() + "'"}, env,
        session.root / "xclip.log");
    copy.wait(5s);
    std::vector<XWindow> hunt;
    // Asking for a single window that is also 380 wide proves that the copied report did not bring
    // up the main window.
    ASSERT_TRUE(wait_for([&] {
        hunt = viewable_windows();
        return hunt.size() == 1 && hunt[0].width == 380;
    }, 30s)) << "the hunt window, and only it, is on screen";
    EXPECT_TRUE(wait_for([&] { return web_processes_of(program.pid) == 1; }, 10s));
    EXPECT_TRUE(wait_for([&] { return network_processes_of(program.pid) == 1; }, 10s));
    std::this_thread::sleep_for(1s);
    session.capture("hunt");

    ASSERT_TRUE(request_close(hunt[0].id));
    // Must hold before the processes are counted: a window still on screen would rightly keep its
    // page.
    EXPECT_TRUE(wait_for([&] { return viewable_windows().empty(); }, 10s));
    // No window has a page any more: its web process goes, and WebKit's network process with it.
    EXPECT_TRUE(wait_for([&] { return web_processes_of(program.pid) == 0 && network_processes_of(program.pid) == 0; },
        8s)) << web_processes_of(program.pid) << " web and " << network_processes_of(program.pid)
             << " network processes left";
    program.kill_now();
}

namespace {

// The dynamic loader that an executable names (its PT_INTERP), or nothing.
std::string interpreter_of(const fs::path& executable)
{
    // Reads the ELF header, then walks the program headers to the PT_INTERP segment, whose content
    // is the loader's path. A file too short for the header, one that is not 64-bit, and one
    // without such a segment, as a static executable is, give an empty string.
    std::ifstream in(executable, std::ios::binary);
    Elf64_Ehdr header {};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header) || header.e_ident[EI_CLASS] != ELFCLASS64) {
        return {};
    }
    // Entry i lies at e_phoff + i * e_phentsize: with a table at 64 and entries of 56 bytes, the
    // third is at 64 + 2 * 56 = 176. The step comes from the file, not from the size of the
    // struct.
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment {};
        in.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
        if (in.read(reinterpret_cast<char*>(&segment), sizeof segment) && segment.p_type == PT_INTERP) {
            // The segment's size includes the terminating null: "/lib64/ld-linux-x86-64.so.2" has
            // 27 characters and takes 28 bytes. Going through c_str() below drops it, where the
            // plain string would keep it as a last character.
            std::string path(segment.p_filesz, '\0');
            in.seekg(static_cast<std::streamoff>(segment.p_offset));
            in.read(path.data(), static_cast<std::streamsize>(path.size()));
            return std::string(path.c_str());
        }
    }
    return {};
}

// The kernel shows the block the process got when it was executed, so later setenv calls normally
// don't appear, while a program that executes itself again with a changed environment does show
// it.
std::map<std::string, std::string> environment_of(pid_t pid)
{
    std::map<std::string, std::string> env;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    // Entries end in a null. Each is split at its first "=", so "A=b=c" gives A the value "b=c";
    // one without "=" becomes a name with an empty value.
    for (std::string entry; std::getline(in, entry, '\0');) {
        const auto eq = entry.find('=');
        env[entry.substr(0, eq)] = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    }
    return env;
}

} // namespace

TEST(Program, StartsAsItWasStartedDirectlyOrThroughTheDynamicLoader)
{
    const std::string loader = interpreter_of(HERALD_PROGRAM);
    ASSERT_FALSE(loader.empty());
    struct Case {
        const char* label;
        std::vector<std::string> argv;
    };
    // Under the loader, /proc/self/exe names the loader and not the program, so the second case
    // shows that the program finds its files without relying on that link.
    const Case cases[] = {
        {"direct", {HERALD_PROGRAM, "--minimized"}},
        {"loader", {loader, HERALD_PROGRAM, "--minimized"}},
    };
    for (const Case& c : cases) {
        // Each case has its own session, named by its label, so neither finds the settings, token
        // or log of the other.
        ProgramSession session(current_test() + "-" + c.label);
        session.pair_in_advance("e2e-token");
        auto env = session.environment();
        env.erase("HERALD_AUTOMATION");
        // Taken out of the expected environment too, so a program that set it and started itself
        // anew would differ from `env` below.
        env.erase("GLIBC_TUNABLES");
        const auto log = session.root / "program.log";
        Child program = spawn(c.argv, env, log);
        ASSERT_GT(program.pid, 0) << c.label;
        // Kept in a variable and not asserted at once, so that the program's output can be read
        // first and printed with the failure.
        const bool up = wait_for([&] { return session.program_pid() == program.pid; }, 20s);
        std::ifstream output(log);
        const std::string printed((std::istreambuf_iterator<char>(output)), {});
        EXPECT_TRUE(up) << c.label << ": its tray icon is not up\n" << printed;
        // The process runs in the environment it was given, as it was started: it did not start itself anew.
        const auto running = environment_of(program.pid);
        EXPECT_EQ(environment_differences(running, env), std::vector<std::string> {}) << c.label;
        // It found its own files beside itself, the text-recognition models among them (loaded before the tray
        // icon is put up).
        const std::string logged = session.log_text();
        EXPECT_EQ(logged.find(" unavailable: "), std::string::npos) << c.label << "\n" << logged;
        EXPECT_EQ(logged.find("no resource dir"), std::string::npos) << c.label << "\n" << logged;
        program.kill_now();
    }
}

TEST(Program, CopiedSoloReportSavesTheNumbersTheWindowShows)
{
    ProgramSession session(current_test());
    session.write_settings({{"screenshotsDir", session.shots.string()}, {"backfillOffered", true}});
    session.pair_in_advance("e2e-token");
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.wait_text("Hoje", 30s));

    const auto report = session.root / "report.txt";
    // The text has to arrive unchanged, carriage returns included, since the saved entry is
    // compared with it at the end.
    std::ofstream(report, std::ios::binary) << kSoloReportCrlf;
    auto copy = spawn({"sh", "-c", "xclip -selection clipboard -i '" + report.string() + "'"}, session.environment(),
        session.root / "xclip.log");
    copy.wait(5s);
    ASSERT_TRUE(wait_for([&] { return session.window_handles().size() == 2; }, 30s));
    bool found = false;
    for (const auto& handle : session.window_handles()) {
        session.switch_to(handle);
        if (session.script("return location.search;") == json("?view=hunt")) {
            found = true;
            break;
        }
    }
    ASSERT_TRUE(found);
    ASSERT_TRUE(session.wait_text("Salvar no profit?", 20s)) << session.body_text();

    // Sets a control's text or choice as typing or picking would; the page draws the change a moment later.
    auto set = [&](const std::string& id, const std::string& value, const std::string& event) {
        // Setting a value from a script fires no event, so the page would not notice without the
        // dispatched one, which bubbles to reach listeners further up. dump() turns each argument
        // into a quoted and escaped string that JavaScript reads as a literal.
        session.script("const f = document.getElementById(" + json(id).dump() + "); f.value = " + json(value).dump()
            + "; f.dispatchEvent(new Event(" + json(event).dump() + ", {bubbles: true})); return true;");
    };
    // Waits until the button is in the expected state, as the page redraws after the script has
    // returned. A button that is not there counts as one that can't be clicked.
    auto can_save = [&](bool expected) {
        return wait_for([&] {
            return session.script("const b = [...document.querySelectorAll('button')].find((b) => "
                                  "b.textContent.trim() === 'Salvar'); return !!b && !b.disabled;")
                == json(expected);
        });
    };
    set("hunt-character", "Aldric Stormvale", "change");
    // A solo report names no player, so saving becomes possible once a character is chosen.
    ASSERT_TRUE(can_save(true));
    set("prey-wildcards", "1,5", "input");
    // Prey wildcards are whole numbers: "1,5" blocks saving and marks the field, and emptying it
    // below lifts both.
    ASSERT_TRUE(can_save(false));
    EXPECT_EQ(session.script("return document.getElementById('prey-wildcards').getAttribute('aria-invalid');"),
        json("true"));
    session.capture("solo-marked");
    set("prey-wildcards", "", "input");
    set("boost-coins", "25.000", "input");
    ASSERT_TRUE(can_save(true));
    // The click needs no check of its own, since the wait just above has seen the button there and
    // enabled.
    session.script("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Salvar').click(); "
                   "return true;");

    ASSERT_TRUE(wait_for([&] { return has_request(session, "/api/herald/profit-entries"); }, 20s));
    // The wait above makes sure that at least one request matches, so the checks inside can't be
    // skipped unnoticed.
    for (const auto& request : session.service.requests()) {
        if (request.path == "/api/herald/profit-entries") {
            const auto body = request.json();
            EXPECT_EQ(body.value("characterName", ""), "Aldric Stormvale");
            EXPECT_EQ(body.value("rawSessionData", ""), kSoloReportCrlf);
            // The emptied field is sent as 0, and "25.000" as 25000, its dot grouping thousands.
            // The default of -1 makes a missing key fail, which a default of 0 would hide here.
            EXPECT_EQ(body.value("preyWildcards", -1), 0);
            EXPECT_EQ(body.value("boostZorvaCoins", -1), 25000);
        }
    }
    EXPECT_TRUE(wait_for([&] { return session.window_handles().size() == 1; }, 20s));
}
