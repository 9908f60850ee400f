// Kills the runtime with SIGKILL at random moments while it enqueues and uploads events, many times over,
// and checks after every kill that queue.jsonl still loads whole and that every event whose enqueue_events
// had returned is either queued or was accepted by the service.
//
//   runtime_kill_harness [rounds]          (run it inside scripts/with-test-session.sh: it needs the keyring)
//
// The parent runs the stand-in service; each round starts this program again as a child ("--child") that
// builds a real Herald on the shared data folder and reports each returned enqueue on its standard output.

#include "dev_service.hpp"
#include "herald/core/pairing.hpp"
#include "runtime/runtime.hpp"
#include "test_shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace herald;
using namespace std::chrono_literals;

namespace {

core::EventTime event_time(long index)
{
    return core::EventTime {20'000 + index / 86'400, static_cast<std::int32_t>(index % 86'400), 0};
}

int run_child(const std::string& url, const std::filesystem::path& data_dir, long first)
{
    auto shell = std::make_shared<desktop::testing::TestShell>();
    shell->data_dir = data_dir;
    desktop::HeraldOptions options;
    options.start_clipboard_listener = false;
    options.ocr_engines.emplace();
    options.zone = *core::LocalZone::named("UTC");
    options.timings.uploader_idle = 20ms;
    options.getenv = [url](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "EMBERLANE_SERVER_URL")
            return url;
        return std::nullopt;
    };
    auto app = desktop::Herald::create(shell, std::move(options));
    std::mt19937 rng(static_cast<unsigned>(::getpid()));
    for (long i = first;; ++i) {
        core::QueuedEvent event {"Aldric Stormvale", core::EventKind::LevelUp, event_time(i), std::nullopt, false};
        desktop::enqueue_events(*app, {event});
        std::string line = "E " + std::to_string(i) + "\n";
        if (::write(1, line.data(), line.size()) < 0)
            return 1;
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    }
}

struct Round {
    std::vector<long> enqueued;
};

// Starts a child and kills it after `after`; returns the indices it reported as enqueued.
Round run_round(const std::string& self, const std::string& url, const std::filesystem::path& data_dir, long first,
    std::chrono::milliseconds after)
{
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::string first_text = std::to_string(first);
        ::execl(self.c_str(), self.c_str(), "--child", url.c_str(), data_dir.c_str(), first_text.c_str(),
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::this_thread::sleep_for(after);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string text;
    char buffer[4096];
    for (;;) {
        auto n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    Round round;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A line cut by the kill has no line feed and was not a completed report.
        if (lines.eof())
            break;
        if (line.rfind("E ", 0) == 0)
            round.enqueued.push_back(std::stol(line.substr(2)));
    }
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string_view(argv[1]) == "--child") {
        core::CurlGlobal curl;
        return run_child(argv[2], argv[3], std::stol(argv[4]));
    }
    core::CurlGlobal curl;
    int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    devservice::DevService service;
    if (!service.start()) {
        std::cerr << "the stand-in service did not start\n";
        return 2;
    }
    std::string url = service.base_url();
    std::string credential = desktop::credential_service_for(url);
    if (!core::store_device_token(credential, service.token())) {
        std::cerr << "no keyring: run this inside scripts/with-test-session.sh\n";
        return 2;
    }
    char pattern[] = "/tmp/herald-kill-XXXXXX";
    std::filesystem::path data_dir = ::mkdtemp(pattern);

    std::mt19937 rng(12345);
    long next = 0;
    int survived = 0;
    std::set<long> reported;
    std::size_t total_enqueued = 0;
    for (int r = 0; r < rounds; ++r) {
        auto after = std::chrono::milliseconds(250 + rng() % 650);
        auto round = run_round(self, url, data_dir, next, after);
        for (long i : round.enqueued) {
            reported.insert(i);
            next = std::max(next, i + 1);
        }
        next += 1; // the event the kill may have cut short is never reused
        total_enqueued += round.enqueued.size();

        // The file loads whole: every line reads.
        auto queue_path = data_dir / "queue.jsonl";
        std::ifstream in(queue_path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        auto loaded = core::queued_events_from_lines(text);
        bool whole = loaded.size() == lines && (text.empty() || text.back() == '\n');

        std::set<std::string> present;
        for (const auto& e : loaded)
            present.insert(core::format_event_time(e.occurred_at));
        for (const auto& e : service.accepted_events())
            present.insert(e["occurredAt"].get<std::string>());
        std::size_t lost = 0;
        for (long i : reported)
            if (!present.count(core::format_event_time(event_time(i))))
                ++lost;
        if (whole && lost == 0)
            ++survived;
        else
            std::cerr << "round " << r << ": file whole " << whole << ", events lost " << lost << "\n";
    }
    std::cout << "kills survived: " << survived << "/" << rounds << " (events enqueued " << total_enqueued
              << ", accepted by the service " << service.accepted_events().size() << ")\n";
    core::delete_device_token(credential);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
    service.stop();
    return survived == rounds ? 0 : 1;
}
