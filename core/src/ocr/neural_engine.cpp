// The built-in neural engine: PP-OCRv4 text detection and recognition on ONNX Runtime, with the pre- and
// post-processing of our own (differentiable-binarisation boxes, line merging, the client's text lines drawn clean
// for the recogniser, CTC decoding and the names' characters settled by how the game writes names).

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <onnxruntime_cxx_api.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "herald/core/ocr.hpp"
#include "ocr/line_settling.hpp"
#include "ocr/message_words.hpp"
#include "ocr/name_patterns.hpp"
#include "ocr/neural_lines.hpp"
#include "ocr/text_lines.hpp"
#include "ocr/worker_pool.hpp"

#if defined(__SANITIZE_ADDRESS__)
// ONNX Runtime leaks a few bytes of its own once per process; leak-checking builds would fail every program that
// loads a model. Only leaks allocated inside that library are waived.
extern "C" char const* __lsan_default_suppressions()
{
    return "leak:libonnxruntime.so\n";
}
#endif

namespace herald::core {

namespace {

// Settings of the detection and recognition stages, measured on screenshots of the game's client: bitmap fonts
// of 8 to 13 pixels without anti-aliasing, outlined or shadowed, over pixel-art scenes.
constexpr float kBinaryThreshold = 0.3f; // probability above which a pixel belongs to text
// The mean probability inside a box for it to count. Small text over a busy scene gets a weak, patchy map
// (0.4 to 0.6 over whole words); noise boxes that pass read as nothing or as stray characters.
constexpr float kBoxScoreThreshold = 0.35f;
constexpr float kUnclipRatio = 2.0f; // how far the shrunk text kernel is grown back
// The kernel of small text is a line or two of pixels thin, so every kernel counts; noise is for the box score.
constexpr int kMinBoxSide = 1;
constexpr int kMaxCandidates = 1000;
constexpr int kRecHeight = 48; // the recognition model's input height, which it requires
constexpr int kRecMaxWidth = 48 * 50; // longer lines are squeezed; no game message is that long
// Rows shared by neighbouring detection bands: more than any line of interface text is tall, so that every line
// lies whole inside one band.
constexpr int kBandOverlap = 48;
constexpr int kFullBandWidth = 1920; // the widest screenshot whose bands have the rows that the options give
// Room around a text line in which the detection model looks for it: at least this many rows above and below
// and columns at each end, and more for taller text.
constexpr int kRegionMinRows = 16;
constexpr int kRegionMinColumns = 32;
// The recognition model learnt anti-aliased text; the game's fonts have hard pixel edges, which it reads as
// other letters. A blur of half a screenshot pixel, applied after a crop of the screenshot is scaled up, gives
// the edges the softness it knows; a text line drawn clean on white needs less.
constexpr double kRecBlur = 0.5;
constexpr double kPageBlur = 0.3;
// The white margin around a drawn text line: a quarter of its height, at least 2 pixels. The model reads lines
// with less or more margin worse.
constexpr int kPageMarginShare = 4;
constexpr int kMinPageMargin = 2;
// How far past its end a smoothed line is read again, in line heights, where its name was read without its end:
// far enough for the closing quote and full stop, and then for a last word that the line finder lost too.
constexpr int kCutLineReaches[] = { 3, 8 };
// Lines of one screenshot read side by side, in reading order. Most of a read's CPU is the recognition of lines
// (about a tenth of a second each at 1920x1080), and the reading stops at the first line that gives the name: each
// reader beyond the first reads up to one line more past it, in return for a shorter read of a screenshot without
// a name.
constexpr std::size_t kLineReaders = 2;
// The line model reads a drawn line scaled to this height, grey, white 1 and ink 0, as it was trained.
constexpr int kLineModelHeight = 32;
constexpr int kLineModelMaxWidth = 32 * 60;
// What a line model's reading must reach to show what the line holds: every character scored at least this, and
// at most this many of the line's glyphs not read. Readings of a line of chat or the log reach both; a message
// line read as a jumble ("Cw\g:atwatn% %nq ea1ne2") has a tenth or more of its characters scored lower and a
// quarter of its glyphs missing.
constexpr float kClearCharacter = 0.5f;
constexpr int kMissedGlyphs = 2;

// One line as the recogniser gets it: pixels of any size, scaled to the model's height when read, how much blur
// they want once scaled (in pixels of the crop), and how many letters the line finder counted in it.
struct LineCrop {
    cv::Mat pixels;
    double blur = 0;
    int letters = -1; // the text line's letters, for a line drawn from the client's glyphs; -1 otherwise
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

constexpr char const* kOverdue = "the read went past its deadline";

// Ends the read between its stages, regions, bands and lines once its deadline has passed (ocr_event_name gives
// it no name then): a screenshot that keeps the models busy must not hold the screenshots behind it.
void check(Deadline const& deadline)
{
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        throw std::runtime_error(kOverdue);
    }
}

// The detection model was trained on BGR images normalised with the ImageNet mean and deviation.
constexpr float kDetMean[3] = { 0.485f, 0.456f, 0.406f };
constexpr float kDetStd[3] = { 0.229f, 0.224f, 0.225f };

Ort::Env& ort_env()
{
    // One environment per process, shared by every session; ONNX Runtime allows only one, and it must outlive
    // every session. Engines can live in objects that are destroyed after function statics at exit, so the
    // environment is never destroyed.
    //
    // Its CPU allocator is one arena for both models, so the peak is the larger model's working set, not the
    // sum of both. The arena grows in regions of doubling size: measured against regions of exactly the size
    // asked for, over the same reads of 720p to 1080p screenshots, that lowers the highest peak of a read from
    // 230 to 207 MiB and what stays between reads, once the arena has been shrunk, from 41 to 34 MiB, at the
    // same speed (fewer and larger regions, it seems, leave fewer that one live block keeps from the shrink).
    // Within a read the arena keeps what it has: handing its blocks back after every call (arena shrinkage)
    // was measured to raise the peak by a quarter, since the blocks then come back in other places, and to
    // slow detection by half.
    //
    // This ONNX Runtime build reports usage to its maker: creating the environment writes a device identifier
    // into the user's cache folder, and events are uploaded from then on. The program talks to no one but the
    // Emberlane service. Only ORT_DISABLE_TELEMETRY, set before the environment exists, keeps the identifier
    // unwritten; the program's launcher sets it while it is the process's only thread, since setenv is not safe
    // once other threads may read the environment, and so the engine never sets it. Turning the events off on
    // the environment keeps them off in every other process that builds the engine.
    static Ort::Env* const env = [] {
        auto* created = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "emberlane-herald-ocr");
        created->DisableTelemetryEvents();
        Ort::MemoryInfo const memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        // No limit, kNextPowerOfTwo, and the runtime's own initial region and dead-space bounds.
        Ort::ArenaCfg const arena(0, 0, -1, -1);
        created->CreateAndRegisterAllocator(memory, arena);
        return created;
    }();
    return *env;
}

std::string first_output_name(Ort::Session& session)
{
    Ort::AllocatorWithDefaultOptions allocator;
    return session.GetOutputNameAllocated(0, allocator).get();
}

std::string first_input_name(Ort::Session& session)
{
    Ort::AllocatorWithDefaultOptions allocator;
    return session.GetInputNameAllocated(0, allocator).get();
}

int resolved_threads(NeuralOcrOptions const& options)
{
    if (options.intra_op_threads > 0) {
        return options.intra_op_threads;
    }
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

Ort::SessionOptions session_options(int threads)
{
    Ort::SessionOptions so;
    so.SetIntraOpNumThreads(threads);
    so.SetInterOpNumThreads(1);
    so.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
    // All optimisations cost about 80 ms more at load than none (320 against 240 ms for both models) and make
    // recognition about a tenth faster; detection runs as fast either way.
    so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    // Input sizes change with every screenshot and line, so planned memory patterns would only add to the peak.
    so.DisableMemPattern();
    so.AddConfigEntry("session.use_env_allocators", "1");
    // Workers that spin between runs would take the CPU from the game on a two-core machine.
    so.AddConfigEntry("session.intra_op.allow_spinning", "0");
    return so;
}

class NeuralOcrEngine final : public OcrEngine {
public:
    NeuralOcrEngine(Ort::Session detection, Ort::Session recognition, ocr_detail::RecognitionAlphabet alphabet,
        std::optional<Ort::Session> line_model, NeuralOcrOptions const& options)
        : m_options(options)
        , m_detection(std::move(detection))
        , m_recognition(std::move(recognition))
        , m_line_model(std::move(line_model))
        , m_alphabet(std::move(alphabet))
        , m_det_input(first_input_name(m_detection))
        , m_det_output(first_output_name(m_detection))
        , m_rec_input(first_input_name(m_recognition))
        , m_rec_output(first_output_name(m_recognition))
        , m_line_input(m_line_model ? first_input_name(*m_line_model) : std::string())
        , m_line_output(m_line_model ? first_output_name(*m_line_model) : std::string())
        , m_line_alphabet(line_model_alphabet())
        , m_pool(static_cast<std::size_t>(resolved_threads(options) - 1))
    {
    }

    std::string_view name() const override { return kNeuralOcrEngineName; }

    Result<std::vector<std::string>> recognize(std::filesystem::path const&, RgbImage const& image) const override
    {
        std::size_t const area = static_cast<std::size_t>(image.width) * image.height;
        if (area == 0) {
            return fail(ErrorCode::Invalid, "the image has no pixels");
        }
        if (image.pixels.size() % area != 0) {
            return fail(ErrorCode::Invalid, "the pixel data does not fit the image size");
        }
        std::size_t const channels = image.pixels.size() / area;
        if (channels != 1 && channels != 3 && channels != 4) {
            return fail(ErrorCode::Invalid, "the image has " + std::to_string(channels) + " channels");
        }
        Result<std::vector<std::string>> result;
        try {
            // The pixels are only read; the Mat merely views them.
            cv::Mat const view(static_cast<int>(image.height), static_cast<int>(image.width),
                CV_8UC(static_cast<int>(channels)), const_cast<std::uint8_t*>(image.pixels.data()));
            cv::Mat rgb = view;
            if (channels == 1) {
                cv::cvtColor(view, rgb, cv::COLOR_GRAY2RGB);
            } else if (channels == 4) {
                cv::cvtColor(view, rgb, cv::COLOR_RGBA2RGB);
            }
            result = read_screenshot(rgb, ocr_read_deadline());
        } catch (Ort::Exception const& e) {
            result = fail(ErrorCode::Internal, std::string("model runtime: ") + e.what());
        } catch (cv::Exception const& e) {
            result = fail(ErrorCode::Internal, std::string("image processing: ") + e.what());
        } catch (std::exception const& e) {
            result = fail(ErrorCode::Internal, e.what());
        }
        release_arena();
        // The call's buffers are freed by now. Hand their pages back to the system rather than keep them for
        // the next screenshot, which may come hours later; it costs well under a millisecond.
        ::malloc_trim(0);
        return result;
    }

private:
    // The model runtime's arena keeps the largest working set of every read, some 200 MB at 1920x1080, for
    // the next screenshot, which may come hours later. Shrinking it after every run would cost each read's
    // speed and peak; one tiny run that shrinks it once the read is over frees it in a few milliseconds.
    void release_arena() const noexcept
    {
        try {
            Ort::RunOptions options;
            options.AddConfigEntry("memory.enable_memory_arena_shrinkage", "cpu:0");
            std::array<float, 3 * kRecHeight * 8> input {};
            std::array<int64_t, 4> const shape { 1, 3, kRecHeight, 8 };
            Ort::MemoryInfo const memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
            Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), 4);
            char const* in_names[] = { m_rec_input.c_str() };
            char const* out_names[] = { m_rec_output.c_str() };
            m_recognition.Run(options, in_names, &tensor, 1, out_names, 1);
        } catch (std::exception const&) {
            // The arena stays as it is; the next read uses it as before.
        }
    }

    // Where the detection model runs: around each text line that can hold a message, with room above, below and
    // at both ends for what the line finder may have cut short, joined where they touch. At 1920x1080 these are a
    // few percent of the screenshot; the model over the whole of it took about ten times as long and read the
    // same names, since everything it found away from such lines was too short to hold one.
    static std::vector<cv::Rect> detection_regions(cv::Mat const& image, std::vector<text_lines::TextLine> const& text)
    {
        cv::Rect const bounds(0, 0, image.cols, image.rows);
        std::vector<cv::Rect> regions;
        for (text_lines::TextLine const& line : text) {
            int const height = line.box.height();
            int const above = std::max(kRegionMinRows, height);
            int const beside = std::max(kRegionMinColumns, 2 * height);
            regions.push_back(cv::Rect(line.box.left - beside, line.box.top - above,
                                  line.box.width() + 2 * beside, height + 2 * above)
                & bounds);
        }
        // Regions that overlap become one, until none do; a screenshot has a few dozen at most.
        for (bool joined = true; joined;) {
            joined = false;
            for (std::size_t i = 0; i < regions.size() && !joined; ++i) {
                for (std::size_t j = i + 1; j < regions.size(); ++j) {
                    if ((regions[i] & regions[j]).area() > 0) {
                        regions[i] |= regions[j];
                        regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(j));
                        joined = true;
                        break;
                    }
                }
            }
        }
        return regions;
    }

    // The text boxes that the detection model finds in a region, at the screenshot's own resolution so that
    // small interface text keeps every pixel it has.
    std::vector<cv::Rect> detect(cv::Mat const& image, cv::Rect const& region, Deadline const& deadline) const
    {
        std::vector<cv::Rect> boxes;
        cv::Mat probability(region.height, region.width, CV_32FC1, cv::Scalar(0));
        detect_region(image, region, probability, deadline);
        boxes_in(probability, region.tl(), cv::Rect(0, 0, image.cols, image.rows), boxes);
        return boxes;
    }

    // Writes the model's probability of text for every pixel of the region into `probability`, a map of the
    // region's size. The region is
    // padded up to multiples of 32 (the model's stride) and runs as overlapping bands of its full width: the
    // model's working memory grows with its input, and bands of a few hundred rows keep it bounded while the
    // overlap lets each line lie whole inside one band. Where bands overlap the higher value counts.
    void detect_region(cv::Mat const& image, cv::Rect const& region, cv::Mat& probability, Deadline const& deadline) const
    {
        int const height = region.height;
        int const width = region.width;
        int const padded_h = (height + 31) / 32 * 32;
        int const padded_w = (width + 31) / 32 * 32;
        int bands = 1;
        int band_rows = padded_h;
        // The band's rows are given for a region up to 1920 pixels wide; wider ones get fewer rows, so that a
        // band's working memory stays what it is at 1920 pixels.
        int const band_limit = padded_w > kFullBandWidth
            ? static_cast<int>(static_cast<long>(m_options.detection_band_rows) * kFullBandWidth / padded_w)
            : m_options.detection_band_rows;
        if (band_limit > 0 && padded_h > band_limit) {
            int const limit = std::max(band_limit, 2 * kBandOverlap) / 32 * 32;
            bands = (padded_h - kBandOverlap + (limit - kBandOverlap) - 1) / (limit - kBandOverlap);
            band_rows = ((padded_h + (bands - 1) * kBandOverlap + bands - 1) / bands + 31) / 32 * 32;
        }

        std::size_t const plane = static_cast<std::size_t>(band_rows) * padded_w;
        std::vector<float> input(plane * 3);
        float scale[3];
        float offset[3];
        for (int c = 0; c < 3; ++c) {
            scale[c] = 1.0f / (255.0f * kDetStd[c]);
            offset[c] = -kDetMean[c] / kDetStd[c];
        }
        for (int band = 0; band < bands; ++band) {
            check(deadline);
            int const top = bands == 1 ? 0 : band * (padded_h - band_rows) / (bands - 1);
            int const rows = std::min(band_rows, height - top);
            // Planar BGR, normalised; the padding is zero in the normalised space.
            std::fill(input.begin(), input.end(), 0.0f);
            for (int y = 0; y < rows; ++y) {
                std::uint8_t const* row = image.ptr<std::uint8_t>(region.y + top + y) + 3 * region.x;
                float* b = input.data() + static_cast<std::size_t>(y) * padded_w;
                float* g = b + plane;
                float* r = g + plane;
                for (int x = 0; x < width; ++x) {
                    std::uint8_t const* p = row + static_cast<std::ptrdiff_t>(x) * 3;
                    b[x] = p[2] * scale[0] + offset[0];
                    g[x] = p[1] * scale[1] + offset[1];
                    r[x] = p[0] * scale[2] + offset[2];
                }
            }

            std::array<int64_t, 4> const shape { 1, 3, band_rows, padded_w };
            Ort::MemoryInfo const memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
            Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), plane * 3, shape.data(), 4);
            char const* in_names[] = { m_det_input.c_str() };
            char const* out_names[] = { m_det_output.c_str() };
            std::vector<Ort::Value> outputs
                = m_detection.Run(Ort::RunOptions { nullptr }, in_names, &tensor, 1, out_names, 1);
            std::vector<int64_t> const out_shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
            if (out_shape.size() != 4 || out_shape[2] != band_rows || out_shape[3] != padded_w) {
                throw std::runtime_error("the detection model gave a map of an unexpected shape");
            }
            cv::Mat const map(band_rows, padded_w, CV_32FC1, outputs[0].GetTensorMutableData<float>());
            cv::Mat target = probability(cv::Rect(0, top, width, rows));
            cv::max(target, map(cv::Rect(0, 0, width, rows)), target);
        }
    }

    // Appends the boxes of the text kernels in a region's probability map, each grown back by the distance that
    // the model shrank it by, in the screenshot's coordinates (the region starts at `origin`) and within `bounds`.
    static void boxes_in(
        cv::Mat const& probability, cv::Point origin, cv::Rect const& bounds, std::vector<cv::Rect>& boxes)
    {
        cv::Mat bitmap;
        cv::compare(probability, kBinaryThreshold, bitmap, cv::CMP_GT);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        int const count = std::min(static_cast<int>(contours.size()), kMaxCandidates);
        for (int i = 0; i < count; ++i) {
            cv::RotatedRect const kernel = cv::minAreaRect(contours[static_cast<std::size_t>(i)]);
            if (std::min(kernel.size.width, kernel.size.height) < kMinBoxSide) {
                continue;
            }
            if (box_score(probability, kernel) < kBoxScoreThreshold) {
                continue;
            }
            // Grow the kernel by area * ratio / perimeter.
            float const w = kernel.size.width;
            float const h = kernel.size.height;
            float const distance = w * h * kUnclipRatio / (2.0f * (w + h));
            cv::RotatedRect const grown(kernel.center, cv::Size2f(w + 2 * distance, h + 2 * distance), kernel.angle);
            if (std::min(grown.size.width, grown.size.height) < kMinBoxSide + 2) {
                continue;
            }
            cv::Rect const rect = (grown.boundingRect() + origin) & bounds;
            if (rect.width > 0 && rect.height > 0) {
                boxes.push_back(rect);
            }
        }
    }

    // The mean probability inside the kernel's rotated rectangle.
    static float box_score(cv::Mat const& probability, cv::RotatedRect const& kernel)
    {
        cv::Rect const bounds = kernel.boundingRect() & cv::Rect(0, 0, probability.cols, probability.rows);
        if (bounds.width <= 0 || bounds.height <= 0) {
            return 0.0f;
        }
        cv::Point2f corners[4];
        kernel.points(corners);
        std::vector<cv::Point> polygon;
        for (cv::Point2f const& p : corners) {
            polygon.emplace_back(cvRound(p.x) - bounds.x, cvRound(p.y) - bounds.y);
        }
        cv::Mat mask = cv::Mat::zeros(bounds.height, bounds.width, CV_8UC1);
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>> { polygon }, cv::Scalar(1));
        return static_cast<float>(cv::mean(probability(bounds), mask)[0]);
    }

    // One text line that detection confirmed, as it is read: the line, what the recogniser gets of it, the text it
    // gives (nothing when the recogniser read no character or the line is not sure), and the failure of the run
    // that read it.
    struct Reading {
        text_lines::TextLine const* line = nullptr;
        LineCrop crop;
        std::optional<std::string> text;
        // Both recognisers read the line's name alike, each surely.
        bool borne_out = false;
        // The line model read the line clearly, and as no message (clearly_no_message).
        bool no_message = false;
        // The name that the line model read, surely or not, on a message line that is not handed on.
        std::optional<std::string> name_read;
        // The other name that the line model surely read on a line handed on with the larger model's name.
        std::optional<std::string> other_name;
        std::string failure;
    };

    // The lines of the screenshot read, in reading order, as the engine hands them on. Detection runs region by
    // region on this thread; it is cheap beside recognition. The lines are then read in reading order, side by
    // side on this thread and the workers: the recognition model runs one line at a time on one thread, since its
    // many small layers keep one thread busy far better than they split across several.
    //
    // ocr_event_name takes the first line that gives the name it looks for and looks at no line after it, so once
    // a line gives the name, the lines after it are not read (most of a read's CPU is the recognition of lines
    // of chat and the log that cannot hold the message) and not handed on, whichever were read by then.
    std::vector<std::string> read_screenshot(cv::Mat const& image, Deadline const& deadline) const
    {
        // The line finder looks at every pixel of the screenshot for the client's text; the detection model
        // then runs where it found lines long enough to hold a message, and the recogniser reads the lines
        // that the model confirms.
        std::vector<text_lines::TextLine> text = text_lines::find_text_lines(
            text_lines::RgbView { image.ptr<std::uint8_t>(0), image.cols, image.rows, image.step[0] },
            text_lines::kMessageMinLetters);
        ocr_detail::keep_wanted_lines(text);
        check(deadline);
        std::vector<bool> taken(text.size(), false);
        std::vector<text_lines::TextLine const*> confirmed;
        for (cv::Rect const& region : detection_regions(image, text)) {
            std::vector<cv::Rect> const detected = ocr_detail::merge_lines(detect(image, region, deadline));
            for (std::size_t t = 0; t < text.size(); ++t) {
                if (!taken[t] && confirms(detected, text[t].box)) {
                    taken[t] = true;
                    confirmed.push_back(&text[t]);
                }
            }
        }
        std::vector<cv::Rect> boxes;
        for (text_lines::TextLine const* line : confirmed) {
            text_lines::Box const& b = line->box;
            boxes.push_back(cv::Rect(b.left, b.top, b.width(), b.height()));
        }
        // The readings keep their places while the workers fill them in.
        std::vector<Reading> readings;
        for (std::size_t i : ocr_detail::reading_order(boxes)) {
            readings.push_back(Reading { confirmed[i] });
        }

        std::optional<EventKind> const kind = ocr_read_kind();
        std::size_t const none = readings.size();
        // Which lines have been taken and read, and the first line known to give the name; a reader starts a line
        // only while fewer than kLineReaders lines from the first unread one on are taken, so that a reader that
        // is slow (its thread gets little of a busy core) never lets the others read far past the name.
        struct Progress {
            std::mutex mutex;
            std::condition_variable moved;
            std::size_t next = 0;
            std::size_t first_unread = 0;
            std::vector<bool> read;
            std::size_t first_name = 0;
        } progress;
        progress.read.assign(none, false);
        progress.first_name = none;
        auto read_in_order = [this, &image, &readings, &progress, kind, deadline]() noexcept {
            std::unique_lock lock(progress.mutex);
            while (true) {
                progress.moved.wait(lock, [&] {
                    return progress.next >= readings.size() || progress.next > progress.first_name
                        || progress.next < progress.first_unread + kLineReaders;
                });
                if (progress.next >= readings.size() || progress.next > progress.first_name) {
                    return;
                }
                std::size_t const i = progress.next++;
                lock.unlock();
                Reading& reading = readings[i];
                try {
                    check(deadline);
                    if (m_line_model) {
                        read_with_line_model(image, reading, kind, deadline);
                    } else {
                        reading.crop = crop_of(image, *reading.line);
                        reading.text = finish(reading, read_line(reading.crop));
                    }
                } catch (std::exception const& e) {
                    reading.failure = e.what();
                    if (reading.failure.empty()) {
                        reading.failure = "the recognition model failed";
                    }
                }
                bool const named = reading.failure.empty() && kind && reading.text && gives_name(*kind, *reading.text);
                lock.lock();
                progress.read[i] = true;
                while (progress.first_unread < readings.size() && progress.read[progress.first_unread]) {
                    ++progress.first_unread;
                }
                if (named) {
                    progress.first_name = std::min(progress.first_name, i);
                }
                progress.moved.notify_all();
            }
        };
        {
            // The lines start in reading order, a few at a time: no more than the other readers' lines are read
            // past the one that gives the name.
            ocr_detail::WorkerPool::Group group(m_pool);
            std::size_t const readers = std::min({ kLineReaders, m_pool.helpers() + 1, readings.size() });
            for (std::size_t r = 0; r < readers; ++r) {
                group.add(read_in_order);
            }
            group.wait();
        }
        std::size_t const first_name = progress.first_name;
        // Every line up to the first that gives the name was read, whichever thread read which and when: the
        // lines handed on are the same on every run.
        std::size_t const last = std::min(first_name, none == 0 ? 0 : none - 1);
        std::vector<std::string> result;
        for (std::size_t i = 0; i < readings.size() && i <= last; ++i) {
            if (!readings[i].failure.empty()) {
                throw std::runtime_error(readings[i].failure);
            }
            if (readings[i].text) {
                OcrLineBox const box = ocr_detail::box_of(*readings[i].line);
                ocr_read_note_line(result.size(), box, readings[i].borne_out);
                if (readings[i].no_message) {
                    ocr_read_note_no_message(box);
                }
                if (readings[i].other_name) {
                    ocr_read_note_other_name(box, std::move(*readings[i].other_name));
                }
                result.push_back(std::move(*readings[i].text));
            } else if (readings[i].name_read) {
                ocr_read_note_name_read(ocr_detail::box_of(*readings[i].line), std::move(*readings[i].name_read));
            }
        }
        return result;
    }

    // Whether a read line holds a word of the message's anchors, read with a few wrong letters or not. A name
    // stands only on the line of its anchor ("earned the achievement", "details for the creature"), never on a
    // line of "Congratulations!" alone.
    static bool holds_message_words(std::string const& text)
    {
        std::string mended = message_words::mend(text);
        std::transform(mended.begin(), mended.end(), mended.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (char const* word : { "earned", "achievement", "unlocked", "completed", "details", "creature" }) {
            if (mended.find(word) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Whether a line model's reading shows that the line holds no message: no character scored low, no more than
    // a glyph or two of the line unread, and no word near any of the messages' long words. A reading that only
    // holds none of those words may be a message line read badly ("Ceasratulatiees! You eaeed te athievea*at"),
    // which the next engine should see.
    static bool clearly_no_message(ocr_detail::DecodedLine const& read, int letters)
    {
        // The line finder counts every glyph but the marks; a reading may lack one or two of them where two glyphs
        // touch. A message line read badly lacks many.
        auto const glyphs = std::count_if(read.text.begin(), read.text.end(),
            [](char c) { return std::string_view(" .,:;'\"`").find(c) == std::string_view::npos; });
        return !read.scores.empty() && glyphs + kMissedGlyphs >= letters
            && std::all_of(read.scores.begin(), read.scores.end(), [](float s) { return s >= kClearCharacter; })
            && !message_words::may_hold_message(read.text);
    }

    // The name that one read line gives, as event_name_from_lines takes it.
    static std::optional<std::string> name_of(EventKind kind, std::string const& line)
    {
        return event_name_from_lines(kind, std::span<std::string const>(&line, 1));
    }

    static bool gives_name(EventKind kind, std::string const& line) { return name_of(kind, line).has_value(); }

    // A read line settled, and whether it may be handed on (settle_line); `agreed` as there.
    struct Settled {
        std::string text;
        bool sure = false;
        std::vector<float> scores;
    };
    static std::optional<Settled> settle(Reading const& reading, std::optional<ocr_detail::DecodedLine> decoded,
        bool agreed = false)
    {
        if (!decoded) {
            return std::nullopt;
        }
        bool const sure = ocr_detail::settle_line(*reading.line, reading.crop.letters, *decoded, agreed);
        return Settled { std::move(decoded->text), sure, std::move(decoded->scores) };
    }

    // Whether the two models read names of one length that differ only in characters that the larger model
    // scored low itself, or that the line's own capitals show to be other letters (settle_line scores those as
    // nothing).
    static bool differs_only_where_unsure(EventKind kind, Settled const& small, Settled const& large)
    {
        std::optional<std::string> const read = name_of(kind, small.text);
        std::optional<std::string> const other = name_of(kind, large.text);
        if (!read || !other || read->size() != other->size() || *read == *other
            || large.scores.size() != large.text.size()) {
            return false;
        }
        std::size_t const at = large.text.find(*other);
        if (at == std::string::npos) {
            return false;
        }
        for (std::size_t i = 0; i < read->size(); ++i) {
            if ((*read)[i] != (*other)[i] && large.scores[at + i] >= ocr_detail::kSureCharacter) {
                return false;
            }
        }
        return true;
    }

    // Whether the line model's reading gives a name that the larger model's reading does not give, but for what
    // the client's fonts leave to chance (reads_as_same_name).
    static bool contradicts(EventKind kind, std::string const& small, std::string const& large)
    {
        std::optional<std::string> const read = name_of(kind, small);
        std::optional<std::string> const other = name_of(kind, large);
        return read && !(other && ocr_detail::reads_as_same_name(*read, *other));
    }

    static bool same_name(EventKind kind, std::string const& a, std::string const& b)
    {
        std::optional<std::string> const first = name_of(kind, a);
        return first && first == name_of(kind, b);
    }

    // The text that a read line gives, settled, or nothing when it is not sure.
    static std::optional<std::string> finish(Reading const& reading, std::optional<ocr_detail::DecodedLine> decoded)
    {
        std::optional<Settled> settled = settle(reading, std::move(decoded));
        return settled && settled->sure ? std::optional(std::move(settled->text)) : std::nullopt;
    }

    // Whether a detected box lies on the text line: they share columns, and at least half the rows of the lower
    // of the two.
    static bool confirms(std::vector<cv::Rect> const& detected, text_lines::Box const& b)
    {
        return std::any_of(detected.begin(), detected.end(), [&](cv::Rect const& line) {
            int const overlap_y = std::min(line.y + line.height, b.bottom) - std::max(line.y, b.top);
            int const overlap_x = std::min(line.x + line.width, b.right) - std::max(line.x, b.left);
            return overlap_x > 0 && overlap_y * 2 >= std::min(line.height, b.height());
        });
    }

    // What the recogniser reads of a text line: the whole line, drawn clean and dark on white with its word gaps
    // widened. Detection over a busy scene often cuts a message into pieces or stops short of its end, and the
    // model, trained on print, reads the client's hard-edged glyphs on a patterned ground as other letters and
    // without the spaces between words. A line of smoothed text is read as it stands in the screenshot.
    // `reach` widens a smoothed line's crop to the right by that many of its heights.
    static LineCrop crop_of(cv::Mat const& image, text_lines::TextLine const& line, int reach = 0)
    {
        int const margin = std::max(kMinPageMargin, line.box.height() / kPageMarginShare);
        if (line.smooth) {
            int const right = std::max(margin, reach * line.box.height());
            cv::Rect const around = cv::Rect(line.box.left - margin, line.box.top - margin,
                                        line.box.width() + margin + right, line.box.height() + 2 * margin)
                & cv::Rect(0, 0, image.cols, image.rows);
            return LineCrop { image(around), kRecBlur };
        }
        text_lines::GreyPage const page = text_lines::draw_line(line, margin);
        cv::Mat const grey(page.height, page.width, CV_8UC1, const_cast<std::uint8_t*>(page.pixels.data()));
        cv::Mat rgb;
        cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
        return LineCrop { rgb, kPageBlur, line.letters };
    }

    // Reads a line with the line model first. It reads most lines of chat and the log of the client's flat glyphs
    // well enough to tell that they hold no message, at a twentieth of the larger model's cost; a line with the
    // message's words gets the larger model's reading, which the line model's reading of the same name bears out
    // (where the larger model scored some of its characters low) or puts in doubt (where it read another name,
    // and surely). Where the larger model held its name unsure for letters it scored low itself, and the line model
    // surely read the name other only in those letters, the line model's name is handed on, for the next engine to
    // hold against its own (small fixed fonts: "yile" for "Vile"). Smoothed text, which the line model reads less
    // well, always gets the larger model's reading as well, and the line model's only bears it out or puts it in
    // doubt. Where the line is not handed on, the name the line model read there, however unsure, is told to the
    // next engine, whose name on that line must be the same: a name that two recognisers read differently is worse
    // than none.
    void read_with_line_model(
        cv::Mat const& image, Reading& reading, std::optional<EventKind> kind, Deadline const& deadline) const
    {
        reading.crop = page_of(*reading.line);
        std::optional<ocr_detail::DecodedLine> decoded = read_page(reading.crop);
        bool const smooth = reading.line->smooth;
        bool const message = decoded && holds_message_words(decoded->text);
        reading.no_message = !smooth && decoded && clearly_no_message(*decoded, reading.crop.letters);
        std::optional<Settled> const small = settle(reading, std::move(decoded));
        reading.text = small && small->sure ? std::optional(small->text) : std::nullopt;
        if (!message && !smooth) {
            return;
        }
        check(deadline);
        reading.crop = crop_of(image, *reading.line);
        std::optional<ocr_detail::DecodedLine> read = read_line(reading.crop);
        std::optional<Settled> large = settle(reading, read);
        // The faint closing quote and full stop of smoothed text are often too dim to join its line, and a name
        // read without them is taken for one cut short; a name held unsure is read again with the ground beyond
        // the line's end, where they stand. A later reading counts only where it reads the same as far as the
        // first went.
        for (int const reach : kCutLineReaches) {
            if (!smooth || !large || large->sure) {
                break;
            }
            check(deadline);
            std::optional<ocr_detail::DecodedLine> again = read_line(crop_of(image, *reading.line, reach));
            std::optional<Settled> retried = settle(reading, again);
            if (retried && retried->sure && retried->text.starts_with(large->text)) {
                read = std::move(again);
                large = std::move(retried);
            }
        }
        if (large && small && kind) {
            bool const same = same_name(*kind, large->text, small->text);
            if (!large->sure && same) {
                large = settle(reading, read, true);
            } else if (large->sure && small->sure && !same && contradicts(*kind, small->text, large->text)) {
                large->sure = false;
            } else if (!large->sure && small->sure && differs_only_where_unsure(*kind, *small, *large)) {
                reading.text = small->text;
                return;
            }
            reading.borne_out = large->sure && small->sure && same;
        }
        reading.text = large && large->sure ? std::optional(large->text) : std::nullopt;
        if (!reading.text && small && kind) {
            reading.name_read = name_of(*kind, small->text);
        }
        if (reading.text && !reading.borne_out && small && small->sure && kind) {
            std::optional<std::string> other = name_of(*kind, small->text);
            if (other && other != name_of(*kind, *reading.text)) {
                reading.other_name = std::move(other);
            }
        }
    }

    // The line model's classes: the blank, then printable ASCII from the space to the tilde.
    static ocr_detail::RecognitionAlphabet line_model_alphabet()
    {
        std::vector<std::string> entries;
        for (char c = ' '; c <= '~'; ++c) {
            entries.emplace_back(1, c);
        }
        return ocr_detail::ascii_alphabet(entries);
    }

    // What the line model reads of a text line: the line as draw_line draws it, which is what the model learnt.
    // The glyphs of smoothed text are not counted one by one (their pieces break and touch), so its letters are no
    // count of what a reading must hold.
    static LineCrop page_of(text_lines::TextLine const& line)
    {
        int const margin = std::max(kMinPageMargin, line.box.height() / kPageMarginShare);
        text_lines::GreyPage const page = text_lines::draw_line(line, margin);
        cv::Mat const grey(page.height, page.width, CV_8UC1, const_cast<std::uint8_t*>(page.pixels.data()));
        return LineCrop { grey.clone(), 0, line.smooth ? -1 : line.letters };
    }

    // Recognises one drawn line in one run of the line model.
    std::optional<ocr_detail::DecodedLine> read_page(LineCrop const& page) const
    {
        int const width = std::clamp(
            static_cast<int>(std::lround(page.pixels.cols * static_cast<double>(kLineModelHeight) / page.pixels.rows)),
            8, kLineModelMaxWidth);
        cv::Mat scaled;
        cv::resize(page.pixels, scaled, cv::Size(width, kLineModelHeight), 0, 0, cv::INTER_LINEAR);
        std::vector<float> input(static_cast<std::size_t>(kLineModelHeight) * width);
        for (int y = 0; y < kLineModelHeight; ++y) {
            std::uint8_t const* row = scaled.ptr<std::uint8_t>(y);
            float* out = input.data() + static_cast<std::size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                out[x] = row[x] / 255.0f;
            }
        }
        return run_and_decode(*m_line_model, m_line_input, m_line_output, input, { 1, 1, kLineModelHeight, width },
            m_line_alphabet, "the line model");
    }

    // Runs a recognition model on one line's input of `shape` and decodes its scores; `model` names it in errors.
    static std::optional<ocr_detail::DecodedLine> run_and_decode(Ort::Session& session, std::string const& input_name,
        std::string const& output_name, std::vector<float>& input, std::array<int64_t, 4> const& shape,
        ocr_detail::RecognitionAlphabet const& alphabet, char const* model)
    {
        Ort::MemoryInfo const memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), 4);
        char const* in_names[] = { input_name.c_str() };
        char const* out_names[] = { output_name.c_str() };
        std::vector<Ort::Value> outputs
            = session.Run(Ort::RunOptions { nullptr }, in_names, &tensor, 1, out_names, 1);
        std::vector<int64_t> const out_shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
        if (out_shape.size() != 3 || out_shape[0] != 1
            || static_cast<std::size_t>(out_shape[2]) != alphabet.model_classes) {
            throw std::runtime_error(std::string(model) + " gave an output of an unexpected shape");
        }
        return ocr_detail::decode_ctc(
            outputs[0].GetTensorData<float>(), static_cast<std::size_t>(out_shape[1]), alphabet);
    }

    // Recognises one line in one run of the recognition model, scaled to the model's height.
    std::optional<ocr_detail::DecodedLine> read_line(LineCrop const& line) const
    {
        double const ratio = static_cast<double>(line.pixels.cols) / line.pixels.rows;
        int const width = std::clamp(static_cast<int>(std::ceil(kRecHeight * ratio)), 8, kRecMaxWidth);
        std::size_t const plane = static_cast<std::size_t>(kRecHeight) * width;
        std::vector<float> input(plane * 3);
        cv::Mat resized;
        cv::resize(line.pixels, resized, cv::Size(width, kRecHeight), 0, 0, cv::INTER_CUBIC);
        cv::GaussianBlur(resized, resized, cv::Size(0, 0), line.blur * kRecHeight / line.pixels.rows);
        float* b = input.data();
        float* g = b + plane;
        float* r = g + plane;
        for (int y = 0; y < kRecHeight; ++y) {
            std::uint8_t const* row = resized.ptr<std::uint8_t>(y);
            std::size_t const offset = static_cast<std::size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                // Planar BGR normalised to [-1, 1].
                b[offset + x] = row[3 * x + 2] / 127.5f - 1.0f;
                g[offset + x] = row[3 * x + 1] / 127.5f - 1.0f;
                r[offset + x] = row[3 * x] / 127.5f - 1.0f;
            }
        }
        return run_and_decode(m_recognition, m_rec_input, m_rec_output, input, { 1, 3, kRecHeight, width },
            m_alphabet, "the recognition model");
    }

    NeuralOcrOptions m_options;
    // Ort::Session::Run is safe to call from several threads at once; nothing else here changes after
    // construction.
    mutable Ort::Session m_detection;
    mutable Ort::Session m_recognition;
    mutable std::optional<Ort::Session> m_line_model;
    ocr_detail::RecognitionAlphabet m_alphabet;
    std::string m_det_input;
    std::string m_det_output;
    std::string m_rec_input;
    std::string m_rec_output;
    std::string m_line_input;
    std::string m_line_output;
    ocr_detail::RecognitionAlphabet m_line_alphabet;
    mutable ocr_detail::WorkerPool m_pool; // recognition runs side by side, each on one thread of the model runtime
};

Result<Ort::Session> load_model(std::filesystem::path const& file, int threads, char const* context)
{
    try {
        if (!std::filesystem::is_regular_file(file)) {
            return fail(ErrorCode::NotFound, std::string(context) + ": " + file.string() + " does not exist");
        }
        return Ort::Session(ort_env(), file.c_str(), session_options(threads));
    } catch (Ort::Exception const& e) {
        return fail(ErrorCode::Io, std::string(context) + ": " + e.what());
    } catch (std::exception const& e) {
        return fail(ErrorCode::Io, std::string(context) + ": " + e.what());
    }
}

Result<std::vector<std::string>> read_ocr_alphabet(std::filesystem::path const& file)
{
    std::ifstream in(file);
    if (!in) {
        return fail(ErrorCode::NotFound, file.string() + " cannot be opened");
    }
    // One entry per dictionary line, for the classes from 1 on (class 0 is the CTC blank); the model's last
    // class is the blank space.
    std::vector<std::string> alphabet;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        alphabet.push_back(line);
    }
    alphabet.emplace_back(" ");
    return alphabet;
}

} // namespace

Result<std::unique_ptr<OcrEngine>> make_neural_ocr_engine(
    std::filesystem::path const& models_dir, NeuralOcrOptions const& options)
{
    constexpr char const* kDetectionContext = "loading the text detection model";
    constexpr char const* kRecognitionContext = "loading the text recognition model";
    // Detection runs on the calling thread alone, beside the workers that read the lines it has found so far:
    // its regions are small, and more threads made it no faster. The recognition model runs on one thread a
    // line; the engine reads lines side by side instead.
    Result<Ort::Session> detection = load_model(models_dir / "text-detection.onnx", 1, kDetectionContext);
    if (!detection) {
        return tl::unexpected(detection.error());
    }
    Result<Ort::Session> recognition
        = load_model(models_dir / "text-recognition.onnx", 1, kRecognitionContext);
    if (!recognition) {
        return tl::unexpected(recognition.error());
    }
    std::optional<Ort::Session> line_model;
    if (std::filesystem::exists(models_dir / "line-recognition.onnx")) {
        Result<Ort::Session> loaded = load_model(models_dir / "line-recognition.onnx", 1, kRecognitionContext);
        if (!loaded) {
            return tl::unexpected(loaded.error());
        }
        line_model = std::move(*loaded);
    }
    Result<std::vector<std::string>> alphabet = read_ocr_alphabet(models_dir / "ppocr_keys_v1.txt");
    if (!alphabet) {
        return fail(alphabet.error().code, std::string(kRecognitionContext) + ": " + alphabet.error().message);
    }
    try {
        // A dictionary that does not belong to the model would give wrong characters silently.
        auto const info = recognition->GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo();
        std::vector<int64_t> const shape = info.GetShape();
        ocr_detail::RecognitionAlphabet ascii = ocr_detail::ascii_alphabet(*alphabet);
        if (shape.size() == 3 && shape[2] > 0 && static_cast<std::size_t>(shape[2]) != ascii.model_classes) {
            return fail(ErrorCode::Invalid,
                "the recognition model has " + std::to_string(shape[2]) + " classes but the dictionary gives "
                    + std::to_string(ascii.model_classes));
        }
        return std::unique_ptr<OcrEngine>(std::make_unique<NeuralOcrEngine>(
            std::move(*detection), std::move(*recognition), std::move(ascii), std::move(line_model), options));
    } catch (Ort::Exception const& e) {
        return fail(ErrorCode::Internal, e.what());
    } catch (std::system_error const& e) {
        // The process has no room for more threads, or for their stacks.
        return fail(ErrorCode::Internal, std::string("cannot start the recognition workers: ") + e.what());
    } catch (std::exception const& e) {
        return fail(ErrorCode::Internal, e.what());
    }
}

} // namespace herald::core
