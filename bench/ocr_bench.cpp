// Figures for event-name reading: the time and peak memory of ocr_event_name on one achievement screenshot per
// resolution, and how many names of the generated set each engine, and the two together, read exactly right.
//
// Each timing runs in a child process of its own, so that its peak resident memory is that of a process that
// holds both engines and reads names at one resolution, as the program does.
//
// Usage: ocr_bench [MODELS_DIR SCREENSHOTS_DIR]   (defaults: the build tree's resources and generated set)
//        ocr_bench --time MODELS_DIR FILE RUNS     (one child: prints the median and the peak)

#include <algorithm>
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
#include "screenshot_manifest.hpp"

namespace fs = std::filesystem;
using herald::core::EventKind;
using herald::ocr_fixtures::read_manifest;
using herald::ocr_fixtures::Shot;

namespace {

long peak_rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

herald::core::OcrEngineList program_engines(fs::path const& models)
{
    herald::core::OcrEngineList engines;
    auto neural = herald::core::make_neural_ocr_engine(models);
    if (neural) {
        engines.push_back(std::move(*neural));
    } else {
        std::fprintf(stderr, "neural engine unavailable: %s\n", neural.error().message.c_str());
    }
    if (auto platform = herald::core::make_platform_ocr_engine()) {
        engines.push_back(std::move(platform));
    }
    return engines;
}

int time_one(fs::path const& models, fs::path const& file, int runs)
{
    herald::core::OcrEngineList const engines = program_engines(models);
    std::vector<double> times;
    std::string name;
    for (int i = 0; i < runs; ++i) {
        auto const start = std::chrono::steady_clock::now();
        std::optional<std::string> const found = herald::core::ocr_event_name(file, EventKind::Achievement, engines);
        auto const end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        name = found.value_or("(nothing)");
    }
    std::sort(times.begin(), times.end());
    std::printf("%.0f %.0f %.0f %ld %s\n", times[times.size() / 2], times.front(), times.back(), peak_rss_kib(),
        name.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The warnings of ocr_event_name would only clutter the figures.
    herald::log::set_sinks({ std::make_shared<spdlog::sinks::null_sink_mt>() });
    if (argc == 5 && std::string(argv[1]) == "--time") {
        return time_one(argv[2], argv[3], std::atoi(argv[4]));
    }
    fs::path const models = argc >= 3 ? fs::path(argv[1]) : fs::path(HERALD_BUILD_OCR_MODELS_DIR);
    fs::path const shots_dir = argc >= 3 ? fs::path(argv[2]) : fs::path(HERALD_OCR_SCREENSHOTS_DIR);
    std::vector<Shot> const shots = read_manifest(shots_dir);
    if (shots.empty()) {
        std::fprintf(stderr, "no screenshots in %s\n", shots_dir.c_str());
        return 1;
    }

    std::printf("ocr_event_name on one achievement screenshot, neural then tesseract, %u hardware threads\n",
        std::thread::hardware_concurrency());
    std::printf("%-10s %10s %8s %8s %12s  %s\n", "resolution", "median ms", "min ms", "max ms", "peak RSS MB", "name");
    for (char const* file : { "shot-1280x720-02.png", "shot-1920x1080-02.png" }) {
        std::string const command = std::string("'") + argv[0] + "' --time '" + models.string() + "' '"
            + (shots_dir / file).string() + "' 7";
        std::FILE* child = popen(command.c_str(), "r");
        char buffer[512] = {};
        double median = 0;
        double low = 0;
        double high = 0;
        long peak = 0;
        char name[256] = {};
        if (child && std::fgets(buffer, sizeof buffer, child)
            && std::sscanf(buffer, "%lf %lf %lf %ld %255[^\n]", &median, &low, &high, &peak, name) == 5) {
            std::string const resolution = std::string(file).substr(5, std::string(file).find('-', 5) - 5);
            std::printf("%-10s %10.0f %8.0f %8.0f %12.0f  %s\n", resolution.c_str(), median, low, high, peak / 1024.0,
                name);
        } else {
            std::printf("%s: the timing run failed\n", file);
        }
        if (child) {
            pclose(child);
        }
    }

    herald::core::OcrEngineList all = program_engines(models);
    struct Tally {
        char const* label;
        std::vector<std::size_t> engines; // indices into `all`
        int right = 0;
        std::string wrong;
    };
    std::vector<Tally> tallies;
    for (std::size_t i = 0; i < all.size(); ++i) {
        tallies.push_back(Tally { all[i]->name().data(), { i } });
    }
    tallies.push_back(Tally { "together", {} });
    for (std::size_t i = 0; i < all.size(); ++i) {
        tallies.back().engines.push_back(i);
    }
    for (Shot const& shot : shots) {
        for (Tally& tally : tallies) {
            herald::core::OcrEngineList view;
            // The list owns its engines; the tally borrows them through a non-owning wrapper.
            class Borrowed : public herald::core::OcrEngine {
            public:
                explicit Borrowed(herald::core::OcrEngine const& engine)
                    : m_engine(engine)
                {
                }
                std::string_view name() const override { return m_engine.name(); }
                herald::Result<std::vector<std::string>> recognize(
                    fs::path const& path, herald::core::RgbImage const& image) const override
                {
                    return m_engine.recognize(path, image);
                }

            private:
                herald::core::OcrEngine const& m_engine;
            };
            for (std::size_t index : tally.engines) {
                view.push_back(std::make_unique<Borrowed>(*all[index]));
            }
            std::optional<std::string> const name
                = herald::core::ocr_event_name(shots_dir / shot.file, shot.kind, view);
            if (name == shot.name) {
                ++tally.right;
            } else {
                tally.wrong += "    " + shot.file + ": \"" + name.value_or("(nothing)") + "\" for \"" + shot.name + "\"\n";
            }
        }
    }
    std::printf("\nnames exactly right over %zu generated screenshots (1280x720 and 1920x1080, 11-14 px)\n",
        shots.size());
    for (Tally const& tally : tallies) {
        std::printf("%-10s %3d / %zu  (%.1f %%)\n", tally.label, tally.right, shots.size(),
            100.0 * tally.right / static_cast<double>(shots.size()));
        std::printf("%s", tally.wrong.c_str());
    }
    return 0;
}
