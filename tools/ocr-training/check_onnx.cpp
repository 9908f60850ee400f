// Runs the exported line recogniser in ONNX Runtime on the pages that export.py wrote, scaling each page with
// OpenCV as the engine does, and compares the probabilities with PyTorch's; then times a read on one thread.
//
//   g++ -std=c++20 -O2 check_onnx.cpp -I../../third_party/downloads/onnxruntime/include -I/usr/include/opencv4 \
//       -L../../third_party/downloads/onnxruntime/lib -lonnxruntime -lopencv_imgproc -lopencv_core \
//       -Wl,-rpath,$PWD/../../third_party/downloads/onnxruntime/lib -o work/check_onnx
//   work/check_onnx ../../core/models/line-recognition.onnx work/vectors.bin

#include <onnxruntime_cxx_api.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Replays the pages of a vector file through the ONNX model and measures how far its probabilities
// lie from those PyTorch gave. Each page runs twice: once from the pixels PyTorch read, which
// tests the model alone, and once scaled here by OpenCV, which adds the scaling step. The file is
// read strictly in sequence, so the reads must keep the writer's order. A differing width or step
// count ends the run with 1; differences in value or text are only printed. Timing on made-up
// pages follows.
constexpr int kHeight = 32;
// Class 0 is the blank, and classes 1 to 95 stand for the characters 0x20 to 0x7E; decode() relies
// on this order.
constexpr int kClasses = 96;

// Takes four bytes in the machine's own byte order, so the writer must use the same.
std::int32_t read_i32(std::ifstream& in)
{
    std::int32_t v = 0;
    in.read(reinterpret_cast<char*>(&v), sizeof v);
    return v;
}

// The page scaled to the model's height, keeping its aspect, as floats in [0, 1].
std::vector<float> preprocess(cv::Mat const& page, int& width)
{
    // A page 200 wide and 20 high becomes 200 * 32 / 20 = 320 wide. The cast keeps the division
    // from being cut to a whole number, and very narrow pages are widened to 8.
    width = std::max(8, static_cast<int>(std::lround(page.cols * static_cast<double>(kHeight) / page.rows)));
    cv::Mat scaled;
    cv::resize(page, scaled, cv::Size(width, kHeight), 0, 0, cv::INTER_LINEAR);
    std::vector<float> input(static_cast<std::size_t>(kHeight) * width);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < width; ++x) {
            input[static_cast<std::size_t>(y) * width + x] = scaled.at<std::uint8_t>(y, x) / 255.0f;
        }
    }
    return input;
}

// Greedy CTC decoding: takes the likeliest class of each step, merges repeats and drops blanks.
// The classes 34, 34, 0, 34 give "AA", since 0x1F + 34 is "A" and the blank separates the two
// letters.
std::string decode(float const* p, int steps)
{
    std::string out;
    int prev = 0;
    for (int t = 0; t < steps; ++t) {
        int const k = static_cast<int>(std::max_element(p + t * kClasses, p + (t + 1) * kClasses) - (p + t * kClasses));
        if (k != 0 && k != prev) {
            out.push_back(static_cast<char>(0x1F + k));
        }
        // Blanks are remembered too; otherwise a doubled letter would shrink to one.
        prev = k;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODEL VECTORS\n", argv[0]);
        return 2;
    }
    Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "check");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    options.SetInterOpNumThreads(1);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    Ort::Session session(env, argv[1], options);
    Ort::MemoryInfo mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    char const* in_names[] = { "image" };
    char const* out_names[] = { "probs" };

    auto run = [&](std::vector<float>& input, int width) {
        std::int64_t const shape[4] = { 1, 1, kHeight, width };
        // The tensor uses the caller's buffer without copying it, so the vector must stay alive
        // and unchanged until Run returns.
        Ort::Value tensor = Ort::Value::CreateTensor<float>(mem, input.data(), input.size(), shape, 4);
        return session.Run(Ort::RunOptions { nullptr }, in_names, &tensor, 1, out_names, 1);
    };

    std::ifstream in(argv[2], std::ios::binary);
    int const n = read_i32(in);
    double worst = 0;
    double worst_model = 0;
    int same_text = 0;
    for (int i = 0; i < n; ++i) {
        // Each record holds height, width, scaled width, page bytes, scaled bytes, step count,
        // probabilities, label length and label.
        int const h = read_i32(in);
        int const w = read_i32(in);
        int const want_width = read_i32(in);
        cv::Mat page(h, w, CV_8UC1);
        // A newly allocated Mat has no gaps between its rows, so one read can fill the whole page.
        in.read(reinterpret_cast<char*>(page.data), static_cast<std::streamsize>(h) * w);
        std::vector<std::uint8_t> scaled(static_cast<std::size_t>(kHeight) * want_width);
        in.read(reinterpret_cast<char*>(scaled.data()), static_cast<std::streamsize>(scaled.size()));
        int const steps = read_i32(in);
        std::vector<float> want(static_cast<std::size_t>(steps) * kClasses);
        in.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size() * sizeof(float)));
        std::string label(static_cast<std::size_t>(read_i32(in)), '\0');
        in.read(label.data(), static_cast<std::streamsize>(label.size()));

        // The model alone: the very input PyTorch read.
        std::vector<float> same(scaled.size());
        std::transform(scaled.begin(), scaled.end(), same.begin(), [](std::uint8_t v) { return v / 255.0f; });
        auto same_out = run(same, want_width);
        // Points into memory that same_out owns, so it is valid only as long as same_out is.
        float const* same_got = same_out[0].GetTensorData<float>();
        double model_diff = 0;
        for (std::size_t k = 0; k < want.size(); ++k) {
            model_diff = std::max(model_diff, static_cast<double>(std::fabs(same_got[k] - want[k])));
        }
        worst_model = std::max(worst_model, model_diff);

        // The whole road: the page scaled by OpenCV.
        int width = 0;
        std::vector<float> input = preprocess(page, width);
        auto out = run(input, width);
        auto info = out[0].GetTensorTypeAndShapeInfo();
        auto dims = info.GetShape();
        float const* got = out[0].GetTensorData<float>();
        double diff = 0;
        // Checked before the comparison, because values at the same index belong together only
        // when both outputs have the same number of steps.
        if (width != want_width || dims[1] != steps) {
            std::printf("line %d: width %d steps %lld, PyTorch had %d and %d\n", i, width,
                static_cast<long long>(dims[1]), want_width, steps);
            return 1;
        }
        for (std::size_t k = 0; k < want.size(); ++k) {
            diff = std::max(diff, static_cast<double>(std::fabs(got[k] - want[k])));
        }
        worst = std::max(worst, diff);
        std::string const text = decode(got, steps);
        // Counts agreement with PyTorch's text, not with the label; a line both read wrongly the
        // same way still counts. The label decides "right" or "WRONG" below.
        same_text += text == decode(want.data(), steps);
        std::printf("line %2d  %4dx%-2d -> %4d  same input: max |diff| %.1e; OpenCV-scaled: %.1e  %s  \"%s\"\n", i,
            w, h, width, model_diff, diff, text == label ? "right" : "WRONG", text.c_str());
    }
    std::printf("worst difference on the same input %.2e, with OpenCV's scaling %.2e; %d of %d lines decode as in "
                "PyTorch with OpenCV's scaling\n", worst_model, worst, same_text, n);

    for (int width : { 128, 300, 600, 1000 }) {
        std::vector<float> input(static_cast<std::size_t>(kHeight) * width, 1.0f);
        // Darkens every seventh value of a white page, so the input is not uniform.
        for (std::size_t k = 0; k < input.size(); k += 7) {
            input[k] = 0.2f;
        }
        // An untimed run first, so that one-time work for a new width stays out of the figures.
        run(input, width);
        std::vector<double> times;
        for (int r = 0; r < 30; ++r) {
            auto const t0 = std::chrono::steady_clock::now();
            run(input, width);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        // Sorting puts the fastest first and the slowest last. The median printed is element 15 of
        // 30, the upper of the two middle values.
        std::sort(times.begin(), times.end());
        std::printf("width %4d: median %.2f ms, fastest %.2f ms, slowest %.2f ms (30 runs, one thread)\n", width,
            times[times.size() / 2], times.front(), times.back());
    }
    return 0;
}
