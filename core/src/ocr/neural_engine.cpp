// The built-in neural engine: PP-OCRv4 text detection and recognition on ONNX Runtime, with the pre- and
// post-processing of our own (differentiable-binarisation boxes, line merging, line crops, CTC decoding).

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <onnxruntime_cxx_api.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "herald/core/ocr.hpp"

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

// Settings of the detection and recognition stages, measured on game screenshots of 1280x720 and 1920x1080.
constexpr float kBinaryThreshold = 0.3f; // probability above which a pixel belongs to text
constexpr float kBoxScoreThreshold = 0.6f; // mean probability inside a box for it to count
constexpr float kUnclipRatio = 2.0f; // how far the shrunk text kernel is grown back
constexpr int kMinBoxSide = 3; // kernels thinner than this are noise
constexpr int kMaxCandidates = 1000;
constexpr int kRecHeight = 48; // the recognition model's input height
constexpr int kRecMaxWidth = 48 * 50; // longer lines are squeezed; no game message is that long
constexpr std::size_t kRecBatch = 3; // lines per recognition run; larger batches pad more and need more memory
constexpr int kBandOverlap = 64; // rows shared by neighbouring detection bands; more than any line is tall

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
    // sum of both. The arena grows by exactly what is asked instead of doubling, which keeps it close to that
    // working set, and it keeps what it has, which spares the page faults of returning big buffers to the
    // system after every layer.
    //
    // This ONNX Runtime build reports usage to its maker: creating the environment writes a device identifier
    // into the user's cache folder, and events are uploaded from then on. The program talks to no one but the
    // Emberlane service, so telemetry is off before the environment exists (turning it off afterwards leaves
    // the identifier written). The program's launcher sets the variable before any thread runs; setting it
    // here covers every other process that builds the engine and changes nothing where it is set already.
    static Ort::Env* const env = [] {
        if (char const* off = std::getenv("ORT_DISABLE_TELEMETRY"); !off || std::string_view(off) != "1")
            ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
        auto* created = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "emberlane-herald-ocr");
        Ort::MemoryInfo const memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        Ort::ArenaCfg const arena(0, 1, -1, -1);
        created->CreateAndRegisterAllocator(memory, arena);
        return created;
    }();
    return *env;
}

struct Box {
    cv::Rect rect; // axis-aligned, in image coordinates, after growing the kernel back
};

// Grows a buffer to at least `size` elements and never shrinks it, so that a buffer reused between calls keeps
// the pages it has already touched.
template<typename T> T* reserve_at_least(std::vector<T>& buffer, std::size_t size)
{
    if (buffer.size() < size) {
        buffer.resize(size);
    }
    return buffer.data();
}

// The buffers of one recognition worker: the batch's input tensor and one line resized to the model's height.
struct LineBuffers {
    std::vector<float> input;
    std::vector<std::uint8_t> resized;
    cv::Mat converted; // a grey or RGBA line turned into RGB
};

// The large buffers of one call, kept between calls. Fresh multi-megabyte blocks come straight from the system,
// and touching their pages for the first time costs more than a detection band's pre-processing does; a
// screenshot of the same size as the last one reuses every page.
struct Workspace {
    std::vector<float> detection_input;
    std::vector<float> probability;
    cv::Mat bitmap;
    std::vector<LineBuffers> lines; // one per recognition worker
};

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
    NeuralOcrEngine(Ort::Session detection, Ort::Session recognition, std::vector<std::string> alphabet,
        NeuralOcrOptions const& options)
        : m_options(options)
        , m_rec_workers(resolved_threads(options))
        , m_detection(std::move(detection))
        , m_recognition(std::move(recognition))
        , m_alphabet(std::move(alphabet))
        , m_det_input(first_input_name(m_detection))
        , m_det_output(first_output_name(m_detection))
        , m_rec_input(first_input_name(m_recognition))
        , m_rec_output(first_output_name(m_recognition))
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
        try {
            // The pixels are only read; the Mat merely views them.
            cv::Mat const view(static_cast<int>(image.height), static_cast<int>(image.width),
                CV_8UC(static_cast<int>(channels)), const_cast<std::uint8_t*>(image.pixels.data()));
            WorkspaceLease const lease(*this);
            std::vector<Box> const boxes = detect(view, lease.workspace());
            std::vector<cv::Rect> const lines = merge_lines(boxes);
            return read_lines(view, lines, lease.workspace());
        } catch (Ort::Exception const& e) {
            return fail(ErrorCode::Internal, std::string("model runtime: ") + e.what());
        } catch (cv::Exception const& e) {
            return fail(ErrorCode::Internal, std::string("image processing: ") + e.what());
        } catch (std::exception const& e) {
            return fail(ErrorCode::Internal, e.what());
        }
    }

private:
    // Takes a workspace from the engine's pool for one call, or makes one when every workspace is in use by
    // other threads, and hands it back afterwards. The pool holds as many as calls ever ran at once.
    class WorkspaceLease {
    public:
        explicit WorkspaceLease(NeuralOcrEngine const& engine)
            : m_engine(engine)
        {
            std::lock_guard lock(engine.m_pool_mutex);
            if (!engine.m_pool.empty()) {
                m_workspace = std::move(engine.m_pool.back());
                engine.m_pool.pop_back();
            }
            if (!m_workspace) {
                m_workspace = std::make_unique<Workspace>();
            }
        }
        ~WorkspaceLease()
        {
            std::lock_guard lock(m_engine.m_pool_mutex);
            m_engine.m_pool.push_back(std::move(m_workspace));
        }
        WorkspaceLease(WorkspaceLease const&) = delete;
        WorkspaceLease& operator=(WorkspaceLease const&) = delete;
        Workspace& workspace() const { return *m_workspace; }

    private:
        NeuralOcrEngine const& m_engine;
        std::unique_ptr<Workspace> m_workspace;
    };

    // The whole screenshot at its own resolution, padded up to multiples of 32 (the model's stride), so that
    // small interface text keeps every pixel it has. Tall screenshots run as overlapping bands of full width:
    // the model's working memory grows with its input, and a band of a few hundred rows keeps it bounded while
    // the overlap, wider than any line of text, lets each line lie whole inside one band.
    std::vector<Box> detect(cv::Mat const& image, Workspace& workspace) const
    {
        int const height = image.rows;
        int const width = image.cols;
        int const padded_h = (height + 31) / 32 * 32;
        int const padded_w = (width + 31) / 32 * 32;
        int bands = 1;
        int band_rows = padded_h;
        if (m_options.detection_band_rows > 0 && padded_h > m_options.detection_band_rows) {
            int const limit = std::max(m_options.detection_band_rows, 2 * kBandOverlap) / 32 * 32;
            bands = (padded_h - kBandOverlap + (limit - kBandOverlap) - 1) / (limit - kBandOverlap);
            band_rows = ((padded_h + (bands - 1) * kBandOverlap + bands - 1) / bands + 31) / 32 * 32;
        }

        // The probability of text for every pixel; where bands overlap the higher value counts.
        std::size_t const full = static_cast<std::size_t>(padded_h) * padded_w;
        cv::Mat probability_full(padded_h, padded_w, CV_32FC1, reserve_at_least(workspace.probability, full));
        probability_full = cv::Scalar(0);
        std::size_t const plane = static_cast<std::size_t>(band_rows) * padded_w;
        float* const input = reserve_at_least(workspace.detection_input, plane * 3);
        int const channels = image.channels();
        float scale[3];
        float offset[3];
        for (int c = 0; c < 3; ++c) {
            scale[c] = 1.0f / (255.0f * kDetStd[c]);
            offset[c] = -kDetMean[c] / kDetStd[c];
        }
        for (int band = 0; band < bands; ++band) {
            int const top = bands == 1 ? 0 : band * (padded_h - band_rows) / (bands - 1);
            // Planar BGR, normalised; the padding is zero in the normalised space.
            std::fill(input, input + plane * 3, 0.0f);
            int const rows = std::min(band_rows, height - top);
            for (int y = 0; y < rows; ++y) {
                std::uint8_t const* row = image.ptr<std::uint8_t>(top + y);
                float* b = input + static_cast<std::size_t>(y) * padded_w;
                float* g = b + plane;
                float* r = g + plane;
                for (int x = 0; x < width; ++x) {
                    std::uint8_t const* p = row + static_cast<std::ptrdiff_t>(x) * channels;
                    std::uint8_t const red = p[0];
                    std::uint8_t const green = channels >= 3 ? p[1] : p[0];
                    std::uint8_t const blue = channels >= 3 ? p[2] : p[0];
                    b[x] = blue * scale[0] + offset[0];
                    g[x] = green * scale[1] + offset[1];
                    r[x] = red * scale[2] + offset[2];
                }
            }

            std::array<int64_t, 4> const shape { 1, 3, band_rows, padded_w };
            Ort::MemoryInfo const memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
            Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input, plane * 3, shape.data(), 4);
            char const* in_names[] = { m_det_input.c_str() };
            char const* out_names[] = { m_det_output.c_str() };
            std::vector<Ort::Value> outputs
                = m_detection.Run(Ort::RunOptions { nullptr }, in_names, &tensor, 1, out_names, 1);
            std::vector<int64_t> const out_shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
            if (out_shape.size() != 4 || out_shape[2] != band_rows || out_shape[3] != padded_w) {
                throw std::runtime_error("the detection model gave a map of an unexpected shape");
            }
            cv::Mat const map(band_rows, padded_w, CV_32FC1, outputs[0].GetTensorMutableData<float>());
            cv::Mat target = probability_full(cv::Rect(0, top, padded_w, band_rows));
            cv::max(target, map, target);
        }
        cv::Mat const probability = probability_full(cv::Rect(0, 0, width, height));
        cv::Mat& bitmap = workspace.bitmap;
        cv::compare(probability, kBinaryThreshold, bitmap, cv::CMP_GT);

        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        std::vector<Box> boxes;
        int const count = std::min(static_cast<int>(contours.size()), kMaxCandidates);
        for (int i = 0; i < count; ++i) {
            cv::RotatedRect const kernel = cv::minAreaRect(contours[static_cast<std::size_t>(i)]);
            if (std::min(kernel.size.width, kernel.size.height) < kMinBoxSide) {
                continue;
            }
            if (box_score(probability, kernel) < kBoxScoreThreshold) {
                continue;
            }
            // Grow the kernel by the distance that the model shrank it by: area * ratio / perimeter.
            float const w = kernel.size.width;
            float const h = kernel.size.height;
            float const distance = w * h * kUnclipRatio / (2.0f * (w + h));
            cv::RotatedRect const grown(kernel.center, cv::Size2f(w + 2 * distance, h + 2 * distance), kernel.angle);
            if (std::min(grown.size.width, grown.size.height) < kMinBoxSide + 2) {
                continue;
            }
            cv::Rect const rect = grown.boundingRect() & cv::Rect(0, 0, width, height);
            if (rect.width > 0 && rect.height > 0) {
                boxes.push_back(Box { rect });
            }
        }
        return boxes;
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

    // The detector often splits a sentence at wide gaps or punctuation; pieces that share a baseline band and
    // stand close together are one line, so the recogniser sees the anchor and the name together.
    static std::vector<cv::Rect> merge_lines(std::vector<Box> const& boxes)
    {
        std::vector<cv::Rect> lines;
        lines.reserve(boxes.size());
        for (Box const& box : boxes) {
            lines.push_back(box.rect);
        }
        auto same_line = [](cv::Rect const& a, cv::Rect const& b) {
            int const overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
            int const smaller = std::min(a.height, b.height);
            int const larger = std::max(a.height, b.height);
            if (overlap < smaller * 6 / 10 || larger > smaller * 2) {
                return false;
            }
            int const gap = std::max(a.x, b.x) - std::min(a.x + a.width, b.x + b.width);
            return gap <= larger;
        };
        bool merged = true;
        while (merged) {
            merged = false;
            for (std::size_t i = 0; i < lines.size() && !merged; ++i) {
                for (std::size_t j = i + 1; j < lines.size(); ++j) {
                    if (same_line(lines[i], lines[j])) {
                        lines[i] |= lines[j];
                        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(j));
                        merged = true;
                        break;
                    }
                }
            }
        }
        // Reading order: top to bottom, and left to right among lines whose centres are level.
        std::sort(lines.begin(), lines.end(), [](cv::Rect const& a, cv::Rect const& b) {
            int const ca = a.y + a.height / 2;
            int const cb = b.y + b.height / 2;
            if (std::abs(ca - cb) * 2 < std::min(a.height, b.height)) {
                return a.x < b.x;
            }
            return ca < cb;
        });
        return lines;
    }

    // Lines are read in batches of similar width by a few workers of this call, each running the recognition
    // model on one thread: the model's many small layers keep one thread busy far better than they split
    // across several, so independent batches side by side finish sooner than one batch at a time.
    std::vector<std::string> read_lines(
        cv::Mat const& image, std::vector<cv::Rect> const& lines, Workspace& workspace) const
    {
        std::vector<int> widths(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            double const ratio = static_cast<double>(lines[i].width) / lines[i].height;
            widths[i] = std::clamp(static_cast<int>(std::ceil(kRecHeight * ratio)), 8, kRecMaxWidth);
        }
        // Batches of lines of similar width waste little on padding.
        std::vector<std::size_t> order(lines.size());
        std::iota(order.begin(), order.end(), std::size_t { 0 });
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return widths[a] < widths[b]; });

        std::vector<std::optional<std::string>> texts(lines.size());
        std::size_t const batches = (order.size() + kRecBatch - 1) / kRecBatch;
        std::size_t const workers = std::min<std::size_t>(static_cast<std::size_t>(m_rec_workers), batches);
        if (workspace.lines.size() < workers) {
            workspace.lines.resize(workers);
        }
        std::atomic<std::size_t> next { 0 };
        std::mutex failure_mutex;
        std::string failure;
        // Workers take the widest batches first, so that the last one to start is short.
        auto work = [&](LineBuffers& buffers) noexcept {
            try {
                for (std::size_t b; (b = next.fetch_add(1)) < batches;) {
                    std::size_t const start = (batches - 1 - b) * kRecBatch;
                    read_batch(image, lines, widths, order, start, std::min(kRecBatch, order.size() - start), texts,
                        buffers);
                }
            } catch (std::exception const& e) {
                std::lock_guard lock(failure_mutex);
                if (failure.empty()) {
                    failure = e.what();
                }
                next = batches;
            }
        };
        if (workers <= 1) {
            if (workers == 1) {
                work(workspace.lines[0]);
            }
        } else {
            std::vector<std::thread> threads;
            threads.reserve(workers - 1);
            for (std::size_t i = 1; i < workers; ++i) {
                threads.emplace_back(work, std::ref(workspace.lines[i]));
            }
            work(workspace.lines[0]);
            for (std::thread& thread : threads) {
                thread.join();
            }
        }
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }

        std::vector<std::string> result;
        for (std::optional<std::string>& text : texts) {
            if (text) {
                result.push_back(std::move(*text));
            }
        }
        return result;
    }

    // Recognises the lines order[start .. start + count) in one run of the recognition model.
    void read_batch(cv::Mat const& image, std::vector<cv::Rect> const& lines, std::vector<int> const& widths,
        std::vector<std::size_t> const& order, std::size_t start, std::size_t count,
        std::vector<std::optional<std::string>>& texts, LineBuffers& buffers) const
    {
        int const batch_width = widths[order[start + count - 1]];
        std::size_t const plane = static_cast<std::size_t>(kRecHeight) * batch_width;
        std::size_t const size = plane * 3 * count;
        float* const input = reserve_at_least(buffers.input, size);
        // The padding to the batch's width must be 0, whatever an earlier batch left there.
        std::fill(input, input + size, 0.0f);
        std::uint8_t* const pixels = reserve_at_least(buffers.resized, plane * 3);
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t const index = order[start + k];
            cv::Mat const region = image(lines[index]);
            cv::Mat crop = region;
            if (region.channels() == 1) {
                cv::cvtColor(region, buffers.converted, cv::COLOR_GRAY2RGB);
                crop = buffers.converted;
            } else if (region.channels() == 4) {
                cv::cvtColor(region, buffers.converted, cv::COLOR_RGBA2RGB);
                crop = buffers.converted;
            }
            // The destination has the size asked for, so the resize writes into the worker's buffer.
            cv::Mat resized(kRecHeight, widths[index], CV_8UC3, pixels);
            cv::resize(crop, resized, resized.size(), 0, 0, cv::INTER_CUBIC);
            float* b = input + k * plane * 3;
            float* g = b + plane;
            float* r = g + plane;
            for (int y = 0; y < kRecHeight; ++y) {
                std::uint8_t const* row = resized.ptr<std::uint8_t>(y);
                std::size_t const offset = static_cast<std::size_t>(y) * batch_width;
                for (int x = 0; x < resized.cols; ++x) {
                    // Normalised to [-1, 1]; the padding to the batch's width stays 0.
                    r[offset + x] = row[3 * x] / 127.5f - 1.0f;
                    g[offset + x] = row[3 * x + 1] / 127.5f - 1.0f;
                    b[offset + x] = row[3 * x + 2] / 127.5f - 1.0f;
                }
            }
        }
        std::array<int64_t, 4> const shape { static_cast<int64_t>(count), 3, kRecHeight, batch_width };
        Ort::MemoryInfo const memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input, size, shape.data(), 4);
        char const* in_names[] = { m_rec_input.c_str() };
        char const* out_names[] = { m_rec_output.c_str() };
        std::vector<Ort::Value> outputs
            = m_recognition.Run(Ort::RunOptions { nullptr }, in_names, &tensor, 1, out_names, 1);
        std::vector<int64_t> const out_shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
        if (out_shape.size() != 3 || out_shape[0] != static_cast<int64_t>(count)) {
            throw std::runtime_error("the recognition model gave an output of an unexpected shape");
        }
        std::size_t const steps = static_cast<std::size_t>(out_shape[1]);
        std::size_t const classes = static_cast<std::size_t>(out_shape[2]);
        float const* scores = outputs[0].GetTensorData<float>();
        // Each batch writes only the entries of its own lines.
        for (std::size_t k = 0; k < count; ++k) {
            texts[order[start + k]] = decode_ctc(scores + k * steps * classes, steps, classes);
        }
    }

    // Greedy CTC decoding: the best class at each step, repeats collapsed, the blank (class 0) dropped. A line
    // that yields no character gives nothing.
    std::optional<std::string> decode_ctc(float const* scores, std::size_t steps, std::size_t classes) const
    {
        std::string text;
        std::size_t previous = 0;
        bool any = false;
        for (std::size_t t = 0; t < steps; ++t) {
            float const* step = scores + t * classes;
            std::size_t const best = static_cast<std::size_t>(std::max_element(step, step + classes) - step);
            if (best != 0 && best != previous && best < m_alphabet.size()) {
                text += m_alphabet[best];
                any = true;
            }
            previous = best;
        }
        if (!any) {
            return std::nullopt;
        }
        return text;
    }

    NeuralOcrOptions m_options;
    int m_rec_workers; // recognition batches run side by side, each on one thread of the model runtime
    // Ort::Session::Run is safe to call from several threads at once; nothing else here changes after
    // construction.
    mutable Ort::Session m_detection;
    mutable Ort::Session m_recognition;
    std::vector<std::string> m_alphabet; // index 0 is the CTC blank
    std::string m_det_input;
    std::string m_det_output;
    std::string m_rec_input;
    std::string m_rec_output;
    mutable std::mutex m_pool_mutex;
    mutable std::vector<std::unique_ptr<Workspace>> m_pool; // workspaces not in use by a call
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
    // Class 0 is the CTC blank; then one class per dictionary line; the model's last class is the blank space.
    std::vector<std::string> alphabet { std::string() };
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
    Result<Ort::Session> detection
        = load_model(models_dir / "text-detection.onnx", resolved_threads(options), kDetectionContext);
    if (!detection) {
        return tl::unexpected(detection.error());
    }
    // The recognition model runs single-threaded per batch; the engine runs batches side by side instead.
    Result<Ort::Session> recognition = load_model(models_dir / "text-recognition.onnx", 1, kRecognitionContext);
    if (!recognition) {
        return tl::unexpected(recognition.error());
    }
    Result<std::vector<std::string>> alphabet = read_ocr_alphabet(models_dir / "ppocr_keys_v1.txt");
    if (!alphabet) {
        return fail(alphabet.error().code, std::string(kRecognitionContext) + ": " + alphabet.error().message);
    }
    try {
        // A dictionary that does not belong to the model would give wrong characters silently.
        auto const info = recognition->GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo();
        std::vector<int64_t> const shape = info.GetShape();
        if (shape.size() == 3 && shape[2] > 0 && static_cast<std::size_t>(shape[2]) != alphabet->size()) {
            return fail(ErrorCode::Invalid,
                "the recognition model has " + std::to_string(shape[2]) + " classes but the dictionary gives "
                    + std::to_string(alphabet->size()));
        }
        return std::unique_ptr<OcrEngine>(
            std::make_unique<NeuralOcrEngine>(
            std::move(*detection), std::move(*recognition), std::move(*alphabet), options));
    } catch (Ort::Exception const& e) {
        return fail(ErrorCode::Internal, e.what());
    }
}

} // namespace herald::core
