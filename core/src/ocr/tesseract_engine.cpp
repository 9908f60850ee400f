// The platform engine on Linux: Tesseract 5 with its English data. Like the platform engine of the Windows build
// it works from the file: it reads and decodes the screenshot again itself and ignores the decoded image.
//
// Tesseract reads poorly what the game's client draws: small bitmap fonts in flat colours with a dark outline or
// shadow, over a busy pixel-art scene. Given the whole scene it reads hundreds of "lines" of noise, slowly, and
// breaks the messages into pieces. So the engine finds the text lines itself (text_lines.hpp), draws each one
// clean, dark on white and scaled up, and has Tesseract read it as a single line.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <malloc.h>
#include <omp.h>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "herald/core/ocr.hpp"
#include "ocr/line_settling.hpp"
#include "ocr/neural_lines.hpp"
#include "ocr/tesseract_text.hpp"
#include "ocr/text_lines.hpp"

namespace herald::core {

namespace {

constexpr char const* kOverdue = "the read went past its deadline";

// Tesseract reads letters of 30 pixels and more best; the client's lines are 10 to 16 pixels tall. Each line is
// scaled by the whole factor that brings it nearest this height: at 32 it read 1 name less of 107 and at 48 one
// less as well, while every step up costs time in Tesseract's own analysis of the larger image.
constexpr int kLineHeight = 40;

// Making a recogniser has Leptonica set libtiff's process-wide warning and error handlers while it loads
// Tesseract's bitmap fonts, and put the old ones back after; two made at once race on them (the pipeline and the
// backfill import read at the same time). Recognisers are made and ended one at a time.
std::mutex& instances_mutex()
{
    static std::mutex mutex;
    return mutex;
}

struct TessDeleter {
    void operator()(tesseract::TessBaseAPI* api) const
    {
        std::lock_guard const lock(instances_mutex());
        api->End();
        delete api;
    }
};
using TessPtr = std::unique_ptr<tesseract::TessBaseAPI, TessDeleter>;

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};

// An English recogniser for single lines, or nothing when Tesseract or its English data is missing.
TessPtr make_instance()
{
    TessPtr api;
    {
        std::lock_guard const lock(instances_mutex());
        auto* made = new tesseract::TessBaseAPI();
        // The default data path is the one Debian's tesseract-ocr-eng installs into (or TESSDATA_PREFIX).
        if (made->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
            made->End();
            delete made;
            return nullptr;
        }
        api.reset(made);
    }
    api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    api->SetVariable("debug_file", "/dev/null");
    api->SetVariable("tessedit_do_invert", "0");
    return api;
}

// The screenshot's pixels as RGB bytes, or nothing when leptonica cannot give them in colour.
std::optional<std::vector<std::uint8_t>> rgb_pixels(PIX* original, int& width, int& height)
{
    PixPtr const colour(pixConvertTo32(original));
    if (!colour) {
        return std::nullopt;
    }
    width = pixGetWidth(colour.get());
    height = pixGetHeight(colour.get());
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    l_uint32 const* data = pixGetData(colour.get());
    int const wpl = pixGetWpl(colour.get());
    for (int y = 0; y < height; ++y) {
        l_uint32 const* row = data + static_cast<std::ptrdiff_t>(y) * wpl;
        std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
        for (int x = 0; x < width; ++x) {
            l_int32 r = 0;
            l_int32 g = 0;
            l_int32 b = 0;
            extractRGBValues(row[x], &r, &g, &b);
            out[3 * x] = static_cast<std::uint8_t>(r);
            out[3 * x + 1] = static_cast<std::uint8_t>(g);
            out[3 * x + 2] = static_cast<std::uint8_t>(b);
        }
    }
    return rgb;
}

// One found line as Tesseract reads best: drawn dark on white with a margin of half its height and its word gaps
// widened (text_lines::draw_line), then scaled up.
PixPtr line_page(text_lines::TextLine const& line)
{
    int const h = line.box.height();
    text_lines::GreyPage const page = text_lines::draw_line(line, std::max(4, h / 2));
    if (page.width <= 0 || page.height <= 0) {
        return nullptr;
    }
    PixPtr pix(pixCreate(page.width, page.height, 8));
    if (!pix) {
        return nullptr;
    }
    l_uint32* data = pixGetData(pix.get());
    int const wpl = pixGetWpl(pix.get());
    for (int y = 0; y < page.height; ++y) {
        l_uint32* row = data + static_cast<std::ptrdiff_t>(y) * wpl;
        std::uint8_t const* from
            = page.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(page.width);
        for (int x = 0; x < page.width; ++x) {
            SET_DATA_BYTE(row, x, from[x]);
        }
    }

    // Each pixel of the bitmap font becomes a square block, so that strokes keep their shape, and a box blur of
    // half a block rounds the blocks' corners into the soft strokes that Tesseract's model was trained on.
    int const scale = std::clamp((kLineHeight + h / 2) / std::max(h, 1), 1, 8);
    PixPtr scaled(pixExpandReplicate(pix.get(), scale));
    int const blur = scale / 2;
    if (scaled && blur > 0) {
        scaled.reset(pixBlockconvGray(scaled.get(), nullptr, blur, blur));
    }
    return scaled;
}

// The line Tesseract read, with each character's confidence as a share (Tesseract gives 0 to 100 per symbol): the
// symbols in order, a blank between words. A symbol of several bytes gives each of them its confidence.
ocr_detail::DecodedLine read_symbols(tesseract::TessBaseAPI& api)
{
    ocr_detail::DecodedLine line;
    std::unique_ptr<tesseract::ResultIterator> const it(api.GetIterator());
    if (!it || it->Empty(tesseract::RIL_SYMBOL)) {
        return line;
    }
    do {
        std::unique_ptr<char[], TextDeleter> const symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
        if (!symbol || symbol[0] == '\0') {
            continue;
        }
        if (!line.text.empty() && it->IsAtBeginningOf(tesseract::RIL_WORD)) {
            line.text.push_back(' ');
            line.scores.push_back(1.0f);
        }
        float const confidence = std::clamp(it->Confidence(tesseract::RIL_SYMBOL) / 100.0f, 0.0f, 1.0f);
        for (char const* c = symbol.get(); *c != '\0'; ++c) {
            line.text.push_back(*c);
            line.scores.push_back(confidence);
        }
    } while (it->Next(tesseract::RIL_SYMBOL));
    return line;
}

class TesseractOcrEngine final : public OcrEngine {
public:
    std::string_view name() const override { return kPlatformOcrEngineName; }

    Result<std::vector<std::string>> recognize(std::filesystem::path const& path, RgbImage const&) const override
    {
        // The file system names the file; a missing file fails here, before anything else is made.
        std::error_code error;
        std::filesystem::path const canonical = std::filesystem::canonical(path, error);
        if (error) {
            return fail(ErrorCode::Io, path.string() + ": " + error.message());
        }
        Result<std::vector<std::string>> lines = read_lines(canonical);
        // Tesseract's recogniser and the screenshot's buffers are tens of megabytes in many small blocks, freed
        // by now; handing the free memory back keeps the program small while it waits in the tray (a process
        // that reads 1080p screenshots holds about 20 MB less between them).
        malloc_trim(0);
        return lines;
    }

private:
    static Result<std::vector<std::string>> read_lines(std::filesystem::path const& canonical)
    {
        std::vector<text_lines::TextLine> found;
        {
            PixPtr const original(pixRead(canonical.c_str()));
            if (!original) {
                return fail(ErrorCode::Parse, "cannot decode " + canonical.string());
            }
            int width = 0;
            int height = 0;
            auto const rgb = rgb_pixels(original.get(), width, height);
            if (!rgb) {
                return fail(ErrorCode::Parse, "cannot convert " + canonical.string() + " to colour");
            }
            found = text_lines::find_text_lines(
                text_lines::RgbView { rgb->data(), width, height, static_cast<std::size_t>(width) * 3 },
                text_lines::kMessageMinLetters);
        }

        // A read that confirms another engine's name needs only the line that gave it.
        ocr_detail::keep_wanted_lines(found);
        // Most screenshots hold no line long enough for a message, and then no recogniser is made.
        if (found.empty()) {
            return std::vector<std::string> {};
        }
        if (ocr_read_overdue()) {
            return fail(ErrorCode::Internal, kOverdue);
        }
        std::optional<EventKind> const kind = ocr_read_kind();
        // The setting is per thread in newer OpenMP runtimes; this is the thread that runs Tesseract's loops.
        omp_set_max_active_levels(0);
        // A recogniser of this call only, released when it returns: about 100 ms to make with Debian's English
        // data, and 30 MB that the program does not hold between screenshots.
        TessPtr const api = make_instance();
        if (!api) {
            return fail(ErrorCode::Unsupported, "Tesseract cannot recognise English text here");
        }
        std::vector<std::string> lines;
        lines.reserve(found.size());
        for (text_lines::TextLine const& line : found) {
            // The read stops between lines once past its deadline, so that one slow screenshot does not hold the
            // ones behind it.
            if (ocr_read_overdue()) {
                return fail(ErrorCode::Internal, kOverdue);
            }
            PixPtr const page = line_page(line);
            if (!page) {
                return fail(ErrorCode::Internal, "cannot prepare a line of " + canonical.string());
            }
            api->SetImage(page.get());
            // Tesseract stops inside a line too once the read's deadline has passed.
            tesseract::ETEXT_DESC monitor;
            tesseract::ETEXT_DESC* watch = nullptr;
            if (std::optional<std::chrono::steady_clock::time_point> const deadline = ocr_read_deadline()) {
                auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *deadline - std::chrono::steady_clock::now());
                monitor.set_deadline_msecs(static_cast<std::int32_t>(std::clamp<long long>(left.count(), 1, 1 << 30)));
                watch = &monitor;
            }
            if (api->Recognize(watch) != 0) {
                if (ocr_read_overdue()) {
                    return fail(ErrorCode::Internal, kOverdue);
                }
                return fail(ErrorCode::Internal, "Tesseract could not recognise " + canonical.string());
            }
            ocr_detail::DecodedLine read = read_symbols(*api);
            std::vector<int> sources;
            std::string straight = tesseract_text::straighten_apostrophes(read.text, &sources);
            ocr_detail::follow(read, std::move(straight), sources);
            // Smoothed text falls apart into more pieces than it has letters, so only the client's flat glyphs
            // are counted against the letters read.
            if (!ocr_detail::settle_line(line, line.smooth ? -1 : line.letters, read)) {
                continue;
            }
            ocr_read_note_line(lines.size(), ocr_detail::box_of(line));
            lines.push_back(std::move(read.text));
            // ocr_event_name looks at no line after the first that gives its name.
            if (kind && event_name_from_lines(*kind, std::span<std::string const>(&lines.back(), 1))) {
                break;
            }
        }
        return lines;
    }
};

} // namespace

std::unique_ptr<OcrEngine> make_platform_ocr_engine()
{
    // Tesseract's OpenMP threads would compete with the neural engine and the game; one thread per call is
    // enough. The program's launcher sets OMP_THREAD_LIMIT=1 before it loads the program, and so before the OpenMP
    // runtime reads its environment; the engine sets nothing in the environment, which is not safe once threads
    // run. Allowing no active parallel region serialises Tesseract's parallel loops in every process: under load,
    // its spinning helper threads otherwise slow a recognition from a second to minutes.
    omp_set_max_active_levels(0);
    // The probe: English can be recognised here. It is released at once; every call makes its own recogniser.
    bool const english = make_instance() != nullptr;
    malloc_trim(0);
    if (!english) {
        return nullptr;
    }
    return std::make_unique<TesseractOcrEngine>();
}

} // namespace herald::core
