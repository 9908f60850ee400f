/*
 * Runs update cycles against a loopback HTTP server with generated keys, signatures and installer
 * scripts, and judges them by their traces: the returned outcome, the log lines, the installer
 * folders, the marker file an installer writes and the exits counted by the shell. The fixture
 * prepares an update that succeeds as it stands; a test changes the part it is about and then
 * calls run_update_cycle. The last test runs update_loop on a detached thread and scripts its
 * waits. Feed and installer have to be set before the cycle starts, since the server answers with
 * what it holds at the time of the request.
 */
#include "updates_support.hpp"

#include "updates.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include <sys/stat.h>

using namespace herald::desktop;
using namespace herald::desktop::testing;
using namespace std::chrono_literals;

namespace {

// The log target that lines_at() filters by, so lines logged under other targets do not disturb
// the counts.
constexpr const char* kTarget = "emberlane_herald_lib::updates";
constexpr const char* kFeedPath = "/herald/latest.json";
constexpr const char* kInstallerPath = "/download/emberlane-herald-0.3.0";

// The loopback stand-in of the release server: the feed and the installer, with what was asked of it.
class ReleaseServer {
public:
    ReleaseServer()
    {
        m_server.Get(kFeedPath, [this](const httplib::Request&, httplib::Response& res) {
            // Handlers run on the server's threads while the test may call set_feed(); the lock
            // keeps status and body from the same call together.
            std::lock_guard l(m_mutex);
            ++feed_hits;
            res.status = feed_status;
            res.set_content(feed_body, "application/json");
        });
        m_server.Get(kInstallerPath, [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard l(m_mutex);
            ++installer_hits;
            res.status = installer_status;
            res.set_content(installer_body, "application/octet-stream");
        });
        // The system picks a free port, so several servers can live side by side in one test.
        // Binding before the thread starts means url() has its port as soon as the constructor
        // returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits until the server runs, because stop() in the destructor needs a running server to
        // end the listening thread. Some tests destroy a server right after building it.
        while (!m_server.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~ReleaseServer()
    {
        m_server.stop();
        // stop() makes listen_after_bind() return; the thread must be joined before the members it
        // uses go away.
        m_thread.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // A call without a status sets 200 again, so it also clears an error status left by an earlier
    // case.
    void set_feed(const std::string& body, int status = 200)
    {
        std::lock_guard l(m_mutex);
        feed_body = body;
        feed_status = status;
    }
    void set_installer(const std::string& body, int status = 200)
    {
        std::lock_guard l(m_mutex);
        installer_body = body;
        installer_status = status;
    }

    // Atomic because tests read the counts without the mutex while server threads may be raising
    // them.
    std::atomic<int> feed_hits {0};
    std::atomic<int> installer_hits {0};

private:
    std::mutex m_mutex;
    std::string feed_body = "{}";
    int feed_status = 200;
    std::string installer_body;
    int installer_status = 200;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// Builds a feed with entries for two platforms. The Windows entry leads to an address that cannot
// resolve and a bogus signature, so picking the wrong platform makes the cycle fail instead of
// passing unnoticed.
std::string feed_json(const std::string& version, const std::string& url, const std::string& signature)
{
    nlohmann::json feed {{"version", version}, {"notes", "Correções"}, {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
            {{"windows-x86_64", {{"url", "https://example.invalid/setup.exe"}, {"signature", "x"}}},
                {"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
    return feed.dump();
}

// Replaces one line of a .minisig text.
std::string with_line(const std::string& sig, int index, const std::string& line)
{
    std::vector<std::string> lines;
    std::istringstream in(sig);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // Counts from zero, so in a minisign signature 1 is the signature line and 2 the trusted
    // comment. at() throws when the text has fewer lines, which ends the test rather than
    // returning the text unchanged.
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

// Holds one complete, valid update and the places where its effects show. The log, the shell's
// exit count and the server's hit counts add up over the cycles of a test, so tests that loop over
// cases renew the log or expect running totals.
class UpdateLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installer folders land inside the test's folder and go away with it.
        if (const char* old = std::getenv("TMPDIR"))
            saved_tmpdir = old;
        ASSERT_EQ(::setenv("TMPDIR", dir.path().c_str(), 1), 0);
        keys = make_key_pair(dir, "release");
        marker = dir / "installed";
        // The script writes its arguments, one per line, to a ".part" file and then renames it.
        // The marker therefore appears with its full content, and a test that sees it may read it
        // at once.
        installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.string() + ".part' && mv '" + marker.string()
            + ".part' '" + marker.string() + "'\n";
        write_file(dir / "installer.sh", installer);
        // Signs the file just written, whose bytes equal `installer`; the server must serve
        // exactly these bytes for the signature to hold.
        signature = sign_file(keys, dir / "installer.sh");
        server.set_installer(installer);
        server.set_feed(feed_json("0.3.0", server.url(kInstallerPath), base64_of(signature)));

        options.settings.endpoints = {server.url(kFeedPath)};
        options.settings.pubkey = base64_of(keys.public_text());
        // Notes the requested wait and returns at once, so a cycle that would wait for 30 seconds
        // finishes without delay.
        options.sleep_for = [this](std::chrono::milliseconds d) {
            std::lock_guard l(sleeps_mutex);
            sleeps.push_back(d);
        };
        log = capture_log();
    }

    void TearDown() override
    {
        if (saved_tmpdir)
            ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // Picks the updater's own lines of exactly this level; a warning does not count among the
    // infos.
    std::vector<CaptureSink::Line> lines_at(spdlog::level::level_enum level)
    {
        std::vector<CaptureSink::Line> out;
        for (auto& line : log->lines())
            if (line.target == kTarget && line.level == level)
                out.push_back(line);
        return out;
    }

    // Folders that an installer start created.
    std::vector<std::filesystem::path> installer_folders()
    {
        std::vector<std::filesystem::path> out;
        // SetUp points TMPDIR at this folder, so a start of the installer shows up here. rfind
        // with position 0 tests whether the name begins with the prefix.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("emberlane-herald-update-", 0) == 0)
                out.push_back(entry.path());
        return out;
    }

    // The installer is a process of its own and may still be at work when run_update_cycle has
    // returned, so the marker is polled for instead of checked once.
    bool wait_for_marker(std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!std::filesystem::exists(marker)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Checks what all failed cycles share: one warning with a reason after the fixed prefix, no
    // installer folder and no exit. It counts over the whole log and the whole test, so it needs a
    // log renewed for the case and no earlier install in the same test.
    void expect_refused(const std::string& why)
    {
        auto warnings = lines_at(spdlog::level::warn);
        // ASSERT leaves this helper alone, not the test that called it; callers go on after a
        // failure here.
        ASSERT_EQ(warnings.size(), 1u) << why;
        EXPECT_EQ(warnings[0].text.rfind("update check failed: ", 0), 0u) << warnings[0].text;
        EXPECT_GT(warnings[0].text.size(), std::string("update check failed: ").size());
        EXPECT_TRUE(installer_folders().empty()) << why << ": downloaded code was written or started";
        EXPECT_EQ(shell.exits.load(), 0) << why;
    }

    // Empty when the variable was not set, so TearDown can remove it again rather than leave it
    // set to an empty string.
    std::optional<std::string> saved_tmpdir;
    TempDir dir;
    KeyPair keys;
    std::filesystem::path marker;
    std::string installer;
    std::string signature;
    ReleaseServer server;
    UpdateTestShell shell;
    UpdateLoopOptions options;
    std::shared_ptr<CaptureSink> log;
    std::mutex sleeps_mutex;
    std::vector<std::chrono::milliseconds> sleeps;
};

} // namespace

TEST_F(UpdateLoop, SignedUpdateIsInstalledInPassiveModeAndTheProgramExits)
{
    EXPECT_EQ(run_update_cycle(shell, options), UpdateCycleOutcome::Installed);

    ASSERT_TRUE(wait_for_marker()) << "the installer never ran";
    // The script prints one argument per line, so this equality also proves that no further
    // argument was passed.
    EXPECT_EQ(read_file(marker), "--passive\n");
    EXPECT_EQ(shell.exits.load(), 1);
    EXPECT_EQ(shell.exit_code.load(), 0);

    auto infos = lines_at(spdlog::level::info);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].text, "updating 0.2.1 to 0.3.0");
    EXPECT_TRUE(lines_at(spdlog::level::warn).empty());

    // The installer ran from a private folder, and only its owner may read or run it.
    auto folders = installer_folders();
    ASSERT_EQ(folders.size(), 1u);
    struct stat folder_stat {};
    ASSERT_EQ(::stat(folders[0].c_str(), &folder_stat), 0);
    // The mask 07777 keeps the set-id and sticky bits in the comparison, so the mode has to be
    // exactly 0700, with nothing for group or others.
    EXPECT_EQ(folder_stat.st_mode & 07777, 0700u);
    for (const auto& entry : std::filesystem::directory_iterator(folders[0])) {
        struct stat file_stat {};
        ASSERT_EQ(::stat(entry.path().c_str(), &file_stat), 0);
        EXPECT_EQ(file_stat.st_mode & 07777, 0700u);
        // What was written to disk is byte for byte what the server delivered and the key had
        // signed.
        EXPECT_EQ(read_file(entry.path()), installer);
    }
}

TEST_F(UpdateLoop, FeedSignatureMayBeTheMinisigTextOrItsBase64AndLegacyOrPrehashed)
{
    const auto legacy = sign_file(keys, dir / "installer.sh", true);
    int round = 0;
    // Three forms are tried: prehashed as plain text, legacy as plain text and legacy in base64.
    // The fourth, prehashed in base64, is the fixture's default feed. The version carries a
    // leading "v" here, which must be accepted too.
    for (const auto& sig : {signature, legacy, base64_of(legacy)}) {
        // Without this the marker of the previous round would satisfy wait_for_marker() at once,
        // even if the new installer never ran.
        std::filesystem::remove(marker);
        server.set_feed(feed_json("v0.3.0", server.url(kInstallerPath), sig));
        EXPECT_EQ(run_update_cycle(shell, options), UpdateCycleOutcome::Installed) << round;
        EXPECT_TRUE(wait_for_marker()) << round;
        // The shell is shared by the rounds, so its count grows with them: 1 after the first
        // install, 2 after the second, 3 after the third.
        EXPECT_EQ(shell.exits.load(), ++round);
    }
}

// Each case serves a well-formed feed in which a single thing is wrong, and the warning's text
// shows that the matching check refused it, not some other failure on the way.
TEST_F(UpdateLoop, TamperedUpdateIsRefusedWithTheWarning)
{
    const auto other = make_key_pair(dir, "other");
    const auto other_sig = sign_file(other, dir / "installer.sh");

    std::string flipped = installer;
    // Index 12 is the "i" of "printf", after the ten bytes of the first line; flipping bit 0x20
    // turns it into "I". The length stays the same, so the contents alone give the change away.
    flipped[12] ^= 0x20;

    // The signature line with another key id: decode, change a byte of the id, encode again.
    auto blob = from_base64(second_line(signature));
    // The blob starts with two algorithm bytes and then eight id bytes, so index 3 is the second
    // byte of the id. XOR with 1 changes it whatever its value, and the signature bytes stay
    // intact.
    blob[3] ^= 0x01;
    const auto wrong_id_sig = with_line(signature, 1, base64_of(blob));
    const auto trusted = signature.substr(signature.find("trusted comment: "));
    const auto changed_comment
        = with_line(signature, 2, trusted.substr(0, trusted.find('\n')) + "\tfile:emberlane-herald-9.9.9");

    struct Case {
        const char* name;
        std::string served;
        std::string sig;
        const char* reason; // a part of the warning's text
    };
    const Case cases[] = {
        {"a byte of the installer changed", flipped, signature, "does not match its contents"},
        {"signed with another key", installer, other_sig, "signed with key"},
        {"another key id in the signature", installer, wrong_id_sig, "signed with key"},
        {"the trusted comment changed", installer, changed_comment, "trusted comment has been altered"},
        {"no signature", installer, "", "not a minisign signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for the case, so the counts of one info and one warning are not mixed with
        // those of earlier cases.
        log = capture_log();
        server.set_installer(c.served);
        server.set_feed(feed_json("0.3.0", server.url(kInstallerPath), base64_of(c.sig)));
        EXPECT_EQ(run_update_cycle(shell, options), UpdateCycleOutcome::Failed);
        EXPECT_EQ(lines_at(spdlog::level::info).size(), 1u) << "the update was found and downloaded first";
        expect_refused(c.name);
        auto warnings = lines_at(spdlog::level::warn);
        // expect_refused() has already reported a missing warning, but the test runs on, so the
        // first element is touched only if there is one.
        if (!warnings.empty()) {
            EXPECT_NE(warnings[0].text.find(c.reason), std::string::npos) << warnings[0].text;
        }
    }
}

TEST_F(UpdateLoop, ConfiguredKeyOfAnotherPairUnderTheSameIdIsRefused)
{
    // The configured key carries the release key's id but another key's bytes, so only Ed25519 itself decides.
    const auto other = make_key_pair(dir, "other");
    // Both key lines are base64 of "Ed", 8 id bytes and 32 key bytes.
    const auto release_blob = from_base64(second_line(keys.public_text()));
    const auto other_blob = from_base64(second_line(other.public_text()));
    // Bytes 0 to 9 are the algorithm and the release key's id, bytes 10 to 41 the other key: 10 +
    // 32 = 42. The id then agrees with the signature's, so a comparison of ids cannot refuse the
    // update.
    const auto spliced = release_blob.substr(0, 10) + other_blob.substr(10);
    ASSERT_EQ(spliced.size(), 42u);
    // Given as the two-line key text, while SetUp passes the base64 of such a text. Both forms
    // have to be read, or the cycle would fail on the key instead of the signature.
    options.settings.pubkey = "untrusted comment: minisign public key\n" + base64_of(spliced) + "\n";
    EXPECT_EQ(run_update_cycle(shell, options), UpdateCycleOutcome::Failed);
    expect_refused("spliced key");
    // The reason must be the mismatch of the signature; "signed with key" would mean that the ids
    // had been told apart.
    EXPECT_NE(lines_at(spdlog::level::warn)[0].text.find("does not match"), std::string::npos);
}

TEST_F(UpdateLoop, NoNewerReleaseDoesNothingAndLogsNothing)
{
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    // Semantic versioning decides these: build metadata does not count, so 0.2.1+7 equals 0.2.1,
    // and a pre-release such as 0.2.1-rc.2 ranks below its release. Status 204 is the server's way
    // to say that there is no update, and its empty body must not be parsed as a feed.
    const Case cases[] = {
        {"same version", feed_json("0.2.1", server.url(kInstallerPath), signature), 200},
        {"same version with build metadata", feed_json("0.2.1+7", server.url(kInstallerPath), signature), 200},
        {"older version", feed_json("0.2.0", server.url(kInstallerPath), signature), 200},
        {"pre-release of the running version", feed_json("0.2.1-rc.2", server.url(kInstallerPath), signature), 200},
        {"no content", "", 204},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_feed(c.body, c.status);
        EXPECT_EQ(run_update_cycle(shell, options), UpdateCycleOutcome::NothingOffered);
    }
    // A total over all cases: deciding that nothing is newer must not cost a download.
    EXPECT_EQ(server.installer_hits.load(), 0);
    // Looks at the updater's lines of all levels, not just at warnings, since a routine check
    // should leave no trace in the log.
    for (const auto& line : log->lines())
        EXPECT_NE(line.target, kTarget) << line.text;
    EXPECT_EQ(shell.exits.load(), 0);
}

TEST_F(UpdateLoop, FailedCheckOrDownloadGivesOneWarning)
{
    std::string unreachable;
    {
        ReleaseServer gone; // its port is closed again once it has stopped
        unreachable = gone.url(kFeedPath);
    }
    struct Case {
        const char* name;
        // Spoils one thing in a setup that was just made valid, so the failure can be traced to
        // the case. It may change the server's answers or the options.
        std::function<void()> arrange;
        bool downloaded; // the info line comes before a download
    };
    const std::string good_url = server.url(kInstallerPath);
    const Case cases[] = {
        {"feed unreachable", [&] { options.settings.endpoints = {unreachable}; }, false},
        {"feed answers 500", [&] { server.set_feed("oops", 500); }, false},
        {"feed is not JSON", [&] { server.set_feed("<html>"); }, false},
        {"feed without a version", [&] { server.set_feed(R"({"platforms":{}})"); }, false},
        {"feed version not semantic", [&] { server.set_feed(feed_json("0.3", good_url, signature)); }, false},
        {"no entry for this platform",
            [&] { server.set_feed(R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"s"}}})"); },
            false},
        {"installer address not https",
            [&] { server.set_feed(feed_json("0.3.0", "http://example.invalid/installer", signature)); }, false},
        {"endpoint not https", [&] { options.settings.endpoints = {"http://example.invalid/herald/latest.json"}; },
            false},
        {"no endpoint", [&] { options.settings.endpoints.clear(); }, false},
        {"public key unusable", [&] { options.settings.pubkey = "not a key"; }, false},
        {"installer answers 404", [&] { server.set_installer("", 404); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log = capture_log();
        // Some cases replace the endpoints or the key; without this copy the next case would start
        // from broken options and fail for the wrong reason.
        const auto saved = options;
        server.set_feed(feed_json("0.3.0", good_url, base64_of(signature)));
        server.set_installer(installer);
        c.arrange();
        EXPECT_EQ(run_update_cycle(shell, options), UpdateCycleOutcome::Failed);
        // Shows how far the cycle came: an info line means that the feed was accepted and the
        // download begun.
        EXPECT_EQ(lines_at(spdlog::level::info).size(), c.downloaded ? 1u : 0u);
        expect_refused(c.name);
        options = saved;
    }
}

TEST_F(UpdateLoop, SignedInstallerThatCannotStartIsReportedAndTheProgramStays)
{
    // Correctly signed, but no program: exec refuses it, and that failure must not look like an install.
    const std::string not_a_program(64, '\x01');
    // Sixty-four bytes of 0x01 have neither an executable header nor a "#!" line, so the system
    // cannot run them. The signature is made over this file and is therefore valid, which takes
    // the cycle past verification to the start itself.
    write_file(dir / "blob", not_a_program);
    server.set_installer(not_a_program);
    server.set_feed(feed_json("0.3.0", server.url(kInstallerPath), sign_file(keys, dir / "blob")));
    EXPECT_EQ(run_update_cycle(shell, options), UpdateCycleOutcome::Failed);
    expect_refused("unstartable installer");
    EXPECT_NE(lines_at(spdlog::level::warn)[0].text.find("could not start the installer"), std::string::npos);
}

TEST_F(UpdateLoop, LaterEndpointAnswersWhenTheFirstFails)
{
    ReleaseServer broken;
    broken.set_feed("down", 503);
    // The order matters: the first address answers 503, and the cycle must go on to the second
    // instead of giving up with a warning.
    options.settings.endpoints = {broken.url(kFeedPath), server.url(kFeedPath)};
    EXPECT_EQ(run_update_cycle(shell, options), UpdateCycleOutcome::Installed);
    EXPECT_TRUE(wait_for_marker());
}

TEST_F(UpdateLoop, PendingCaptureHoldsTheInstallBackUntilItIsGone)
{
    int looks = 0;
    int looks_while_pending = 3;
    options.capture_pending = [&] {
        ++looks;
        // While a report waits, nothing of the update is written or started and the feed is not asked again.
        EXPECT_TRUE(installer_folders().empty());
        EXPECT_EQ(server.feed_hits.load(), 1);
        // Looks 1, 2 and 3 report a pending capture and are each followed by a wait; look 4
        // reports none and the install goes ahead. Hence the four looks and three waits expected
        // below.
        return looks <= looks_while_pending;
    };
    // A value that the recorded sleeps can be checked against; the fixture's sleep_for does not
    // really wait.
    options.timings.capture_recheck = 30s;
    EXPECT_EQ(run_update_cycle(shell, options), UpdateCycleOutcome::Installed);
    EXPECT_EQ(looks, 4);
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>(3, 30s)));
    EXPECT_TRUE(wait_for_marker());
    EXPECT_EQ(shell.exits.load(), 1);
}

TEST_F(UpdateLoop, PendingCaptureHoldsTheInstallBackInRealTime)
{
    // The real waits, shortened: the install starts within one re-check after the report is gone.
    std::atomic<bool> pending {true};
    options.capture_pending = [&] { return pending.load(); };
    options.timings.capture_recheck = 20ms;
    // With no replacement set, the loop falls back on real sleeping, which the other tests of a
    // single cycle avoid.
    options.sleep_for = nullptr;
    std::atomic<bool> done {false};
    // The thread uses locals of this test by reference, so it has to be joined before they go out
    // of scope.
    std::thread cycle([&] {
        run_update_cycle(shell, options);
        done = true;
    });
    // Time for about fifteen re-checks of 20 ms; a cycle that ignored the pending capture would
    // have finished and written its marker by then.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(std::filesystem::exists(marker));
    pending = false;
    EXPECT_TRUE(wait_for_marker(5s));
    cycle.join();
    // Read after the join, when the cycle has returned and its exit request has surely been
    // counted.
    EXPECT_EQ(shell.exits.load(), 1);
}

namespace {

// Records the loop's waits with the number of feed requests seen at each, and stops the loop for good at the
// third wait. Everything it touches is shared, since the loop's thread outlives the test body.
struct ScriptedWaits {
    std::mutex mutex;
    std::condition_variable changed;
    // The length of each wait, with the feed requests counted when it began.
    std::vector<std::pair<std::chrono::milliseconds, int>> waits;
};

} // namespace

TEST_F(UpdateLoop, LoopWaitsAMinuteThenSixHoursBetweenCycles)
{
    struct Case {
        const char* name;
        bool reachable;
        std::size_t warnings_after_two_cycles;
    };
    const Case cases[] = {{"nothing newer", true, 0}, {"feed unreachable", false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log = capture_log();
        // Shared with the callback below, so the server stays alive for the loop's thread after
        // this case has ended.
        auto feed = std::make_shared<ReleaseServer>();
        feed->set_feed(feed_json("0.2.1", feed->url(kInstallerPath), signature));
        auto script = std::make_shared<ScriptedWaits>();
        UpdateLoopOptions loop_options = options;
        loop_options.settings.endpoints = {feed->url(kFeedPath)};
        if (!c.reachable) {
            // Destroyed at the end of this block, which closes its port; the loop then meets a
            // refused connection in both cycles.
            ReleaseServer closed;
            loop_options.settings.endpoints = {closed.url(kFeedPath)};
        }
        // Replaces the callback copied from the fixture, which points at the fixture itself and
        // must not be called by a thread that outlives it. This one holds shared pointers by
        // value.
        loop_options.sleep_for = [script, feed](std::chrono::milliseconds d) {
            std::unique_lock l(script->mutex);
            script->waits.emplace_back(d, feed->feed_hits.load());
            script->changed.notify_all();
            // The predicate is never true, so the loop's thread stays parked here. Waiting
            // releases the mutex, which lets the test read the script.
            if (script->waits.size() == 3)
                script->changed.wait(l, [] { return false; });
        };
        // The loop thread never ends; it keeps its own references to the script and the shell.
        auto loop_shell = std::make_shared<UpdateTestShell>();
        std::thread([loop_shell, loop_options] { update_loop(*loop_shell, loop_options); }).detach();

        std::unique_lock l(script->mutex);
        // The predicate is checked before waiting, so it does no harm if the three waits were
        // recorded before the test got here.
        ASSERT_TRUE(script->changed.wait_for(l, 10s, [&] { return script->waits.size() == 3; }));
        // The first check comes after the initial minute, not at start.
        EXPECT_EQ(script->waits[0], std::make_pair(std::chrono::milliseconds(60s), 0));
        // Six hours are 6 * 3600 = 21600 seconds. The same holds when the feed cannot be reached:
        // a failed check does not bring the next one forward.
        EXPECT_EQ(script->waits[1].first, std::chrono::milliseconds(21'600s));
        EXPECT_EQ(script->waits[2].first, std::chrono::milliseconds(21'600s));
        if (c.reachable) {
            // One request per cycle: one before the second wait, two before the third. The
            // unreachable case is left out because its requests go to another address and this
            // server counts none.
            EXPECT_EQ(script->waits[1].second, 1);
            EXPECT_EQ(script->waits[2].second, 2);
        }
        l.unlock();
        // The third wait begins after the second cycle is over, so the number of warnings is
        // final: one for each failed cycle, none when nothing newer is offered.
        EXPECT_EQ(lines_at(spdlog::level::warn).size(), c.warnings_after_two_cycles);
        for (const auto& w : lines_at(spdlog::level::warn))
            EXPECT_EQ(w.text.rfind("update check failed: ", 0), 0u);
        EXPECT_EQ(loop_shell->exits.load(), 0);
    }
}
