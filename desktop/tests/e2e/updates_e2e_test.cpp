// The real program's update path end to end: a feed on loopback offers a newer release whose installer is a
// small shell script signed with a key pair made for the test, and the program, told to check at once, either
// starts it and ends, or refuses it and keeps running.

#include "program_support.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace herald::e2e;
using namespace std::chrono_literals;

namespace {

std::string current_test()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const std::string kPartyReport = "Session data: From 2024-03-15, 17:00:00 to 2024-03-15, 18:00:00\n"
                                 "Session: 01:00h\nLoot Type: Market\nLoot: 100,000\nSupplies: 50,000\n"
                                 "Balance: 50,000\nAldric Stormvale (Leader)\n\tLoot: 60,000\n\tSupplies: 30,000\n"
                                 "\tBalance: 30,000\n\tDamage: 1,000\n\tHealing: 500\n";

// The update feed and the installer it points at, served from loopback.
class UpdateFeed {
public:
    UpdateFeed()
    {
        m_server.Get("/herald/latest.json", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(m_mutex);
            ++m_feed_hits;
            // A held feed answers once the test lets it, so that the test can set the stage meanwhile.
            m_released.wait_for(lock, 60s, [this] { return !m_held; });
            response.set_content(m_feed, "application/json");
        });
        m_server.Get("/herald/installer", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            ++m_installer_hits;
            response.set_content(m_installer, "application/octet-stream");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        wait_for([this] { return m_server.is_running(); }, 5s);
    }
    ~UpdateFeed()
    {
        release();
        m_server.stop();
        m_thread.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/herald/latest.json"; }

    void offer(const std::string& version, const std::string& installer, const std::string& signature)
    {
        const json entry
            = {{"url", "http://127.0.0.1:" + std::to_string(m_port) + "/herald/installer"}, {"signature", signature}};
        const json feed = {{"version", version}, {"notes", "e2e"}, {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{"linux-x86_64", entry}, {"linux-aarch64", entry}}}};
        std::lock_guard lock(m_mutex);
        m_feed = feed.dump();
        m_installer = installer;
    }

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }

    int feed_hits()
    {
        std::lock_guard lock(m_mutex);
        return m_feed_hits;
    }

    int installer_hits()
    {
        std::lock_guard lock(m_mutex);
        return m_installer_hits;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    std::string m_feed = "{}";
    std::string m_installer;
    int m_feed_hits = 0;
    int m_installer_hits = 0;
};

// A session with a throwaway minisign key pair, an installer script that records how it was started, and the
// environment that points the program at the test's feed and key with a short first wait.
struct UpdateSession {
    explicit UpdateSession(const std::string& name)
        : session(name)
    {
        session.pair_in_advance("e2e-token");
        session.write_settings({{"screenshotsDir", session.shots.string()}, {"backfillOffered", true}});
        fs::create_directories(session.root / "tmp");
        public_key = session.root / "update.pub";
        secret_key = session.root / "update.key";
        run({"minisign", "-G", "-W", "-p", public_key.string(), "-s", secret_key.string()});
        marker = session.root / "installer-ran";
        environment_seen = session.root / "installer-environment";
        installer = session.root / "installer.sh";
        std::ofstream(installer, std::ios::binary)
            << "#!/bin/sh\ncp /proc/$$/environ '" << environment_seen.string() << "'\nprintf '%s\\n' \"$*\" > '"
            << marker.string() << "'\n";
        run({"minisign", "-S", "-s", secret_key.string(), "-m", installer.string(), "-x",
            installer.string() + ".minisig"});
        session.extra_environment = {
            {"EMBERLANE_UPDATE_URL", feed.url()},
            {"EMBERLANE_UPDATE_PUBKEY", read_file(public_key)},
            {"EMBERLANE_TEST_UPDATE_DELAY_MS", "200"},
            // The installer is written below the session folder, which the test removes.
            {"TMPDIR", (session.root / "tmp").string()},
        };
    }

    void run(const std::vector<std::string>& argv)
    {
        auto child = spawn(argv, session.environment(), session.root / "tools.log");
        ASSERT_GT(child.pid, 0);
        ASSERT_EQ(child.wait(20s), std::optional<int>(0)) << read_file(session.root / "tools.log");
    }

    std::string installer_bytes() const { return read_file(installer); }
    std::string signature() const { return read_file(installer.string() + ".minisig"); }

    // The environment that start_program gives the program.
    std::map<std::string, std::string> program_environment() const
    {
        auto env = session.environment();
        // Run as a user runs it, without a WebDriver session.
        env.erase("HERALD_AUTOMATION");
        return env;
    }

    Child start_program(const std::vector<std::string>& args = {"--minimized"})
    {
        std::vector<std::string> argv {HERALD_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn(argv, program_environment(), log_file());
    }

    fs::path log_file() const { return session.root / "program.log"; }
    std::string log() const { return read_file(log_file()); }

    ProgramSession session;
    UpdateFeed feed;
    fs::path public_key, secret_key, installer, marker, environment_seen;
};

} // namespace

TEST(ProgramUpdates, InstallsASignedNewerReleasePassivelyAndExitsZero)
{
    UpdateSession updates(current_test());
    updates.feed.offer("0.3.0", updates.installer_bytes(), updates.signature());

    Child program = updates.start_program();
    ASSERT_GT(program.pid, 0);
    const auto code = program.wait(30s);
    if (!code) {
        program.kill_now();
    }
    ASSERT_TRUE(code.has_value()) << "the program did not end after the update\n" << updates.log();
    EXPECT_EQ(*code, 0) << updates.log();
    EXPECT_EQ(updates.feed.installer_hits(), 1);
    EXPECT_NE(updates.log().find("updating 0.2.1 to 0.3.0"), std::string::npos) << updates.log();
    // The installer runs on after the program has gone.
    ASSERT_TRUE(wait_for([&] { return fs::exists(updates.marker); }, 10s)) << updates.log();
    EXPECT_EQ(read_file(updates.marker), "--passive\n");
    // The installer is the user's program: it gets the environment that the program was started with, none of
    // what the program set for its own libraries.
    std::map<std::string, std::string> seen;
    std::istringstream entries(read_file(updates.environment_seen));
    for (std::string entry; std::getline(entries, entry, '\0');) {
        const auto eq = entry.find('=');
        seen[entry.substr(0, eq)] = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    }
    EXPECT_EQ(environment_differences(seen, updates.program_environment()), std::vector<std::string> {});
}

TEST(ProgramUpdates, RefusesATamperedInstallerAndKeepsRunning)
{
    UpdateSession updates(current_test());
    std::string tampered = updates.installer_bytes();
    // A changed byte in the marker's name: the script would still run, only its signature no longer fits.
    tampered[tampered.size() - 3] ^= 0x01;
    updates.feed.offer("0.3.0", tampered, updates.signature());

    Child program = updates.start_program();
    ASSERT_GT(program.pid, 0);
    const std::string warning = "[emberlane_herald_lib::updates][WARN] update check failed: the update's signature "
                                "does not match its contents";
    EXPECT_TRUE(wait_for([&] { return updates.log().find(warning) != std::string::npos; }, 30s)) << updates.log();
    EXPECT_EQ(updates.feed.installer_hits(), 1);
    EXPECT_FALSE(program.wait(3s).has_value()) << "the program ended after a refused update\n" << updates.log();
    program.kill_now();
    EXPECT_FALSE(fs::exists(updates.marker));
    // Nothing of the refused download is left to run.
    EXPECT_TRUE(fs::is_empty(updates.session.root / "tmp"));
}

TEST(ProgramUpdates, HoldsTheInstallBackWhileACopiedReportIsPendingAndInstallsOnceSaved)
{
    UpdateSession updates(current_test());
    updates.feed.offer("0.3.0", updates.installer_bytes(), updates.signature());
    // The feed answers only once the report is pending, so the check finds the capture in the way.
    updates.feed.hold();
    ASSERT_TRUE(updates.session.start());
    ASSERT_TRUE(updates.session.wait_text("Hoje", 30s)) << updates.session.body_text();
    ASSERT_TRUE(wait_for([&] { return updates.feed.feed_hits() == 1; }, 10s));

    const auto report = updates.session.root / "report.txt";
    std::ofstream(report) << kPartyReport;
    auto copy = spawn({"xclip", "-selection", "clipboard", "-i", report.string()}, updates.session.environment(),
        updates.session.root / "xclip.log");
    copy.wait(5s);
    ASSERT_TRUE(wait_for([&] { return updates.session.window_handles().size() == 2; }, 30s));

    updates.feed.release();
    ASSERT_TRUE(wait_for([&] { return updates.feed.installer_hits() == 1; }, 10s));
    // Several rechecks pass while the report waits: nothing is installed and the program runs on.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(fs::exists(updates.marker));
    const auto pid = updates.session.program_pid();
    ASSERT_TRUE(pid.has_value());

    std::string hunt_handle;
    for (const auto& handle : updates.session.window_handles()) {
        updates.session.switch_to(handle);
        if (updates.session.script("return location.search;") == json("?view=hunt")) {
            hunt_handle = handle;
            break;
        }
    }
    ASSERT_FALSE(hunt_handle.empty());
    ASSERT_TRUE(updates.session.wait_text("Salvar", 20s)) << updates.session.body_text();
    ASSERT_TRUE(wait_for([&] {
        return updates.session.script("const b = [...document.querySelectorAll('button')].find(b => "
                                      "b.textContent.trim() === 'Salvar'); if (!b || b.disabled) return false; "
                                      "b.click(); return true;")
            == json(true);
    }));

    ASSERT_TRUE(wait_for([&] { return fs::exists(updates.marker); }, 20s)) << "the install did not follow the save";
    EXPECT_EQ(read_file(updates.marker), "--passive\n");
    EXPECT_TRUE(wait_for(
        [&] {
            std::ifstream stat("/proc/" + std::to_string(*pid) + "/stat");
            std::string line;
            return !std::getline(stat, line) || line.find(") Z") != std::string::npos;
        },
        10s))
        << "the program did not end after the install";
}
