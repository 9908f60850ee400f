// Time and CPU of ocr_event_name, with both engines as the program asks them, on 1920x1080 screenshots that decode
// but hold little or no text and a great many small bright pieces: uniform random noise, isolated bright dots on
// black, and a game-like screenshot under heavy snow-like specks. Such a read must not hold the screenshots behind
// it: the goal is at most 1.5 s each. The images are drawn here from a fixed seed; the snowy one draws its specks
// over a 1920x1080 achievement screenshot of the tuning set.
//
// Usage: ocr_hard_images_bench [--runs N] [--models DIR] [--game-shots DIR] [--keep DIR]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <png.h>
#include <spdlog/sinks/null_sink.h>
#include <unistd.h>

#include "herald/core/log.hpp"
#include "herald/core/ocr.hpp"
#include "runtime/allocator.hpp"
#include "screenshot_manifest.hpp"

namespace fs = std::filesystem;
using herald::core::EventKind;
using herald::core::RgbImage;

namespace {

constexpr double kGoalMs = 1500.0;
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

bool write_png(fs::path const& path, RgbImage const& image)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

RgbImage noise(std::mt19937& random)
{
    RgbImage image { kWidth, kHeight, std::vector<std::uint8_t>(static_cast<std::size_t>(kWidth) * kHeight * 3) };
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::uint8_t& value : image.pixels) {
        value = static_cast<std::uint8_t>(byte(random));
    }
    return image;
}

// Single white pixels on black, none touching another: on every other row and column, three places in four lit.
RgbImage dots(std::mt19937& random)
{
    RgbImage image { kWidth, kHeight, std::vector<std::uint8_t>(static_cast<std::size_t>(kWidth) * kHeight * 3, 0) };
    std::bernoulli_distribution lit(0.75);
    for (std::uint32_t y = 0; y < kHeight; y += 2) {
        for (std::uint32_t x = 0; x < kWidth; x += 2) {
            if (lit(random)) {
                std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>((y * kWidth + x) * 3), 3, 255);
            }
        }
    }
    return image;
}

// Flakes of one to three pixels a side in white to pale blue, one for every 12 pixels of the scene.
void snow(RgbImage& image, std::mt19937& random)
{
    std::uniform_int_distribution<std::uint32_t> x_of(0, image.width - 1);
    std::uniform_int_distribution<std::uint32_t> y_of(0, image.height - 1);
    std::uniform_int_distribution<int> side(1, 3);
    std::uniform_int_distribution<int> shade(200, 255);
    std::size_t const flakes = static_cast<std::size_t>(image.width) * image.height / 12;
    for (std::size_t f = 0; f < flakes; ++f) {
        std::uint32_t const x0 = x_of(random);
        std::uint32_t const y0 = y_of(random);
        int const w = side(random);
        int const h = side(random);
        int const v = shade(random);
        for (std::uint32_t y = y0; y < std::min(image.height, y0 + static_cast<std::uint32_t>(h)); ++y) {
            for (std::uint32_t x = x0; x < std::min(image.width, x0 + static_cast<std::uint32_t>(w)); ++x) {
                std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
                p[0] = static_cast<std::uint8_t>(v - 20);
                p[1] = static_cast<std::uint8_t>(v - 10);
                p[2] = static_cast<std::uint8_t>(v);
            }
        }
    }
}

double cpu_ms()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](timeval const& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv)
{
    herald::desktop::configure_allocator();
    // As the program's launcher does before any thread starts.
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    ::setenv("OMP_THREAD_LIMIT", "1", 0);
    herald::log::set_sinks({ std::make_shared<spdlog::sinks::null_sink_mt>() });

    int runs = 3;
    fs::path models = HERALD_BUILD_OCR_MODELS_DIR;
    fs::path game_shots = HERALD_OCR_GAME_SCREENSHOTS_DIR;
    fs::path keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const arg = argv[i];
        if (arg == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (arg == "--models") {
            models = argv[i + 1];
        } else if (arg == "--game-shots") {
            game_shots = argv[i + 1];
        } else if (arg == "--keep") {
            keep = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: ocr_hard_images_bench [--runs N] [--models DIR] [--game-shots DIR] "
                                 "[--keep DIR]\n");
            return 2;
        }
    }

    fs::path const dir = keep.empty() ? fs::temp_directory_path() / ("herald-hard-images-" + std::to_string(::getpid()))
                                      : keep;
    fs::create_directories(dir);
    std::mt19937 random(20261217);
    std::vector<std::pair<std::string, fs::path>> images;
    auto add = [&](std::string const& label, RgbImage const& image) {
        fs::path const path = dir / (label + ".png");
        if (write_png(path, image)) {
            images.emplace_back(label, path);
        }
    };
    add("noise", noise(random));
    add("dots", dots(random));
    for (herald::ocr_fixtures::Shot const& shot : herald::ocr_fixtures::read_manifest(game_shots / "tuning")) {
        if (shot.resolution == "1920x1080" && shot.kind == EventKind::Achievement && !shot.negative()) {
            auto scene = herald::core::decode_image(game_shots / "tuning" / shot.file);
            if (scene) {
                snow(*scene, random);
                add("snow", *scene);
            }
            break;
        }
    }

    herald::core::OcrEngineList engines;
    if (auto neural = herald::core::make_neural_ocr_engine(models)) {
        engines.push_back(std::move(*neural));
    } else {
        std::fprintf(stderr, "the neural engine is unavailable: %s\n", neural.error().message.c_str());
    }
    if (auto platform = herald::core::make_platform_ocr_engine()) {
        engines.push_back(std::move(platform));
    }

    std::printf("=== ocr_event_name on hard 1920x1080 images, neural then tesseract (%s build), %d runs each\n",
        HERALD_BENCH_BUILD_TYPE, runs);
    std::printf("%-8s %10s %10s %14s  %s\n", "image", "median ms", "max ms", "CPU ms/read", "goal");
    for (auto const& [label, path] : images) {
        std::vector<double> times;
        double const cpu_before = cpu_ms();
        for (int run = 0; run < runs; ++run) {
            auto const start = std::chrono::steady_clock::now();
            (void)herald::core::ocr_event_name(path, EventKind::Achievement, engines);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        double const cpu = (cpu_ms() - cpu_before) / runs;
        std::sort(times.begin(), times.end());
        double const median = times[times.size() / 2];
        std::printf("%-8s %10.0f %10.0f %14.0f  at most %.0f ms: %s\n", label.c_str(), median, times.back(), cpu,
            kGoalMs, times.back() <= kGoalMs ? "met" : "MISSED");
    }
    if (keep.empty()) {
        fs::remove_all(dir);
    }
    return 0;
}
