// Prints how fast screenshot names are parsed and what save_queue costs beside writing and fsyncing the
// same bytes with plain POSIX calls (the goal is within 1.5 times).

#include <fcntl.h>
#include <herald/core/filename.hpp>
#include <herald/core/queue.hpp>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using herald::core::EventKind;
using herald::core::EventQueue;
using herald::core::LocalZone;
using herald::core::QueuedEvent;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes its own copy, since sorting reorders the values. The list must not be empty; an even count
// gives the upper of the two middle values, and 41 rounds give index 20, the exact middle.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Builds the names before the clock starts, so that formatting them is not part of the measured
// time.
void bench_names(const LocalZone& zone, const char* label)
{
    std::vector<std::string> names;
    static char const* const kWords[] = {"LevelUp", "Achievement", "BossDefeated", "DeathPvE", "Screenshot"};
    for (int i = 0; i < 1000; ++i) {
        char buffer[128];
        // The remainders keep each field in range, and days stop at 28 so that the date exists in
        // every month. For i = 7 the name is 2024-08-08_070749007_Knight Number
        // 7_BossDefeated.png.
        std::snprintf(buffer, sizeof buffer, "2024-%02d-%02d_%02d%02d%02d%03d_Knight Number %d_%s.png", 1 + i % 12,
            1 + i % 28, i % 24, i % 60, (i * 7) % 60, i % 1000, i, kWords[i % 5]);
        names.emplace_back(buffer);
    }
    // Printing this count keeps the parse results in use and shows whether names were turned down,
    // which could make the speed misleading.
    std::size_t accepted = 0;
    constexpr int kRounds = 200;
    auto const start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        for (auto const& name : names)
            accepted += herald::core::parse_screenshot_name(name, zone).has_value() ? 1 : 0;
    }
    double const elapsed = seconds_since(start);
    double const count = static_cast<double>(names.size()) * kRounds;
    std::printf("parse_screenshot_name (%s): %.0f names/s (%.2f us per name, %zu accepted of %.0f)\n", label,
        count / elapsed, elapsed / count * 1e6, accepted, count);
}

// Times the whole path from open to close, with the fsync in it. A short write counts as a failure
// and ends the program, because a partial file would make the baseline too cheap.
double plain_write(const fs::path& path, const std::string& bytes)
{
    auto const start = Clock::now();
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
        std::perror("plain write");
        std::exit(1);
    }
    ::close(fd);
    return seconds_since(start);
}

void bench_save(const fs::path& dir, std::size_t count, int rounds)
{
    EventQueue queue;
    queue.path = dir / "queue.jsonl";
    for (std::size_t i = 0; i < count; ++i) {
        // Times advance one second per event and start again at 12:00:00 after 3600 events: i =
        // 3725 gives 12:02:05 and 725,000,000 in the last field, which stays below one billion and
        // so fits 32 bits.
        queue.events.push_back(QueuedEvent {"Knight Number " + std::to_string(i), static_cast<EventKind>(i % 9),
            herald::core::make_event_time({2024, 3, 15}, 12, static_cast<int>(i / 60 % 60), static_cast<int>(i % 60),
                static_cast<std::int32_t>(i % 1000) * 1'000'000),
            i % 3 == 0 ? std::optional<std::string>("Dragon Lord") : std::nullopt, i % 5 == 0});
    }
    // Joined outside the timed part, so the plain write pays for input and output only, not for
    // turning events into lines.
    std::string bytes;
    for (auto const& event : queue.events)
        bytes += herald::core::queued_event_line(event) + "\n";

    std::vector<double> saves;
    std::vector<double> plain;
    for (int round = 0; round < rounds; ++round) {
        // Interleaved so that both see the same state of the disk.
        auto const start = Clock::now();
        if (!herald::core::save_queue(queue)) {
            std::printf("save_queue failed\n");
            std::exit(1);
        }
        saves.push_back(seconds_since(start));
        plain.push_back(plain_write(dir / "plain.jsonl", bytes));
    }
    // The median keeps a few slow fsyncs from deciding the ratio.
    double const save_ms = median(saves) * 1e3;
    double const plain_ms = median(plain) * 1e3;
    std::printf("save_queue %zu events (%zu bytes): median %.3f ms; plain write+fsync %.3f ms; ratio %.2fx (goal <= "
                "1.5x)\n",
        count, bytes.size(), save_ms, plain_ms, save_ms / plain_ms);
}

} // namespace

int main(int argc, char** argv)
{
    // The directory given here decides which file system is measured.
    fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    std::string pattern = (dir / "queue-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string holds the real directory name only after
    // this call.
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path const work = pattern;

    for (char const* name : {"UTC", "Europe/Berlin"}) {
        if (auto const zone = LocalZone::named(name))
            bench_names(*zone, name);
        else
            std::printf("zone %s: not in the tz database\n", name);
    }
    // The machine's zone goes through the C library's local time, here with the same rules as above.
    ::setenv("TZ", "Europe/Berlin", 1);
    bench_names(LocalZone::machine(), "machine zone, TZ=Europe/Berlin");
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    // This TZ value spells out its daylight saving rules itself, so the C library needs no zone
    // file for it.
    bench_names(LocalZone::machine(), "machine zone, TZ=CET-1CEST,M3.5.0,M10.5.0/3");
    bench_save(work, 1000, 41);
    bench_save(work, 10000, 41);

    std::error_code ec;
    // With an error code passed in, a failed cleanup neither throws nor changes the exit status.
    fs::remove_all(work, ec);
    return 0;
}
