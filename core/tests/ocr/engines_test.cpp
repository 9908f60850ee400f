// The two real engines on real files: the neural engine's construction and input checks, the platform engine's
// path handling, both engines shared by two threads, and ocr_event_name end to end on generated screenshots: the
// anti-aliased set, and the small set drawn as the game's client draws its text.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdarg>

#include <gtest/gtest.h>
#include <png.h>
#include <spdlog/sinks/ostream_sink.h>

#include "herald/core/log.hpp"
#include "herald/core/ocr.hpp"
#include "remembered_engine.hpp"
#include "screenshot_manifest.hpp"

// Leptonica sets libtiff's process-wide warning handler whenever Tesseract makes a recogniser. This test program
// exports its own TIFFSetWarningHandler, which the libraries' calls reach first: while a test watches, it notes
// whether a second thread sets the handler while the first is still at it, holding each call open long enough
// for the other thread to arrive, and hands every call on to libtiff.
namespace {
std::atomic<bool> g_watch_tiff_handlers { false };
std::atomic<int> g_setting_tiff_handler { 0 };
std::atomic<int> g_tiff_handler_calls { 0 };
std::atomic<bool> g_tiff_handlers_overlapped { false };
} // namespace

using TiffHandler = void (*)(char const*, char const*, va_list);

extern "C" TiffHandler TIFFSetWarningHandler(TiffHandler handler)
{
    static auto* const real
        = reinterpret_cast<TiffHandler (*)(TiffHandler)>(::dlsym(RTLD_NEXT, "TIFFSetWarningHandler"));
    if (!g_watch_tiff_handlers) {
        return real(handler);
    }
    ++g_tiff_handler_calls;
    if (++g_setting_tiff_handler > 1) {
        g_tiff_handlers_overlapped = true;
    }
    for (int wait = 0; wait < 100 && !g_tiff_handlers_overlapped; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    TiffHandler const previous = real(handler);
    --g_setting_tiff_handler;
    return previous;
}

namespace fs = std::filesystem;
using herald::core::EventKind;
using herald::core::OcrEngine;
using herald::core::RgbImage;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

fs::path const kModels = HERALD_BUILD_OCR_MODELS_DIR;
fs::path const kShots = HERALD_OCR_SCREENSHOTS_DIR;
fs::path const kGameShots = HERALD_OCR_GAME_SCREENSHOTS_DIR;
// The tests of what the engines read run side by side, on machines that may be loaded and under sanitizers, where
// one read can take longer than the program's budget: they measure names, not time.
constexpr std::chrono::minutes kUnhurried { 30 };

using herald::ocr_fixtures::Shot;

// The generator's manifest by file name.
std::map<std::string, Shot> read_manifest()
{
    std::map<std::string, Shot> shots;
    for (auto& shot : herald::ocr_fixtures::read_manifest(kShots))
        shots.emplace(shot.file, shot);
    return shots;
}

class TempDir {
public:
    TempDir()
        : m_path(fs::temp_directory_path()
              / ("herald-ocr-engines-" + std::to_string(::getpid()) + "-"
                  + testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        fs::create_directories(m_path);
    }
    ~TempDir() { fs::remove_all(m_path); }
    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

// A dark RGB PNG without any text.
void write_blank_png(fs::path const& path, std::uint32_t width, std::uint32_t height)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> const row(static_cast<std::size_t>(width) * 3, 24);
    for (std::uint32_t y = 0; y < height; ++y) {
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

std::unique_ptr<OcrEngine> neural()
{
    auto engine = herald::core::make_neural_ocr_engine(kModels);
    EXPECT_TRUE(engine) << engine.error().message;
    return engine ? std::move(*engine) : nullptr;
}

TEST(NeuralEngine, ConstructionNamesTheModelThatCannotBeLoaded)
{
    struct Case {
        char const* label;
        bool detection; // a real detection model is present
        bool recognition;
        bool garbage_detection; // a detection file that is not a model
        bool garbage_line_model; // a line model file that is not a model, beside both real models
        std::string expected_prefix;
    };
    Case const cases[] = {
        { "no detection model, recognition present", false, true, false, false, "loading the text detection model: " },
        { "detection model only", true, false, false, false, "loading the text recognition model: " },
        { "detection file that is no model", false, true, true, false, "loading the text detection model: " },
        { "line model that is no model", true, true, false, true, "loading the text recognition model: " },
    };
    for (Case const& c : cases) {
        TempDir dir;
        fs::copy_file(kModels / "ppocr_keys_v1.txt", dir.path() / "ppocr_keys_v1.txt");
        if (c.detection) {
            fs::create_symlink(kModels / "text-detection.onnx", dir.path() / "text-detection.onnx");
        }
        if (c.garbage_detection) {
            std::ofstream(dir.path() / "text-detection.onnx") << "not an onnx model";
        }
        if (c.recognition) {
            fs::create_symlink(kModels / "text-recognition.onnx", dir.path() / "text-recognition.onnx");
        }
        if (c.garbage_line_model) {
            std::ofstream(dir.path() / "line-recognition.onnx") << "not an onnx model";
        }
        auto engine = herald::core::make_neural_ocr_engine(dir.path());
        ASSERT_FALSE(engine) << c.label;
        EXPECT_EQ(engine.error().message.rfind(c.expected_prefix, 0), 0u) << c.label << ": " << engine.error().message;
        EXPECT_GT(engine.error().message.size(), c.expected_prefix.size()) << "the cause follows the context";
    }
}

// setenv is not safe once threads run, and engines are built beside running threads, so the engines leave the
// environment as they find it: the program's launcher sets what they need before any thread starts. This ONNX
// Runtime build keeps a device identifier in the user's cache folder and uploads usage events to its maker unless
// ORT_DISABLE_TELEMETRY is set before its environment is created; each test runs in a process of its own, so the
// engine built here creates it, with the variable set as the launcher sets it.
TEST(Engines, LeaveTheEnvironmentAloneAndKeepOnnxRuntimeTelemetryOffWhenTheLauncherAsks)
{
    TempDir cache;
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    ::unsetenv("OMP_THREAD_LIMIT");
    auto neural = herald::core::make_neural_ocr_engine(kModels);
    ASSERT_TRUE(neural) << neural.error().message;
    auto platform = herald::core::make_platform_ocr_engine();
    ASSERT_TRUE(platform);
    EXPECT_EQ(std::getenv("OMP_THREAD_LIMIT"), nullptr) << "the platform engine set the OpenMP thread limit";
    EXPECT_TRUE(fs::is_empty(cache.path())) << "ONNX Runtime wrote into the cache folder";
}

// A process that builds the engine without the variable (a test or tool not started by the launcher) still
// finds it unset afterwards: the engine does not write the environment while other threads may read it.
TEST(Engines, DoNotSetTheTelemetryVariableThemselves)
{
    TempDir cache;
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    ::unsetenv("ORT_DISABLE_TELEMETRY");
    auto neural = herald::core::make_neural_ocr_engine(kModels);
    ASSERT_TRUE(neural) << neural.error().message;
    EXPECT_EQ(std::getenv("ORT_DISABLE_TELEMETRY"), nullptr);
}

// A process that has no room for more threads, or for their stacks, while the engine starts its workers gets an
// error, neither an exception nor the end of the process. The child's address space is bounded here so that only
// some of the two thousand workers asked for can start.
// In a child of its own: bounds the address space to 1.5 GiB above what the process holds now, asks the engine
// for two thousand workers and exits with 0 when it got an error back.
[[noreturn]] void build_with_too_many_workers()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    long size_kib = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            size_kib = std::strtol(line.c_str() + 7, nullptr, 10);
        }
    }
    rlim_t const bytes = static_cast<rlim_t>(size_kib + 1536 * 1024) * 1024;
    rlimit const limit { bytes, bytes };
    ::setrlimit(RLIMIT_AS, &limit);
    herald::core::NeuralOcrOptions options;
    options.intra_op_threads = 2000;
    auto engine = herald::core::make_neural_ocr_engine(kModels, options);
    std::fprintf(stderr, "%s\n", engine ? "the engine was built" : engine.error().message.c_str());
    std::_Exit(engine ? 1 : 0);
}

TEST(NeuralEngineDeathTest, WorkersThatCannotStartGiveAnError)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer maps memory of its own for every thread that starts, and ends the process when the bounded
    // address space refuses it, before the engine could see a failed start; the plain build runs this test.
    GTEST_SKIP() << "the address sanitiser ends a process that cannot map a thread's memory";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_with_too_many_workers(), ::testing::ExitedWithCode(0), "cannot start the recognition workers");
}

TEST(NeuralEngine, RefusesImagesWhoseBytesDoNotFitAndFindsNothingInABlankOne)
{
    auto engine = neural();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->name(), "neural");

    RgbImage const zero { 0, 10, {} };
    RgbImage const misfit { 10, 10, std::vector<std::uint8_t>(301, 0) };
    RgbImage const two_channels { 10, 10, std::vector<std::uint8_t>(200, 0) };
    for (RgbImage const* image : { &zero, &misfit, &two_channels }) {
        EXPECT_FALSE(engine->recognize("unused.png", *image));
    }
    RgbImage const blank { 320, 96, std::vector<std::uint8_t>(320 * 96 * 3, 20) };
    auto lines = engine->recognize("unused.png", blank);
    ASSERT_TRUE(lines) << lines.error().message;
    EXPECT_TRUE(lines->empty());
}

TEST(PlatformEngine, ReadsTheFileByItsRealPathAndIgnoresTheImage)
{
    auto engine = herald::core::make_platform_ocr_engine();
    ASSERT_TRUE(engine) << "Tesseract with English data is installed by scripts/install-deps.sh";
    EXPECT_EQ(engine->name(), "tesseract");

    TempDir dir;
    auto missing = engine->recognize(dir.path() / "missing.png", RgbImage {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file"), std::string::npos) << missing.error().message;

    // A link and a relative path both reach the real file; the empty image is not looked at.
    Shot const shot = read_manifest().at("shot-1280x720-01.png");
    fs::create_symlink(kShots / shot.file, dir.path() / "link.png");
    fs::path const previous = fs::current_path();
    fs::current_path(kShots);
    auto relative = engine->recognize(shot.file, RgbImage {});
    fs::current_path(previous);
    auto linked = engine->recognize(dir.path() / "link.png", RgbImage {});
    ASSERT_TRUE(relative) << relative.error().message;
    ASSERT_TRUE(linked) << linked.error().message;
    EXPECT_EQ(*relative, *linked);
    EXPECT_EQ(herald::core::event_name_from_lines(shot.kind, *linked), shot.name);

    write_blank_png(dir.path() / "blank.png", 400, 200);
    auto blank = engine->recognize(dir.path() / "blank.png", RgbImage {});
    ASSERT_TRUE(blank) << blank.error().message;
    EXPECT_TRUE(blank->empty());
}

// The pipeline and the backfill import read at the same time; the platform engine's two reads then make their
// recognisers one after the other, and read what each reads alone.
TEST(PlatformEngine, TwoReadsAtOnceSetLibtiffsHandlersOneAtATime)
{
    auto engine = herald::core::make_platform_ocr_engine();
    ASSERT_TRUE(engine);
    fs::path const a = kShots / "shot-1280x720-02.png";
    fs::path const b = kShots / "shot-1280x720-05.png";
    auto const alone_a = engine->recognize(a, RgbImage {});
    auto const alone_b = engine->recognize(b, RgbImage {});
    ASSERT_TRUE(alone_a && alone_b);
    ASSERT_FALSE(alone_a->empty());
    ASSERT_FALSE(alone_b->empty());

    g_watch_tiff_handlers = true;
    herald::Result<std::vector<std::string>> together_a;
    herald::Result<std::vector<std::string>> together_b;
    std::thread first([&] { together_a = engine->recognize(a, RgbImage {}); });
    std::thread second([&] { together_b = engine->recognize(b, RgbImage {}); });
    first.join();
    second.join();
    g_watch_tiff_handlers = false;
    EXPECT_GE(g_tiff_handler_calls.load(), 2) << "the recognisers were made without setting libtiff's handlers";
    EXPECT_FALSE(g_tiff_handlers_overlapped.load()) << "two threads set libtiff's handlers at once";
    ASSERT_TRUE(together_a && together_b);
    EXPECT_EQ(*together_a, *alone_a);
    EXPECT_EQ(*together_b, *alone_b);
}

TEST(Engines, TwoThreadsOnOneEngineReadWhatOneThreadReads)
{
    if (kSanitized) {
        GTEST_SKIP() << "two full recognitions per engine take minutes under sanitizers; the single-thread cases "
                        "cover the code paths";
    }
    herald::core::OcrEngineList engines;
    engines.push_back(neural());
    engines.push_back(herald::core::make_platform_ocr_engine());
    ASSERT_TRUE(engines[0] && engines[1]);
    fs::path const a = kShots / "shot-1280x720-02.png";
    fs::path const b = kShots / "shot-1280x720-05.png";
    auto image_a = herald::core::decode_image(a);
    auto image_b = herald::core::decode_image(b);
    ASSERT_TRUE(image_a && image_b);
    for (auto const& engine : engines) {
        auto const alone_a = engine->recognize(a, *image_a);
        auto const alone_b = engine->recognize(b, *image_b);
        ASSERT_TRUE(alone_a && alone_b) << engine->name();
        herald::Result<std::vector<std::string>> together_a;
        herald::Result<std::vector<std::string>> together_b;
        std::thread first([&] { together_a = engine->recognize(a, *image_a); });
        std::thread second([&] { together_b = engine->recognize(b, *image_b); });
        first.join();
        second.join();
        ASSERT_TRUE(together_a && together_b) << engine->name();
        EXPECT_EQ(*together_a, *alone_a) << engine->name();
        EXPECT_EQ(*together_b, *alone_b) << engine->name();
    }
}

// The engine keeps its large buffers from one call to the next. A screenshot read after a larger one with more
// lines must read exactly as on a fresh engine: nothing of the earlier probability map or line padding may remain.
TEST(NeuralEngine, ReadsAScreenshotAfterALargerOneAsAFreshEngineDoes)
{
    if (kSanitized) {
        GTEST_SKIP() << "three full recognitions take minutes under sanitizers";
    }
    fs::path const large = kShots / "shot-1920x1080-02.png";
    fs::path const small = kShots / "shot-1280x720-02.png";
    auto const large_image = herald::core::decode_image(large);
    auto const small_image = herald::core::decode_image(small);
    ASSERT_TRUE(large_image && small_image);
    auto const fresh = neural();
    auto const used = neural();
    ASSERT_TRUE(fresh && used);
    auto const expected = fresh->recognize(small, *small_image);
    ASSERT_TRUE(expected) << expected.error().message;
    ASSERT_FALSE(expected->empty());

    auto const first_large = used->recognize(large, *large_image);
    auto const after_large = used->recognize(small, *small_image);
    auto const large_again = used->recognize(large, *large_image);
    ASSERT_TRUE(first_large && after_large && large_again);
    EXPECT_EQ(*after_large, *expected);
    EXPECT_EQ(*large_again, *first_large);
}

// Every fifth screenshot of the generated set: both resolutions, all fonts and sizes, and all three ways of
// quoting the name (straight, curly, none).
std::vector<std::string> sample_shots()
{
    if (kSanitized) {
        return { "shot-1280x720-02.png" };
    }
    std::vector<std::string> files;
    auto const shots = herald::ocr_fixtures::read_manifest(kShots);
    for (std::size_t i = 0; i < shots.size(); i += 5) {
        files.push_back(shots[i].file);
    }
    return files;
}

// Reads names through ocr_event_name with the given engines and reports the ones it got wrong.
std::size_t names_right(herald::core::OcrEngineList const& engines, std::string& wrong)
{
    auto const manifest = read_manifest();
    std::size_t right = 0;
    for (std::string const& file : sample_shots()) {
        Shot const& shot = manifest.at(file);
        std::optional<std::string> const name = herald::core::ocr_event_name(kShots / file, shot.kind, engines, kUnhurried);
        if (name == shot.name) {
            ++right;
        } else {
            wrong += file + " read " + name.value_or("(nothing)") + "; ";
        }
    }
    return right;
}

// The accuracy over the whole generated set is the benchmark's figure; here each engine alone and the two
// together must read most names of a sample through the real decoding and matching. Small 11 px text at 720p
// makes either engine misread a letter now and then ("eamed" for "earned").
TEST(OcrEventNameEndToEnd, EachEngineAndTheTwoTogetherReadMostNames)
{
    herald::core::OcrEngineList engines;
    engines.push_back(neural());
    engines.push_back(herald::core::make_platform_ocr_engine());
    ASSERT_TRUE(engines[0] && engines[1]);
    std::size_t const total = sample_shots().size();
    std::string wrong;
    EXPECT_GE(names_right(engines, wrong) * 10, total * 7) << "together: " << wrong;

    herald::core::OcrEngineList platform;
    platform.push_back(std::move(engines[1]));
    engines.pop_back();
    for (herald::core::OcrEngineList const* alone : { &engines, &platform }) {
        wrong.clear();
        EXPECT_GE(names_right(*alone, wrong) * 10, total * 7) << (*alone)[0]->name() << ": " << wrong;
    }
}

// The small line model chooses which lines the larger recognition model reads, and has a say only in its names:
// every line that holds the message's words is still read by the larger one, so on these screenshots, where the
// larger model alone reads no wrong name, the line model loses none of its names.
TEST(NeuralEngine, GivesTheSameNamesWithAndWithoutTheLineModel)
{
    TempDir dir;
    for (char const* file : { "text-detection.onnx", "text-recognition.onnx", "ppocr_keys_v1.txt" }) {
        fs::create_symlink(kModels / file, dir.path() / file);
    }
    ASSERT_TRUE(fs::exists(kModels / "line-recognition.onnx"));
    auto without = herald::core::make_neural_ocr_engine(dir.path());
    ASSERT_TRUE(without) << without.error().message;
    herald::core::OcrEngineList small_first;
    small_first.push_back(neural());
    herald::core::OcrEngineList larger_only;
    larger_only.push_back(std::move(*without));
    auto const manifest = read_manifest();
    for (std::string const& file : sample_shots()) {
        Shot const& shot = manifest.at(file);
        EXPECT_EQ(herald::core::ocr_event_name(kShots / file, shot.kind, small_first, kUnhurried),
            herald::core::ocr_event_name(kShots / file, shot.kind, larger_only, kUnhurried))
            << file;
    }
}

// The neural engine alone reads each of these screenshots of a zoo set of the tuning families right.
void expect_neural_reads_zoo(std::initializer_list<char const*> files, char const* set = "zoo-tuning")
{
    std::map<std::string, Shot> zoo;
    for (Shot& shot : herald::ocr_fixtures::read_manifest(kGameShots / set)) {
        zoo.emplace(shot.file, std::move(shot));
    }
    herald::core::OcrEngineList engines;
    engines.push_back(neural());
    ASSERT_TRUE(engines[0]);
    for (char const* file : files) {
        Shot const& shot = zoo.at(file);
        EXPECT_EQ(herald::core::ocr_event_name(kGameShots / set / file, shot.kind, engines, kUnhurried),
            shot.name)
            << file;
    }
}

// Smoothed log lines whose faint closing quote and full stop, or last word ("Cookies?" of "Allow Cookies?"),
// stayed out of the line the finder found: read as far as the line goes, each name looks cut short, and only the
// ground beyond the line's end holds what ends it.
TEST(NeuralEngine, ReadsSmoothedNamesWhoseEndStandsBeyondTheirLine)
{
    if (kSanitized) {
        GTEST_SKIP() << "reads full-size screenshots";
    }
    expect_neural_reads_zoo({ "zoo-tuning-061-1366x768.png", "zoo-tuning-372-1600x900.png",
        "zoo-tuning-386-1366x768.png", "zoo-tuning-622-1600x900.png" });
}

// The larger model misread a letter or two of a small fixed font ("yile" for "Vile", "Svamp" for "Swamp") and
// scored each of them low itself; the line model read the name surely, alike in every other letter.
TEST(NeuralEngine, TakesTheLineModelsNameWhereTheLargerModelDoubtedEachLetterThatDiffers)
{
    if (kSanitized) {
        GTEST_SKIP() << "reads full-size screenshots";
    }
    expect_neural_reads_zoo(
        { "zoo-tuning-141-1366x768.png", "zoo-tuning-276-1366x768.png", "zoo-tuning-694-2560x1440.png" });
}

// Both print-trained recognisers read the bold fixed font's "V" as "Y", and surely; but the line draws its own "Y"
// in "You", otherwise. A letter that the line's glyphs show to be another is doubted as one scored low.
TEST(NeuralEngine, TakesTheLineModelsNameWhereTheLinesOwnGlyphsShowTheLargerModelsLetterWrong)
{
    if (kSanitized) {
        GTEST_SKIP() << "reads full-size screenshots";
    }
    expect_neural_reads_zoo(
        { "clean-fixed-7x13B-224.png", "clean-fixed-7x13B-302.png", "clean-fixed-7x13B-313.png" }, "zoo-clean");
}

// What today's engines reach on the tests' game-like screenshots through ocr_event_name, per engine list: the
// names read exactly right, at least, and the wrong names (a name other than the one shown, which is worse than
// none), at most. Measured with bench/ocr_bench --set tests; raise the first and bring the second to zero as
// the engines improve, and never let either get worse. Under sanitizers only two screenshots are read.
struct Level {
    char const* engines;
    std::size_t right;
    std::size_t wrong;
};
constexpr Level kGameLevels[] = { { "both", 9, 0 }, { "neural", 8, 0 }, { "tesseract", 8, 1 } };
constexpr Level kSanitizedGameLevels[] = { { "both", 1, 0 }, { "neural", 1, 0 }, { "tesseract", 1, 0 } };

TEST(OcrEventNameOnGameScreenshots, NegativesGiveNoNameAndPositivesHoldTodaysLevel)
{
    std::vector<Shot> shots = herald::ocr_fixtures::read_manifest(kGameShots / "tests");
    ASSERT_FALSE(shots.empty());
    if (kSanitized) {
        // A positive that the neural engine reads today and a negative with another kind's message.
        std::erase_if(shots, [](Shot const& shot) {
            return shot.file != "test-01-1280x720.png" && shot.file != "test-10-1280x720.png";
        });
        ASSERT_EQ(shots.size(), 2u);
    }
    auto const neural_engine = neural();
    auto const platform_engine = herald::core::make_platform_ocr_engine();
    ASSERT_TRUE(neural_engine && platform_engine);

    // The neural engine reads each screenshot once and the three lists are answered from that reading, the
    // program's list first, as the program asks it; the screenshots are read side by side, as the engines allow.
    std::vector<std::map<std::string, std::optional<std::string>>> answers(shots.size());
    std::atomic<std::size_t> next { 0 };
    auto work = [&] {
        for (std::size_t i = next++; i < shots.size(); i = next++) {
            herald::ocr_fixtures::RememberedEngine const remembered_neural(*neural_engine);
            herald::ocr_fixtures::RememberedEngine const remembered_platform(*platform_engine);
            for (Level const& level : kGameLevels) {
                std::string const engines = level.engines;
                herald::core::OcrEngineList list;
                if (engines != "tesseract") {
                    list.push_back(std::make_unique<herald::ocr_fixtures::BorrowedEngine>(remembered_neural));
                }
                // In the program's list Tesseract reads what the neural engine left to it, which is not what it
                // reads alone.
                if (engines == "both") {
                    list.push_back(std::make_unique<herald::ocr_fixtures::BorrowedEngine>(*platform_engine));
                } else if (engines != "neural") {
                    list.push_back(std::make_unique<herald::ocr_fixtures::BorrowedEngine>(remembered_platform));
                }
                answers[i][engines]
                    = herald::core::ocr_event_name(kGameShots / "tests" / shots[i].file, shots[i].kind, list, kUnhurried);
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::clamp(std::thread::hardware_concurrency(), 1u, 4u); ++t) {
        workers.emplace_back(work);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }

    for (Level const& level : kSanitized ? kSanitizedGameLevels : kGameLevels) {
        std::size_t right = 0;
        std::size_t wrong = 0;
        std::string named_negatives;
        std::string wrong_names;
        std::string missed;
        for (std::size_t i = 0; i < shots.size(); ++i) {
            Shot const& shot = shots[i];
            std::optional<std::string> const& answer = answers[i].at(level.engines);
            if (shot.negative()) {
                if (answer) {
                    named_negatives += shot.file + " (" + shot.case_kind + ") read \"" + *answer + "\"; ";
                }
            } else if (answer == shot.name) {
                ++right;
            } else if (answer) {
                ++wrong;
                wrong_names += shot.file + " read \"" + *answer + "\" for \"" + shot.name + "\"; ";
            } else {
                missed += shot.file + " read nothing for \"" + shot.name + "\"; ";
            }
        }
        EXPECT_TRUE(named_negatives.empty()) << level.engines << ": " << named_negatives;
        EXPECT_GE(right, level.right) << level.engines << ": " << wrong_names << missed;
        EXPECT_LE(wrong, level.wrong) << level.engines << " gave wrong names: " << wrong_names;
    }
}

// ocr_event_name looks at no line after the first that gives the name, so within a read the engines stop
// reading there: what they hand on is the whole read's lines up to that line, and the name is the same.
TEST(OcrEventNameEndToEnd, EnginesStopAtTheFirstLineThatGivesTheName)
{
    auto neural_engine = neural();
    auto platform_engine = herald::core::make_platform_ocr_engine();
    ASSERT_TRUE(neural_engine && platform_engine);
    // A message in the middle of the screen, with the log's lines below it.
    std::vector<Shot> shots = herald::ocr_fixtures::read_manifest(kGameShots / "tests");
    auto const shot = std::find_if(shots.begin(), shots.end(), [](Shot const& s) {
        return !s.negative() && s.placement == "both";
    });
    ASSERT_NE(shot, shots.end());
    fs::path const path = kGameShots / "tests" / shot->file;
    auto const image = herald::core::decode_image(path);
    ASSERT_TRUE(image);
    for (OcrEngine const* engine : { neural_engine.get(), platform_engine.get() }) {
        auto const whole = engine->recognize(path, *image);
        ASSERT_TRUE(whole) << engine->name();
        herald::ocr_fixtures::RememberedEngine remembered(*engine);
        herald::core::OcrEngineList engines;
        engines.push_back(std::make_unique<herald::ocr_fixtures::BorrowedEngine>(remembered));
        auto const name = herald::core::ocr_event_name(path, shot->kind, engines, kUnhurried);
        ASSERT_TRUE(name) << engine->name() << " reads no name here";
        EXPECT_EQ(name, herald::core::event_name_from_lines(shot->kind, *whole)) << engine->name();
        ASSERT_TRUE(remembered.lines() && *remembered.lines());
        std::vector<std::string> const& handed = **remembered.lines();
        ASSERT_FALSE(handed.empty());
        ASSERT_LE(handed.size(), whole->size());
        EXPECT_TRUE(std::equal(handed.begin(), handed.end(), whole->begin())) << engine->name();
        EXPECT_TRUE(herald::core::event_name_from_lines(shot->kind, std::span(&handed.back(), 1))) << engine->name();
        EXPECT_FALSE(herald::core::event_name_from_lines(shot->kind, std::span(handed.data(), handed.size() - 1)))
            << engine->name();
    }
}

// Both engines stop at the read's deadline between their stages and lines, instead of reading the screenshot to
// its end: given a budget that has passed before they begin, each gives the deadline's error rather than the
// lines it would read, and the read gives no name with the warning of a failed engine.
TEST(OcrEventNameEndToEnd, BothEnginesStopAtTheReadsDeadline)
{
    auto neural_engine = neural();
    auto platform_engine = herald::core::make_platform_ocr_engine();
    ASSERT_TRUE(neural_engine && platform_engine);
    Shot const shot = read_manifest().at("shot-1280x720-01.png");
    for (OcrEngine const* engine : { neural_engine.get(), platform_engine.get() }) {
        std::ostringstream log;
        herald::log::set_sinks({ std::make_shared<spdlog::sinks::ostream_sink_mt>(log) });
        herald::ocr_fixtures::RememberedEngine remembered(*engine);
        herald::core::OcrEngineList engines;
        engines.push_back(std::make_unique<herald::ocr_fixtures::BorrowedEngine>(remembered));
        EXPECT_EQ(herald::core::ocr_event_name(kShots / shot.file, shot.kind, engines, std::chrono::milliseconds(0)),
            std::nullopt);
        ASSERT_TRUE(remembered.lines());
        ASSERT_FALSE(*remembered.lines()) << engine->name() << " read the screenshot to its end";
        EXPECT_EQ(remembered.lines()->error().message, "the read went past its deadline");
        EXPECT_NE(log.str().find("[emberlane_herald_core::ocr][WARN] " + std::string(engine->name())
                      + " failed: the read took longer than 0 ms"),
            std::string::npos)
            << log.str();
        // The same engine reads the name when it has the time.
        herald::core::OcrEngineList again;
        again.push_back(std::make_unique<herald::ocr_fixtures::BorrowedEngine>(*engine));
        EXPECT_EQ(herald::core::ocr_event_name(kShots / shot.file, shot.kind, again, kUnhurried), shot.name)
            << engine->name();
    }
}

TEST(OcrEventNameEndToEnd, AFailingFirstEngineFallsBackToTheNextWithAWarning)
{
    // The neural engine fails on an image it cannot take; the platform engine reads the file itself.
    class Broken : public OcrEngine {
    public:
        std::string_view name() const override { return "broken"; }
        herald::Result<std::vector<std::string>> recognize(fs::path const&, RgbImage const&) const override
        {
            return herald::fail(herald::ErrorCode::Internal, "model runtime: out of memory");
        }
    };
    std::ostringstream log;
    herald::log::set_sinks({ std::make_shared<spdlog::sinks::ostream_sink_mt>(log) });
    herald::core::OcrEngineList engines;
    engines.push_back(std::make_unique<Broken>());
    engines.push_back(herald::core::make_platform_ocr_engine());
    ASSERT_TRUE(engines[1]);
    Shot const shot = read_manifest().at("shot-1280x720-01.png");
    EXPECT_EQ(herald::core::ocr_event_name(kShots / shot.file, shot.kind, engines, kUnhurried), shot.name);
    EXPECT_NE(log.str().find("[emberlane_herald_core::ocr][WARN] broken failed: model runtime: out of memory"),
        std::string::npos)
        << log.str();
}

} // namespace
