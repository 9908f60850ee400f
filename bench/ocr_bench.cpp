// Figures for event-name reading, beside the goals: how many names ocr_event_name reads exactly right, how many
// it reads wrong and how many it gives none for, with both engines in the program's order (neural, then
// tesseract; which of the two gave each name) and with each engine alone, overall, per font family of the zoo and
// by resolution and text style, which negatives give a name, how long one screenshot takes per resolution and the
// peak resident memory of a process that reads names as the program does.
//
// The sets: "tuning", "heldout" and "fresh" (screenshots drawn as the game's client draws them; the engines are
// tuned on the first only, the other two are reported and never tuned on, and "fresh" was never looked into at
// all), "tests" (the test suite's small game-like set), "old" (the earlier set of anti-aliased text), and the
// font zoo (font_zoo.hpp): "zoo-tuning" in the tuning families with tuning names, "zoo-heldout" in the held-out
// families with held-out names (the measure of how the engines read fonts they were not made for), and
// "zoo-clean", clean message lines in four bitmap fonts. Each
// timing runs in a child process of its own, so that its peak resident memory is that of a process holding both
// engines, as the program does.
//
// Usage: ocr_bench [OPTIONS]; ocr_bench --help lists the options (kUsage below).

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <spdlog/sinks/null_sink.h>

#include "herald/core/log.hpp"
#include "font_zoo.hpp"
#include "herald/core/ocr.hpp"
#include "remembered_engine.hpp"
#include "runtime/allocator.hpp"
#include "screenshot_manifest.hpp"

namespace fs = std::filesystem;
using herald::core::EventKind;
using herald::core::OcrEngine;
using herald::ocr_fixtures::BorrowedEngine;
using herald::ocr_fixtures::RememberedEngine;
using herald::ocr_fixtures::Shot;

namespace {

constexpr char const* kUsage = R"(usage: ocr_bench [OPTIONS]
  --set NAME        tuning, heldout, fresh, tests, old, zoo-tuning, zoo-heldout or zoo-clean; may be given
                    again (default: all but tests)
  --engine NAME     both, neural or tesseract; may be given again (default: all three)
  --filter COL=V    only screenshots whose manifest column COL (file, kind, case, resolution, placement, font,
                    effect, colour, log_font, quote, family, spacing, render) is V, or contains V for file; V
                    may list values with ","
  --limit N         only the first N screenshots of each set that pass the filters
  --misses          print every miss: expected name, each engine's answer, and the lines it read that look
                    like the message; --all-lines prints every line read
  --no-timing       skip the timing runs; --timing-only runs nothing else
  --timing-shots N  screenshots timed per resolution, from the tuning set (default 5); --runs N each (default 2)
  --jobs N          screenshots read at once in the accuracy runs (default: half the cores, at most 4)
  --models DIR, --game-shots DIR, --old-shots DIR    other places of the models and the generated sets
  --time MODELS RUNS KIND FILE...                      (a timing child: prints its times and its peak)
)";

constexpr double kGoalBoth = 97.0;
constexpr double kGoalAlone = 90.0;
// In the build users get (RelWithDebInfo); `make bench` times that build as well as the Release one.
constexpr double kGoalMedianMs = 250.0; // at 1920x1080
constexpr double kGoalMedian1440Ms = 400.0;
constexpr double kGoalCpuMs = 400.0; // CPU time of all threads per 1920x1080 read
constexpr double kGoalPeakMb = 300.0;

// CPU time that the process has used so far, in all its threads.
double cpu_ms()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](timeval const& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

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

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    std::size_t const mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The engines as the program builds them: the neural engine first, the platform engine second, each only when
// it can be made.
struct Engines {
    std::unique_ptr<OcrEngine> neural;
    std::unique_ptr<OcrEngine> tesseract;
};

Engines make_engines(fs::path const& models, bool want_neural, bool want_tesseract)
{
    Engines engines;
    if (want_neural) {
        auto neural = herald::core::make_neural_ocr_engine(models);
        if (neural) {
            engines.neural = std::move(*neural);
        } else {
            std::fprintf(stderr, "the neural engine is unavailable: %s\n", neural.error().message.c_str());
        }
    }
    if (want_tesseract) {
        engines.tesseract = herald::core::make_platform_ocr_engine();
        if (!engines.tesseract) {
            std::fprintf(stderr, "the tesseract engine is unavailable\n");
        }
    }
    return engines;
}

// ---------------------------------------------------------------------------------------------------------------
// Options.
struct Options {
    std::vector<std::string> sets;
    std::vector<std::string> configs; // "both", "neural", "tesseract"
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
    std::optional<std::size_t> limit;
    bool misses = false;
    bool all_lines = false;
    bool timing = true;
    bool accuracy = true;
    int timing_shots = 5;
    int runs = 2;
    int jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
    fs::path models = HERALD_BUILD_OCR_MODELS_DIR;
    fs::path game_shots = HERALD_OCR_GAME_SCREENSHOTS_DIR;
    fs::path old_shots = HERALD_OCR_SCREENSHOTS_DIR;
};

std::vector<std::string> split(std::string const& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

std::string const* column(Shot const& shot, std::string const& name)
{
    static std::string const kinds[] = { "ACHIEVEMENT", "BESTIARY_UNLOCKED", "BESTIARY_COMPLETED" };
    if (name == "file") {
        return &shot.file;
    }
    if (name == "kind") {
        return shot.kind == EventKind::Achievement     ? &kinds[0]
            : shot.kind == EventKind::BestiaryUnlocked ? &kinds[1]
                                                       : &kinds[2];
    }
    std::map<std::string, std::string const*> const columns
        = { { "case", &shot.case_kind }, { "resolution", &shot.resolution }, { "placement", &shot.placement },
              { "font", &shot.font }, { "effect", &shot.effect }, { "colour", &shot.colour },
              { "log_font", &shot.log_font }, { "quote", &shot.quote }, { "family", &shot.family },
              { "spacing", &shot.spacing }, { "render", &shot.render } };
    auto const found = columns.find(name);
    return found == columns.end() ? nullptr : found->second;
}

bool passes(Options const& options, Shot const& shot)
{
    for (auto const& [name, values] : options.filters) {
        std::string const* value = column(shot, name);
        if (value == nullptr) {
            return false;
        }
        bool const any = std::any_of(values.begin(), values.end(), [&](std::string const& wanted) {
            return name == "file" ? value->find(wanted) != std::string::npos : *value == wanted;
        });
        if (!any) {
            return false;
        }
    }
    return true;
}

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        auto number = [&](auto& into) {
            auto const text = value();
            if (!text) {
                return false;
            }
            into = static_cast<std::remove_reference_t<decltype(into)>>(std::atoi(text->c_str()));
            return true;
        };
        if (arg == "--set" || arg == "--engine" || arg == "--filter" || arg == "--models" || arg == "--game-shots"
            || arg == "--old-shots") {
            auto const text = value();
            if (!text) {
                return std::nullopt;
            }
            if (arg == "--set") {
                options.sets.push_back(*text);
            } else if (arg == "--engine") {
                options.configs.push_back(*text);
            } else if (arg == "--filter") {
                std::size_t const equals = text->find('=');
                if (equals == std::string::npos) {
                    std::fprintf(stderr, "--filter wants COLUMN=VALUE\n");
                    return std::nullopt;
                }
                options.filters.emplace_back(text->substr(0, equals), split(text->substr(equals + 1), ','));
            } else if (arg == "--models") {
                options.models = *text;
            } else if (arg == "--game-shots") {
                options.game_shots = *text;
            } else {
                options.old_shots = *text;
            }
        } else if (arg == "--limit") {
            std::size_t limit = 0;
            if (!number(limit)) {
                return std::nullopt;
            }
            options.limit = limit;
        } else if (arg == "--timing-shots") {
            if (!number(options.timing_shots)) {
                return std::nullopt;
            }
        } else if (arg == "--runs") {
            if (!number(options.runs)) {
                return std::nullopt;
            }
        } else if (arg == "--jobs") {
            if (!number(options.jobs)) {
                return std::nullopt;
            }
        } else if (arg == "--help") {
            std::printf("%s", kUsage);
            std::exit(0);
        } else if (arg == "--misses") {
            options.misses = true;
        } else if (arg == "--all-lines") {
            options.misses = true;
            options.all_lines = true;
        } else if (arg == "--no-timing") {
            options.timing = false;
        } else if (arg == "--timing-only") {
            options.accuracy = false;
        } else {
            std::fprintf(stderr, "unknown option %s\n%s", arg.c_str(), kUsage);
            return std::nullopt;
        }
    }
    if (options.sets.empty()) {
        options.sets = { "tuning", "heldout", "fresh", "old", "zoo-tuning", "zoo-heldout", "zoo-clean" };
    }
    if (options.configs.empty()) {
        options.configs = { "both", "neural", "tesseract" };
    }
    for (std::string const& config : options.configs) {
        if (config != "both" && config != "neural" && config != "tesseract") {
            std::fprintf(stderr, "unknown engine %s: both, neural or tesseract\n", config.c_str());
            return std::nullopt;
        }
    }
    for (std::string const& set : options.sets) {
        std::vector<std::string> const known
            = { "tuning", "heldout", "fresh", "tests", "old", "zoo-tuning", "zoo-heldout", "zoo-clean" };
        if (std::find(known.begin(), known.end(), set) == known.end()) {
            std::fprintf(stderr, "unknown set %s: tuning, heldout, fresh, tests, old, zoo-tuning, zoo-heldout or "
                                 "zoo-clean\n",
                set.c_str());
            return std::nullopt;
        }
    }
    options.jobs = std::max(options.jobs, 1);
    options.runs = std::max(options.runs, 1);
    return options;
}

fs::path set_dir(Options const& options, std::string const& set)
{
    return set == "old" ? options.old_shots : options.game_shots / set;
}

// The old set's manifest has no resolution column; its file names carry it.
void complete(Shot& shot)
{
    if (shot.resolution.empty()) {
        std::size_t const x = shot.file.find('x');
        std::size_t const start = shot.file.find_last_of('-', x);
        std::size_t const end = shot.file.find_first_of("-.", x);
        if (x != std::string::npos && start != std::string::npos && end != std::string::npos) {
            shot.resolution = shot.file.substr(start + 1, end - start - 1);
        }
    }
    if (shot.case_kind.empty()) {
        shot.case_kind = shot.negative() ? "negative" : "positive";
    }
}

std::vector<Shot> load_set(Options const& options, std::string const& set)
{
    std::vector<Shot> shots;
    for (Shot& shot : herald::ocr_fixtures::read_manifest(set_dir(options, set))) {
        complete(shot);
        if (passes(options, shot)) {
            shots.push_back(std::move(shot));
        }
        if (options.limit && shots.size() >= *options.limit) {
            break;
        }
    }
    return shots;
}

// ---------------------------------------------------------------------------------------------------------------
// Timing.
int time_child(int argc, char** argv)
{
    // --time MODELS RUNS KIND FILE..., or --time-tesseract MODELS RUNS KIND FILE... for the platform engine alone
    fs::path const models = argv[2];
    int const runs = std::max(1, std::atoi(argv[3]));
    auto const kind = static_cast<EventKind>(std::atoi(argv[4]));
    Engines engines = make_engines(models, std::string(argv[1]) == "--time", true);
    herald::core::OcrEngineList list;
    for (auto* engine : { &engines.neural, &engines.tesseract }) {
        if (*engine) {
            list.push_back(std::move(*engine));
        }
    }
    for (int f = 5; f < argc; ++f) {
        for (int run = 0; run < runs; ++run) {
            double const cpu_before = cpu_ms();
            auto const start = std::chrono::steady_clock::now();
            (void)herald::core::ocr_event_name(argv[f], kind, list);
            auto const end = std::chrono::steady_clock::now();
            std::printf("time %.1f\n", std::chrono::duration<double, std::milli>(end - start).count());
            std::printf("cpu %.1f\n", cpu_ms() - cpu_before);
        }
    }
    std::printf("peak %ld\n", peak_rss_kib());
    return 0;
}

struct Timing {
    std::vector<double> times;
    std::vector<double> cpu; // CPU time of all the child's threads per read
    long peak_kib = -1;
};

// One child per resolution and kind: it builds the engines as the program does and reads each file `runs` times.
Timing time_in_child(char const* self, Options const& options, EventKind kind, std::vector<fs::path> const& files,
    bool tesseract_alone)
{
    std::string command = std::string("'") + self + (tesseract_alone ? "' --time-tesseract '" : "' --time '")
        + options.models.string() + "' "
        + std::to_string(options.runs) + " " + std::to_string(static_cast<int>(kind));
    for (fs::path const& file : files) {
        command += " '" + file.string() + "'";
    }
    Timing timing;
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) {
        return timing;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, child) != nullptr) {
        double ms = 0;
        long kib = 0;
        if (std::sscanf(buffer, "time %lf", &ms) == 1) {
            timing.times.push_back(ms);
        } else if (std::sscanf(buffer, "cpu %lf", &ms) == 1) {
            timing.cpu.push_back(ms);
        } else if (std::sscanf(buffer, "peak %ld", &kib) == 1) {
            timing.peak_kib = kib;
        }
    }
    pclose(child);
    return timing;
}

// The program's figures (both engines, as it asks them) and, when `tesseract_alone`, the platform engine's own:
// it runs whenever the neural engine finds no name, so its time per call matters by itself.
void report_timing(char const* self, Options const& options, bool tesseract_alone)
{
    std::vector<Shot> const tuning = herald::ocr_fixtures::read_manifest(set_dir(options, "tuning"));
    std::map<std::string, std::vector<Shot const*>> by_resolution;
    for (Shot const& shot : tuning) {
        auto& chosen = by_resolution[shot.resolution];
        if (static_cast<int>(chosen.size()) < options.timing_shots) {
            chosen.push_back(&shot);
        }
    }
    std::printf(tesseract_alone
            ? "=== time of ocr_event_name per screenshot, tesseract alone (what it adds when the neural engine finds "
              "nothing)\n"
            : "=== time of ocr_event_name per screenshot, neural then tesseract as the program asks them\n");
    std::printf("    the first %d screenshots of each resolution in the tuning set (positives and negatives), %d runs "
                "each; each resolution in a process of its own; %s build; CPU is all the process's threads\n",
        options.timing_shots, options.runs, HERALD_BENCH_BUILD_TYPE);
    std::printf("%-10s %6s %10s %8s %8s %12s %12s\n", "resolution", "calls", "median ms", "min ms", "max ms",
        "CPU ms/read", "peak RSS MB");
    double median_1080 = -1;
    double median_1440 = -1;
    double cpu_1080 = -1;
    long peak = -1;
    std::vector<std::pair<int, std::string>> order;
    for (auto const& [resolution, shots] : by_resolution) {
        order.emplace_back(std::atoi(resolution.c_str()), resolution);
    }
    std::sort(order.begin(), order.end());
    for (auto const& [width, resolution] : order) {
        Timing all;
        // The kind picks the name patterns only; a child per kind keeps each call as the program makes it.
        std::map<EventKind, std::vector<fs::path>> files;
        for (Shot const* shot : by_resolution[resolution]) {
            files[shot->kind].push_back(set_dir(options, "tuning") / shot->file);
        }
        for (auto const& [kind, paths] : files) {
            Timing const timing = time_in_child(self, options, kind, paths, tesseract_alone);
            all.times.insert(all.times.end(), timing.times.begin(), timing.times.end());
            all.cpu.insert(all.cpu.end(), timing.cpu.begin(), timing.cpu.end());
            all.peak_kib = std::max(all.peak_kib, timing.peak_kib);
        }
        if (all.times.empty()) {
            std::printf("%-10s the timing run failed\n", resolution.c_str());
            continue;
        }
        double const mid = median(all.times);
        std::printf("%-10s %6zu %10.0f %8.0f %8.0f %12.0f %12.0f\n", resolution.c_str(), all.times.size(), mid,
            *std::min_element(all.times.begin(), all.times.end()),
            *std::max_element(all.times.begin(), all.times.end()), median(all.cpu), all.peak_kib / 1024.0);
        if (resolution == "1920x1080") {
            median_1080 = mid;
            cpu_1080 = median(all.cpu);
        } else if (resolution == "2560x1440") {
            median_1440 = mid;
        }
        peak = std::max(peak, all.peak_kib);
    }
    if (tesseract_alone) {
        std::printf("tesseract alone: median at 1920x1080 %.0f ms (aim: well under a second), peak resident memory "
                    "%ld MB\n\n",
            median_1080, peak / 1024);
        std::fflush(stdout);
        return;
    }
    auto against = [](double got, double goal, char const* unit) {
        return got < 0 ? std::string("not measured")
                       : std::to_string(static_cast<long>(got)) + " " + unit + ", " + (got <= goal ? "met" : "MISSED");
    };
    std::printf("goals in the build users get (RelWithDebInfo; this is %s):\n", HERALD_BENCH_BUILD_TYPE);
    std::printf("goal: median at 1920x1080 at most %.0f ms: %s\n", kGoalMedianMs,
        against(median_1080, kGoalMedianMs, "ms").c_str());
    std::printf("goal: median at 2560x1440 at most %.0f ms: %s\n", kGoalMedian1440Ms,
        against(median_1440, kGoalMedian1440Ms, "ms").c_str());
    std::printf("goal: CPU time per 1920x1080 read (median, all threads) at most %.0f ms: %s\n", kGoalCpuMs,
        against(cpu_1080, kGoalCpuMs, "ms").c_str());
    std::printf("goal: peak resident memory at most %.0f MB: %s\n\n", kGoalPeakMb,
        peak < 0 ? "not measured"
                 : (std::to_string(peak / 1024) + " MB, " + (peak / 1024.0 <= kGoalPeakMb ? "met" : "MISSED")).c_str());
    // A whole run takes minutes; whoever follows it in a log sees each part as it is done.
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------------------------
// Accuracy.

// What one engine list made of one screenshot.
struct Answer {
    std::optional<std::string> name;
    char const* engine = nullptr; // the engine that gave the name: "neural" or "tesseract"
};

struct Reading {
    std::map<std::string, Answer> answers; // by road: "both", "neural", "tesseract"
    std::optional<herald::Result<std::vector<std::string>>> neural_lines;
    std::optional<herald::Result<std::vector<std::string>>> tesseract_lines;
};

// The neural engine reads the screenshot once, for every list below. The program's list is asked first and as
// the program asks it: what the neural engine tells of its lines decides whether Tesseract is asked and which
// lines it reads then, so Tesseract's reading there is its own. Tesseract alone reads every line once more.
Reading read_shot(Options const& options, Engines const& engines, fs::path const& dir, Shot const& shot)
{
    Reading reading;
    auto wants = [&](char const* road) {
        return std::find(options.configs.begin(), options.configs.end(), road) != options.configs.end();
    };
    std::optional<RememberedEngine> neural;
    std::optional<RememberedEngine> tesseract;
    if (engines.neural && (wants("neural") || wants("both"))) {
        neural.emplace(*engines.neural);
    }
    if (engines.tesseract && wants("tesseract")) {
        tesseract.emplace(*engines.tesseract);
    }
    auto ask = [&](std::initializer_list<OcrEngine const*> list_of) {
        herald::core::OcrEngineList list;
        for (OcrEngine const* engine : list_of) {
            if (engine) {
                list.push_back(std::make_unique<BorrowedEngine>(*engine));
            }
        }
        // Several screenshots are read at once here, so a read may take longer than the program's budget on a
        // loaded machine; these runs count names, and the timing runs time reads with the program's budget.
        return herald::core::ocr_event_name(dir / shot.file, shot.kind, list, std::chrono::minutes(30));
    };
    OcrEngine const* const n = neural ? &*neural : nullptr;
    std::optional<std::string> both_name;
    if (wants("both")) {
        both_name = ask({ n, engines.tesseract.get() });
    }
    std::optional<std::string> const neural_name = n ? ask({ n }) : std::nullopt;
    if (wants("neural")) {
        reading.answers["neural"] = Answer { neural_name, neural_name ? "neural" : nullptr };
    }
    if (tesseract) {
        std::optional<std::string> const tesseract_name = ask({ &*tesseract });
        reading.answers["tesseract"] = Answer { tesseract_name, tesseract_name ? "tesseract" : nullptr };
    }
    if (wants("both")) {
        reading.answers["both"]
            = Answer { both_name, !both_name ? nullptr : both_name == neural_name ? "neural" : "tesseract" };
    }
    if (neural) {
        reading.neural_lines = neural->lines();
    }
    if (tesseract) {
        reading.tesseract_lines = tesseract->lines();
    }
    return reading;
}

struct Count {
    int right = 0; // positives read exactly, negatives without a name
    int total = 0;
    int wrong = 0; // positives with another name, negatives with any name
};

std::string percent(Count const& count)
{
    if (count.total == 0) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d %5.1f%% %3dw", count.right, count.total, 100.0 * count.right / count.total,
        count.wrong);
    return text;
}

// One road's figures over a group of screenshots.
struct Tally {
    int positives = 0;
    int right = 0; // positives read exactly
    int wrong = 0; // positives given another name
    int negatives = 0;
    int named = 0; // negatives given a name
    std::map<std::string, std::pair<int, int>> by_engine; // engine -> (right, wrong) over the positives

    int none() const { return positives - right - wrong; }
    double right_percent() const { return positives == 0 ? 0 : 100.0 * right / positives; }
    double wrong_percent() const { return positives == 0 ? 0 : 100.0 * wrong / positives; }
    void add(Shot const& shot, Answer const& answer)
    {
        if (shot.negative()) {
            ++negatives;
            named += answer.name ? 1 : 0;
            return;
        }
        ++positives;
        bool const exact = answer.name == shot.name;
        right += exact ? 1 : 0;
        wrong += answer.name && !exact ? 1 : 0;
        if (answer.name && answer.engine != nullptr) {
            auto& [engine_right, engine_wrong] = by_engine[answer.engine];
            (exact ? engine_right : engine_wrong) += 1;
        }
    }
};

// The goals of both engines in the program's order, by set: the share of the positives read exactly, the most
// wrong names among them, and no name on any negative.
struct Goal {
    double right;
    double wrong;
};

Goal goal_of(std::string const& set)
{
    if (set == "zoo-tuning" || set == "zoo-clean") {
        return { 99.0, 0.2 };
    }
    if (set == "zoo-heldout" || set == "fresh") {
        return { 97.0, 0.5 };
    }
    if (set == "tuning" || set == "heldout") {
        return { 98.0, 0.5 };
    }
    return { kGoalBoth, 0.5 };
}

bool is_zoo(std::string const& set) { return set.rfind("zoo-", 0) == 0; }

std::string goal_text(Tally const& tally, Goal const& goal)
{
    if (tally.positives + tally.negatives == 0) {
        return "-";
    }
    auto mark = [](bool met) { return met ? "met" : "MISSED"; };
    char text[160];
    std::snprintf(text, sizeof text, "right >= %.0f%% %s, wrong <= %.1f%% %s, no name on a negative %s", goal.right,
        tally.positives == 0 ? "-" : mark(tally.right_percent() >= goal.right), goal.wrong,
        tally.positives == 0 ? "-" : mark(tally.wrong_percent() <= goal.wrong), mark(tally.named == 0));
    return text;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The lines worth showing for a miss: those with a word of the message, unless every line is wanted.
void print_lines(char const* engine, std::optional<herald::Result<std::vector<std::string>>> const& lines,
    Shot const& shot, bool all)
{
    if (!lines) {
        std::printf("      %s: not asked\n", engine);
        return;
    }
    if (!*lines) {
        std::printf("      %s failed: %s\n", engine, (*lines).error().message.c_str());
        return;
    }
    std::vector<std::string> words = { "earn", "achiev", "detail", "creat", "unlock", "complet", "congrat" };
    for (std::string const& word : split(lower(shot.name), ' ')) {
        if (word.size() >= 4) {
            words.push_back(word);
        }
    }
    int shown = 0;
    for (std::string const& line : **lines) {
        std::string const folded = lower(line);
        bool const relevant = std::any_of(words.begin(), words.end(),
            [&](std::string const& word) { return folded.find(word) != std::string::npos; });
        if (all || relevant) {
            std::printf("      %s | %s\n", engine, line.c_str());
            ++shown;
        }
    }
    if (shown == 0) {
        std::printf("      %s: no line like the message among %zu lines\n", engine, (*lines)->size());
    }
}

// The zoo's families in the order of font_zoo.hpp, with their split.
std::vector<std::pair<std::string, bool>> zoo_families()
{
    std::vector<std::pair<std::string, bool>> families;
    for (herald::font_zoo::Family const& family : herald::font_zoo::families()) {
        families.emplace_back(family.name, family.held_out);
    }
    return families;
}

std::string held_out_names()
{
    std::string names;
    for (auto const& [name, held_out] : zoo_families()) {
        if (held_out) {
            names += (names.empty() ? "" : ", ") + name;
        }
    }
    return names;
}

// Per road: the positives read exactly, given a wrong name and given none, and the negatives given a name; for
// both engines also which engine gave the names, right and wrong.
void print_roads(Options const& options, std::map<std::string, Tally> const& tallies, Goal const& goal)
{
    std::printf("  %-10s %18s %14s %6s %17s\n", "road", "right", "wrong", "none", "negatives named");
    for (std::string const& road : options.configs) {
        auto const found = tallies.find(road);
        if (found == tallies.end()) {
            continue;
        }
        Tally const& t = found->second;
        std::printf("  %-10s %5d/%-5d %5.1f%% %5d %6.2f%% %6d %9d of %-5d", road.c_str(), t.right, t.positives,
            t.right_percent(), t.wrong, t.wrong_percent(), t.none(), t.named, t.negatives);
        if (road == "both") {
            std::printf("  goal: %s\n", goal_text(t, goal).c_str());
            for (char const* engine : { "neural", "tesseract" }) {
                auto const by = t.by_engine.find(engine);
                std::pair<int, int> const counts = by == t.by_engine.end() ? std::pair { 0, 0 } : by->second;
                std::printf("    by %-9s %5d right %5d wrong\n", engine, counts.first, counts.second);
            }
        } else {
            std::printf("  aim: right >= %.0f%%\n", kGoalAlone);
        }
    }
}

// The zoo's figures per family, then per split, every road side by side.
void print_families(Options const& options, std::vector<Shot> const& shots, std::vector<Reading> const& readings)
{
    std::map<std::string, std::map<std::string, Tally>> by_family; // family -> road -> tally
    std::map<bool, std::map<std::string, Tally>> by_split;
    std::map<std::string, bool> split_of;
    for (auto const& [name, held_out] : zoo_families()) {
        split_of[name] = held_out;
    }
    for (std::size_t i = 0; i < shots.size(); ++i) {
        for (auto const& [road, answer] : readings[i].answers) {
            by_family[shots[i].family][road].add(shots[i], answer);
            by_split[split_of[shots[i].family]][road].add(shots[i], answer);
        }
    }
    std::printf("per family: positives right %% / wrong / none, negatives named; \"both\" also right/wrong by the "
                "neural (N) and the tesseract (T) engine; goal of both\n");
    std::printf("  %-17s %-8s %4s %4s", "family", "split", "pos", "neg");
    for (std::string const& road : options.configs) {
        std::printf(" | %-*s", road == "both" ? 42 : 23, road.c_str());
    }
    std::printf(" | goal of both\n");
    auto row = [&](std::string const& label, char const* split, std::map<std::string, Tally> const& roads) {
        Tally const& first = roads.begin()->second;
        std::printf("  %-17s %-8s %4d %4d", label.c_str(), split, first.positives, first.negatives);
        for (std::string const& road : options.configs) {
            auto const found = roads.find(road);
            if (found == roads.end()) {
                std::printf(" | %-23s", "-");
                continue;
            }
            Tally const& t = found->second;
            std::printf(" | %5.1f%% %4d %4d %4d", t.right_percent(), t.wrong, t.none(), t.named);
            if (road == "both") {
                auto by = [&](char const* engine) {
                    auto const e = t.by_engine.find(engine);
                    return e == t.by_engine.end() ? std::pair { 0, 0 } : e->second;
                };
                std::printf(" N %3d/%-3d T %3d/%-3d", by("neural").first, by("neural").second, by("tesseract").first,
                    by("tesseract").second);
            }
        }
        auto const both = roads.find("both");
        if (both != roads.end()) {
            Goal const goal = std::string(split) == "held-out" ? Goal { 97.0, 0.5 } : Goal { 99.0, 0.2 };
            Tally const& t = both->second;
            bool const met = t.right_percent() >= goal.right && t.wrong_percent() <= goal.wrong && t.named == 0;
            std::printf(" | >= %.0f%%, <= %.1f%% wrong: %s", goal.right, goal.wrong, met ? "met" : "MISSED");
        }
        std::printf("\n");
    };
    for (auto const& [name, held_out] : zoo_families()) {
        auto const found = by_family.find(name);
        if (found != by_family.end()) {
            row(name, held_out ? "held-out" : "tuning", found->second);
        }
    }
    for (auto const& [held_out, roads] : by_split) {
        row(held_out ? "held-out families" : "tuning families", held_out ? "held-out" : "tuning", roads);
    }
}

// Reports one set and gives back its totals per road.
std::map<std::string, Tally> report_set(Options const& options, Engines const& engines, std::string const& set)
{
    fs::path const dir = set_dir(options, set);
    std::vector<Shot> const shots = load_set(options, set);
    if (shots.empty()) {
        std::printf("=== set %s: no screenshots in %s (with these filters)%s\n\n", set.c_str(), dir.c_str(),
            is_zoo(set) ? "; the zoo is drawn by the build target ocr_zoo_screenshots (make bench builds it)" : "");
        return {};
    }
    std::vector<Reading> readings(shots.size());
    std::atomic<std::size_t> next { 0 };
    auto work = [&] {
        for (std::size_t i = next++; i < shots.size(); i = next++) {
            readings[i] = read_shot(options, engines, dir, shots[i]);
        }
    };
    std::vector<std::thread> workers;
    for (int j = 0; j < options.jobs; ++j) {
        workers.emplace_back(work);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }

    int positives = 0;
    for (Shot const& shot : shots) {
        positives += shot.negative() ? 0 : 1;
    }
    std::printf("=== set %s: %zu screenshots, %d positives, %zu negatives", set.c_str(), shots.size(), positives,
        shots.size() - static_cast<std::size_t>(positives));
    if (set == "zoo-heldout") {
        std::printf("; held-out families (never tuned on): %s", held_out_names().c_str());
    } else if (set == "zoo-tuning") {
        std::printf("; tuning families");
    } else if (set == "zoo-clean") {
        std::printf("; clean lines in 6x13, 7x13B, helvB12 and Terminus Bold 14 (tuning families)");
    }
    std::printf("\n");

    // Totals and the breakdowns, each a table of counts by engine list.
    using Table = std::map<std::string, std::map<std::string, Count>>; // group value -> engine list -> count
    std::map<std::string, Table> breakdowns;
    std::vector<std::string> const breakdown_columns = is_zoo(set)
        ? std::vector<std::string> { "render", "spacing", "effect", "placement", "resolution", "quote", "kind",
              "font" }
        : std::vector<std::string> { "resolution", "font", "effect", "colour", "placement", "quote", "kind",
              "log_font" };
    std::map<std::string, Tally> totals;
    Table negatives_by_case;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        Shot const& shot = shots[i];
        for (std::string const& config : options.configs) {
            Answer const& answer = readings[i].answers.at(config);
            totals[config].add(shot, answer);
            bool const right = shot.negative() ? !answer.name.has_value() : answer.name == shot.name;
            bool const wrong = answer.name.has_value() && !right;
            auto add = [&](Count& count) {
                ++count.total;
                count.right += right ? 1 : 0;
                count.wrong += wrong ? 1 : 0;
            };
            if (shot.negative()) {
                add(negatives_by_case[shot.case_kind][config]);
                continue;
            }
            for (std::string const& name : breakdown_columns) {
                std::string const* value = column(shot, name);
                if (value != nullptr && !value->empty()) {
                    add(breakdowns[name][*value][config]);
                }
            }
        }
    }

    auto header = [&](char const* first) {
        std::printf("  %-26s", first);
        for (std::string const& config : options.configs) {
            std::printf(" %24s", config.c_str());
        }
        std::printf("\n");
    };
    auto row = [&](std::string const& label, std::map<std::string, Count> const& counts) {
        std::printf("  %-26s", label.c_str());
        for (std::string const& config : options.configs) {
            auto const found = counts.find(config);
            std::printf(" %24s", found == counts.end() ? "-" : percent(found->second).c_str());
        }
        std::printf("\n");
    };
    std::printf("positives exactly right, wrong names and none; negatives that gave a name\n");
    print_roads(options, totals, goal_of(set));
    if (!negatives_by_case.empty()) {
        std::printf("negatives that gave a name, by case\n");
        header("");
        for (auto const& [label, counts] : negatives_by_case) {
            std::printf("  %-26s", label.c_str());
            for (std::string const& config : options.configs) {
                Count const& count = counts.at(config);
                std::printf(" %24s", (std::to_string(count.wrong) + " of " + std::to_string(count.total)).c_str());
            }
            std::printf("\n");
        }
    }
    if (is_zoo(set) && set != "zoo-clean") {
        print_families(options, shots, readings);
    }
    for (std::string const& name : breakdown_columns) {
        auto const found = breakdowns.find(name);
        if (found == breakdowns.end() || found->second.size() < 2) {
            continue;
        }
        // The zoo has hundreds of members: its positives by font only where a set has few fonts.
        if (name == "font" && is_zoo(set) && found->second.size() > 12) {
            continue;
        }
        std::printf("positives by %s (right, and wrong names as \"w\")\n", name.c_str());
        header("");
        std::vector<std::string> labels;
        for (auto const& [label, counts] : found->second) {
            labels.push_back(label);
        }
        if (name == "resolution") {
            std::sort(labels.begin(), labels.end(),
                [](std::string const& a, std::string const& b) { return std::atoi(a.c_str()) < std::atoi(b.c_str()); });
        }
        for (std::string const& label : labels) {
            row(label, found->second.at(label));
        }
    }

    if (options.misses) {
        std::printf("misses\n");
        for (std::size_t i = 0; i < shots.size(); ++i) {
            Shot const& shot = shots[i];
            Reading const& reading = readings[i];
            std::string answers;
            bool missed = false;
            for (std::string const& config : options.configs) {
                std::optional<std::string> const& answer = reading.answers.at(config).name;
                bool const right = shot.negative() ? !answer.has_value() : answer == shot.name;
                missed = missed || !right;
                answers += "  " + config + ": " + (answer ? "\"" + *answer + "\"" : std::string("none"))
                    + (right ? "" : answer ? " (WRONG)" : " (miss)");
            }
            if (!missed) {
                continue;
            }
            std::printf("  %s [%s, %s, %s/%s/%s, %s%s]: expected %s;%s\n", shot.file.c_str(), shot.case_kind.c_str(),
                shot.placement.c_str(), shot.font.c_str(), shot.effect.c_str(), shot.colour.c_str(), shot.quote.c_str(),
                shot.family.empty() ? "" : (", " + shot.family + "/" + shot.spacing + "/" + shot.render).c_str(),
                shot.negative() ? "no name" : ("\"" + shot.name + "\"").c_str(), answers.c_str());
            for (std::string const& line : shot.lines) {
                std::printf("      drawn | %s\n", line.c_str());
            }
            print_lines("neural", reading.neural_lines, shot, options.all_lines);
            print_lines("tesseract", reading.tesseract_lines, shot, options.all_lines);
        }
    }
    std::printf("\n");
    std::fflush(stdout);
    return totals;
}

// The goals of both engines for every set read, one line each, so that a long run ends with what matters.
void report_goals(std::vector<std::pair<std::string, Tally>> const& sets)
{
    if (sets.empty()) {
        return;
    }
    std::printf("=== goals of both engines as the program asks them\n");
    std::printf("  %-12s %16s %16s %18s  %s\n", "set", "right", "wrong", "negatives named", "goal");
    for (auto const& [set, t] : sets) {
        std::printf("  %-12s %9d %5.1f%% %9d %5.2f%% %9d of %-5d  %s\n", set.c_str(), t.right, t.right_percent(),
            t.wrong, t.wrong_percent(), t.named, t.negatives, goal_text(t, goal_of(set)).c_str());
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    // What the program's launcher sets before any thread starts; the engines set nothing in the environment.
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    ::setenv("OMP_THREAD_LIMIT", "1", 0);
    // The warnings of ocr_event_name would only clutter the figures.
    herald::log::set_sinks({ std::make_shared<spdlog::sinks::null_sink_mt>() });
    if (argc >= 6 && (std::string(argv[1]) == "--time" || std::string(argv[1]) == "--time-tesseract")) {
        // The child reads as the program does, whose memory is set up before anything else runs.
        herald::desktop::configure_allocator();
        return time_child(argc, argv);
    }
    std::optional<Options> const options = parse(argc, argv);
    if (!options) {
        return 2;
    }
    std::printf("ocr_bench: %u hardware threads; goals of both engines as the program asks them, of the positives "
                "read exactly right and given a wrong name: zoo held-out families >= 97%% and <= 0.5%%, zoo tuning "
                "families and clean lines >= 99%% and <= 0.2%%, tuning and heldout >= 98%%, fresh >= 97%%, the "
                "others >= %.0f%%, each with <= 0.5%%; no name on any negative; each engine alone >= %.0f%% (an "
                "aim); median <= %.0f ms at 1920x1080, peak RSS <= %.0f MB\n\n",
        std::thread::hardware_concurrency(), kGoalBoth, kGoalAlone, kGoalMedianMs, kGoalPeakMb);
    if (options->timing) {
        report_timing(argv[0], *options, false);
        if (std::find(options->configs.begin(), options->configs.end(), "tesseract") != options->configs.end()) {
            report_timing(argv[0], *options, true);
        }
    }
    if (!options->accuracy) {
        return 0;
    }
    bool const need_neural = std::any_of(
        options->configs.begin(), options->configs.end(), [](std::string const& c) { return c != "tesseract"; });
    bool const need_tesseract = std::any_of(
        options->configs.begin(), options->configs.end(), [](std::string const& c) { return c != "neural"; });
    Engines const engines = make_engines(options->models, need_neural, need_tesseract);
    std::vector<std::pair<std::string, Tally>> goals;
    for (std::string const& set : options->sets) {
        std::map<std::string, Tally> const totals = report_set(*options, engines, set);
        if (auto const both = totals.find("both"); both != totals.end()) {
            goals.emplace_back(set, both->second);
        }
    }
    report_goals(goals);
    return 0;
}
