// How much memory each text-recognition engine keeps between reads and needs during one, in a process that
// reads names as the program does: the allocator set up as the program's launcher sets it, the engines built
// once, screenshots read one after another on one long-lived thread with `ocr_event_name`, and the memory that
// a read freed given back afterwards. Loading one engine at a time tells what of the program's memory is whose.
//
// Usage: ocr_memory_bench [--engine both|neural|tesseract] [--reads N] [--no-release] [--default-allocator]
//                         [--band-rows N] [--threads N] [--models DIR] [--game-shots DIR]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/null_sink.h>

#include "herald/core/log.hpp"
#include "herald/core/ocr.hpp"
#include "runtime/allocator.hpp"
#include "screenshot_manifest.hpp"

namespace fs = std::filesystem;

namespace {

// The resident anonymous memory of this process (the allocator's arenas, large blocks, the model runtime's
// arena, thread stacks) in MiB.
double anonymous_mib()
{
    std::ifstream in("/proc/self/smaps_rollup");
    std::string key;
    long kb = 0;
    while (in >> key) {
        if (key == "Anonymous:") {
            in >> kb;
            break;
        }
        in.ignore(1 << 16, '\n');
    }
    return static_cast<double>(kb) / 1024.0;
}

// A line of /proc/self/status as a number (VmHWM, VmRSS in kB; Threads).
long status_value(std::string const& wanted)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(wanted + ":", 0) == 0) {
            return std::strtol(line.c_str() + wanted.size() + 1, nullptr, 10);
        }
    }
    return 0;
}

// Starts a new peak: VmHWM then counts from the resident memory of now.
void reset_peak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

} // namespace

int main(int argc, char** argv)
{
    // What the program's launcher sets before any thread starts; the engines set nothing in the environment.
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    ::setenv("OMP_THREAD_LIMIT", "1", 0);
    bool default_allocator = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--default-allocator") {
            default_allocator = true;
        }
    }
    // Before any other thread exists, as in the program.
    if (!default_allocator) {
        herald::desktop::configure_allocator();
    }
    std::string engine_choice = "both";
    int reads = 30;
    bool release = true;
    herald::core::NeuralOcrOptions options;
    fs::path models = HERALD_BUILD_OCR_MODELS_DIR;
    fs::path shots_dir = HERALD_OCR_GAME_SCREENSHOTS_DIR;
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--engine") {
            engine_choice = value();
        } else if (arg == "--reads") {
            reads = std::atoi(value().c_str());
        } else if (arg == "--band-rows") {
            options.detection_band_rows = std::atoi(value().c_str());
        } else if (arg == "--threads") {
            options.intra_op_threads = std::atoi(value().c_str());
        } else if (arg == "--no-release") {
            release = false;
        } else if (arg == "--models") {
            models = value();
        } else if (arg == "--game-shots") {
            shots_dir = value();
        } else if (arg != "--default-allocator") {
            std::fprintf(stderr,
                "usage: ocr_memory_bench [--engine both|neural|tesseract] [--reads N] [--no-release] "
                "[--default-allocator] [--band-rows N] [--threads N] [--models DIR] [--game-shots DIR]\n");
            return 2;
        }
    }
    herald::log::set_sinks({std::make_shared<spdlog::sinks::null_sink_mt>()});

    // The game-like screenshots that hold a name: achievement and bestiary positives of 720p to 1440p.
    std::vector<std::pair<fs::path, herald::core::EventKind>> shots;
    for (char const* set : {"tuning", "heldout", "tests"}) {
        for (auto const& shot : herald::ocr_fixtures::read_manifest(shots_dir / set)) {
            int const height = std::atoi(shot.resolution.substr(shot.resolution.find('x') + 1).c_str());
            if (shot.case_kind == "positive" && height >= 720 && height <= 1440) {
                shots.emplace_back(shots_dir / set / shot.file, shot.kind);
            }
        }
    }
    if (shots.empty()) {
        std::fprintf(stderr, "no game-like screenshots in %s\n", shots_dir.c_str());
        return 1;
    }

    double const start = anonymous_mib();
    long const start_threads = status_value("Threads");
    herald::core::OcrEngineList engines;
    if (engine_choice == "both" || engine_choice == "neural") {
        auto neural = herald::core::make_neural_ocr_engine(models, options);
        if (!neural) {
            std::fprintf(stderr, "neural engine: %s\n", neural.error().message.c_str());
            return 1;
        }
        engines.push_back(std::move(*neural));
    }
    if (engine_choice == "both" || engine_choice == "tesseract") {
        auto platform = herald::core::make_platform_ocr_engine();
        if (!platform) {
            std::fprintf(stderr, "tesseract engine: unavailable\n");
            return 1;
        }
        engines.push_back(std::move(platform));
    }
    if (release) {
        herald::desktop::release_freed_memory();
    }
    double const loaded = anonymous_mib();
    std::printf("engines %s (detection bands of %d rows, %d threads per run), allocator %s, memory %s after each "
                "read; %d reads of %zu screenshots\n",
        engine_choice.c_str(), options.detection_band_rows, options.intra_op_threads,
        default_allocator ? "glibc's defaults" : "as the program sets it", release ? "given back" : "not given back",
        reads, shots.size());
    std::printf("anonymous memory: %.0f MiB before the engines, %.0f MiB with them loaded (threads %ld -> %ld)\n",
        start, loaded, start_threads, status_value("Threads"));
    std::printf("%-5s %-14s %-11s %-12s %-8s %s\n", "read", "between (MiB)", "peak (MiB)", "time (ms)", "threads",
        "screenshot");

    double first_between = 0;
    double last_between = 0;
    double max_peak = 0;
    int names = 0;
    // One long-lived thread reads every screenshot, as the program's pipeline thread does.
    std::thread pipeline([&] {
        for (int i = 0; i < reads; ++i) {
            auto const& [path, kind] = shots[static_cast<std::size_t>(i) % shots.size()];
            reset_peak();
            auto const t0 = std::chrono::steady_clock::now();
            if (herald::core::ocr_event_name(path, kind, engines)) {
                ++names;
            }
            if (release) {
                herald::desktop::release_freed_memory();
            }
            auto const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            double const peak = static_cast<double>(status_value("VmHWM")) / 1024.0;
            double const between = anonymous_mib();
            if (i == 0) {
                first_between = between;
            }
            last_between = between;
            max_peak = std::max(max_peak, peak);
            std::printf("%-5d %-14.0f %-11.0f %-12.0f %-8ld %s\n", i + 1, between, peak, ms, status_value("Threads"),
                path.filename().c_str());
            std::fflush(stdout);
        }
    });
    pipeline.join();
    std::printf("anonymous memory between reads: %.0f MiB after the first, %.0f MiB after the last (loaded: %.0f); "
                "highest resident peak during a read: %.0f MiB; names read: %d of %d\n",
        first_between, last_between, loaded, max_peak, names, reads);
    return 0;
}
