// The listener against a real X server (a private Xvfb per test), with xclip owning CLIPBOARD from
// another process as a copying program would.

#include "herald/core/channel.hpp"
#include "herald/core/clipboard_listener.hpp"
#include "herald/core/log.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// After GoogleTest: Xlib defines macros such as None and Bool that its headers use as names.
#include <X11/Xlib.h>

extern char** environ;

namespace herald::core {
namespace {

    using namespace std::chrono_literals;
    using Report = std::pair<std::string, CaptureKind>;

    // A text with embedded zero bytes, taken whole from its literal.
    template <std::size_t N>
    std::string bytes(const char (&literal)[N])
    {
        return std::string(literal, N - 1);
    }

    // xclip processes started by a test, ended by their ids when it is done.
    class Copier {
    public:
        ~Copier()
        {
            for (pid_t pid : m_pids) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
            disconnect();
        }

        // Closes the test's own connection, which Xlib would otherwise answer a lost server on by
        // ending the process.
        void disconnect()
        {
            if (m_display)
                XCloseDisplay(m_display);
            m_display = nullptr;
        }

        // Makes `bytes` the CLIPBOARD content, offered as `type` (xclip also offers text as UTF8_STRING).
        // Returns once the new process owns the selection, so that two copies in a row cannot swap places.
        void copy(std::string_view bytes, const char* type = nullptr)
        {
            if (!m_display) {
                m_display = XOpenDisplay(nullptr);
                ASSERT_NE(m_display, nullptr);
                m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
            }
            Window before = XGetSelectionOwner(m_display, m_clipboard);
            int pipe_fds[2];
            ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            std::vector<std::string> args {"xclip", "-selection", "clipboard", "-quiet"};
            if (type) {
                args.push_back("-t");
                args.push_back(type);
            }
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            pid_t pid = 0;
            int spawned = ::posix_spawnp(&pid, "xclip", &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            ::close(pipe_fds[0]);
            ASSERT_EQ(spawned, 0) << "xclip is needed for these tests";
            m_pids.push_back(pid);
            std::size_t written = 0;
            while (written < bytes.size()) {
                auto n = ::write(pipe_fds[1], bytes.data() + written, bytes.size() - written);
                ASSERT_GT(n, 0);
                written += static_cast<std::size_t>(n);
            }
            ::close(pipe_fds[1]);
            auto until = std::chrono::steady_clock::now() + 5s;
            while (XGetSelectionOwner(m_display, m_clipboard) == before) {
                ASSERT_LT(std::chrono::steady_clock::now(), until) << "xclip never took the clipboard";
                std::this_thread::sleep_for(2ms);
            }
        }

    private:
        std::vector<pid_t> m_pids;
        Display* m_display = nullptr;
        Atom m_clipboard = None;
    };

    // An X server of the test's own, so that tests running side by side never share a clipboard. Xvfb
    // picks a free display number and writes it to the pipe it is given.
    class PrivateXServer {
    public:
        PrivateXServer()
        {
            int pipe_fds[2];
            if (::pipe(pipe_fds) != 0)
                return;
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            std::string fd = std::to_string(pipe_fds[1]);
            std::vector<std::string> args {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "64x64x24"};
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            int spawned = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            ::close(pipe_fds[1]);
            if (spawned != 0) {
                m_pid = -1;
                ::close(pipe_fds[0]);
                return;
            }
            std::string number;
            char c = 0;
            while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
                number += c;
            ::close(pipe_fds[0]);
            if (!number.empty())
                m_display = ":" + number;
        }
        PrivateXServer(const PrivateXServer&) = delete;
        PrivateXServer& operator=(const PrivateXServer&) = delete;
        ~PrivateXServer() { stop(); }
        const std::string& display() const { return m_display; }
        void stop()
        {
            if (m_pid > 0) {
                ::kill(m_pid, SIGTERM);
                ::waitpid(m_pid, nullptr, 0);
                m_pid = -1;
            }
        }

    private:
        pid_t m_pid = -1;
        std::string m_display;
    };

    class ClipboardListener : public ::testing::Test {
    protected:
        static constexpr std::string_view kProbe = "Session data: probe ";

        void SetUp() override
        {
            ASSERT_FALSE(m_server.display().empty()) << "Xvfb is needed for these tests";
            ::setenv("DISPLAY", m_server.display().c_str(), 1);
            // Before the listener's thread starts: the sinks are not meant to change under a running logger.
            herald::log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(m_log)});
            auto [sender, receiver] = make_channel<Report>();
            m_reports = std::move(receiver);
            m_thread = std::jthread([enabled = m_enabled, sender = sender](std::stop_token stop) {
                run_clipboard_listener(
                    enabled,
                    [sender](std::string text, CaptureKind kind) {
                        sender.send({std::move(text), kind});
                    },
                    stop);
            });
            // The listener is ready once a copy reaches it; until then copies may go unseen.
            for (int i = 0; i < 50; ++i) {
                m_copier.copy(std::string(kProbe) + std::to_string(i));
                if (m_reports.recv_for(200ms))
                    return;
            }
            FAIL() << "the listener never saw a copy";
        }

        // The next report, or none within a few seconds. A probe of the start that was read late may
        // still come in; it is passed over.
        std::optional<Report> next()
        {
            auto until = std::chrono::steady_clock::now() + 5s;
            while (auto report = m_reports.recv_for(until - std::chrono::steady_clock::now())) {
                if (!report->first.starts_with(kProbe))
                    return report;
            }
            return std::nullopt;
        }

        // Copies a report after a case that must be ignored: the listener handles updates in order, so
        // when this one arrives first, the ignored one reached no handler.
        void expect_ignored_then_sentinel()
        {
            m_copier.copy("Session data: sentinel\n");
            auto report = next();
            ASSERT_TRUE(report);
            EXPECT_EQ(report->first, "Session data: sentinel\n");
        }

        // Torn down in reverse: the listener first, then the copying processes, then the server.
        std::ostringstream m_log;
        PrivateXServer m_server;
        std::shared_ptr<std::atomic<bool>> m_enabled = std::make_shared<std::atomic<bool>>(true);
        Receiver<Report> m_reports;
        Copier m_copier;
        std::jthread m_thread;
    };

    TEST_F(ClipboardListener, HandsOnReportsAsCopiedWithTheirKind)
    {
        struct Case {
            std::string copied;
            std::string handed; // the text the handler gets
            CaptureKind kind;
        };
        const Case cases[] = {
            {"\r\n\r\n  Session data: From 2026-03-01, 10:00:00 to 2026-03-01, 11:00:00\r\nSession: 01:00h\r\n"
             "Loot Type: Market\r\n",
                "\r\n\r\n  Session data: From 2026-03-01, 10:00:00 to 2026-03-01, 11:00:00\r\nSession: 01:00h\r\n"
                "Loot Type: Market\r\n",
                CaptureKind::SoloSession},
            {"Session data: From 2026-03-01\nBalance: 1,000\nKnight Name (Leader)  \n\tLoot: 10\nSorcerer\n",
                "Session data: From 2026-03-01\nBalance: 1,000\nKnight Name (Leader)  \n\tLoot: 10\nSorcerer\n",
                CaptureKind::PartySession},
            {bytes("Session data: cut here\0Knight (Leader)\n"), "Session data: cut here", CaptureKind::SoloSession},
            {"Session data: Sessão de caça — Ótimo\n", "Session data: Sessão de caça — Ótimo\n",
                CaptureKind::SoloSession},
        };
        for (const auto& c : cases) {
            m_copier.copy(c.copied);
            auto report = next();
            ASSERT_TRUE(report) << c.handed;
            EXPECT_EQ(report->first, c.handed);
            EXPECT_EQ(report->second, c.kind) << c.handed;
        }
    }

    TEST_F(ClipboardListener, IgnoresTextsThatAreNoReportOrNoValidUtf8)
    {
        const std::string ignored[] = {
            "just some text\nSession data: later\n",
            "session data: lower case\n",
            "   \r\n\t\n",
            "Session data: \xff\xfe broken\n",
            "Session data: \xed\xa0\x80 surrogate\n",
        };
        for (const auto& text : ignored) {
            m_copier.copy(text);
            expect_ignored_then_sentinel();
        }
    }

    TEST_F(ClipboardListener, IgnoresAnImage)
    {
        // A PNG signature is enough: the owner offers image/png only, never text.
        m_copier.copy(bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"), "image/png");
        expect_ignored_then_sentinel();
    }

    TEST_F(ClipboardListener, ReadsNothingWhileSavingIsOffAndNeverPicksItUpLater)
    {
        m_enabled->store(false);
        m_copier.copy("Session data: copied while off\n");
        std::this_thread::sleep_for(600ms);
        m_enabled->store(true);
        expect_ignored_then_sentinel();
    }

    TEST_F(ClipboardListener, ReadsALargeReportThatComesInPieces)
    {
        std::string report = "Session data: long\n";
        while (report.size() < 2 * 1024 * 1024)
            report += "Knight Name: 123,456 damage, 78,901 healing\n";
        report += "Last Member (Leader)\n";
        m_copier.copy(report);
        auto got = next();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first.size(), report.size());
        EXPECT_TRUE(got->first == report);
        EXPECT_EQ(got->second, CaptureKind::PartySession);
    }

    TEST_F(ClipboardListener, EndsQuietlyOnAStopRequest)
    {
        m_thread.request_stop();
        m_thread.join();
        EXPECT_EQ(m_log.str(), "");
    }

    TEST_F(ClipboardListener, LogsTheFailureAndEndsWhenTheServerGoesAway)
    {
        m_copier.disconnect();
        m_server.stop();
        // The listener ends on its own; the process goes on.
        m_thread.join();
        std::string text = m_log.str();
        EXPECT_NE(text.find("[emberlane_herald_core::clipboard][ERROR] clipboard listener failed to start: "),
            std::string::npos)
            << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }

    TEST(ClipboardListenerStart, LogsOneLineWithoutADisplay)
    {
        std::ostringstream lines;
        herald::log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(lines)});
        ::setenv("DISPLAY", ":4731", 1);
        bool called = false;
        run_clipboard_listener(
            std::make_shared<std::atomic<bool>>(true), [&](std::string, CaptureKind) { called = true; });
        EXPECT_FALSE(called);
        std::string text = lines.str();
        EXPECT_NE(text.find("[emberlane_herald_core::clipboard][ERROR] clipboard listener failed to start: "),
            std::string::npos)
            << text;
        EXPECT_NE(text.find(":4731"), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }

} // namespace
} // namespace herald::core
