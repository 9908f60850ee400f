// Time from a finished screenshot write to its path on the pipeline's channel, through the real watcher
// on a real folder. The floor set by the watcher's rules is the 0.5 s delay plus two 200 ms settling
// pauses (0.9 s); the check interval of 0.125 s adds up to one interval on top.

#include "herald/core/watch.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    int files = argc > 1 ? std::atoi(argv[1]) : 20;
    if (files <= 0)
        files = 20;
    std::string pattern = (fs::temp_directory_path() / "herald-watch-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path folder = pattern;

    auto [sender, receiver] = herald::core::make_channel<fs::path>();
    auto watcher = herald::core::watch_folder(folder, std::move(sender));
    if (!watcher) {
        std::fprintf(stderr, "could not watch: %s\n", watcher.error().message.c_str());
        return 1;
    }

    // A screenshot-sized payload, written in a few pieces as the game client does.
    std::string chunk(256 * 1024, '\x42');
    std::mt19937 random(42);
    std::uniform_int_distribution<int> jitter(0, 124);
    std::vector<double> latencies_ms;
    for (int i = 0; i < files; ++i) {
        // A random offset against the watcher's 125 ms check spreads the samples over its phase.
        std::this_thread::sleep_for(std::chrono::milliseconds(jitter(random)));
        fs::path path = folder / ("2026-03-04_1011123" + std::to_string(10 + i) + "_Knight_LevelUp.png");
        {
            std::ofstream out(path, std::ios::binary);
            for (int piece = 0; piece < 8; ++piece)
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        auto written = Clock::now();
        auto got = receiver.recv_for(10s);
        auto arrived = Clock::now();
        if (!got || *got != path) {
            std::fprintf(stderr, "file %d: %s\n", i, got ? "another path arrived" : "nothing arrived");
            return 1;
        }
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(arrived - written).count());
    }
    // Nothing may arrive twice: a path sent twice would be queued twice.
    if (auto extra = receiver.recv_for(1500ms)) {
        std::fprintf(stderr, "a path arrived twice: %s\n", extra->c_str());
        return 1;
    }
    *watcher = herald::core::Watcher();
    std::error_code ignored;
    fs::remove_all(folder, ignored);

    std::sort(latencies_ms.begin(), latencies_ms.end());
    auto at = [&](double q) {
        auto index = static_cast<std::size_t>(q * static_cast<double>(latencies_ms.size() - 1) + 0.5);
        return latencies_ms[index];
    };
    constexpr double kFloorMs = 900.0;
    double median = at(0.5);
    double p90 = at(0.9);
    std::printf("watch_bench: %d files, write finished -> path on the channel\n", files);
    std::printf("  min    %7.1f ms\n", latencies_ms.front());
    std::printf(
        "  median %7.1f ms  (%+.1f %% against the %.0f ms floor)\n", median, (median / kFloorMs - 1) * 100, kFloorMs);
    std::printf("  p90    %7.1f ms  (%+.1f %%)\n", p90, (p90 / kFloorMs - 1) * 100);
    std::printf("  max    %7.1f ms\n", latencies_ms.back());
    std::printf("  goal: within 15 %% of the floor (<= %.0f ms): median %s, p90 %s\n", kFloorMs * 1.15,
        median <= kFloorMs * 1.15 ? "met" : "missed", p90 <= kFloorMs * 1.15 ? "met" : "missed");
    return 0;
}
