// The platform engine on Linux: Tesseract 5 with its English data. Like the platform engine of the Windows build
// it works from the file: it reads and decodes the screenshot again itself and ignores the decoded image.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <omp.h>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "herald/core/ocr.hpp"
#include "ocr/text_lines.hpp"

namespace herald::core {

namespace {

double thread_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Experiment knobs (temporary).
int knob(char const* name, int fallback)
{
    char const* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

struct TessDeleter {
    void operator()(tesseract::TessBaseAPI* api) const
    {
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

// An English recogniser, or nothing when Tesseract or its English data is missing.
TessPtr make_instance()
{
    TessPtr api(new tesseract::TessBaseAPI());
    std::vector<std::string> names;
    std::vector<std::string> values;
    if (knob("HERALD_TESS_NODICT", 0)) {
        names = { "load_system_dawg", "load_freq_dawg" };
        values = { "0", "0" };
    }
    // The default data path is the one Debian's tesseract-ocr-eng installs into (or TESSDATA_PREFIX).
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
        return nullptr;
    }
    api->SetPageSegMode(static_cast<tesseract::PageSegMode>(knob("HERALD_TESS_PSM", tesseract::PSM_SINGLE_LINE)));
    api->SetVariable("debug_file", "/dev/null");
    if (char const* vars = std::getenv("HERALD_TESS_VARS")) {
        std::string all = vars;
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find(',', start);
            if (end == std::string::npos) {
                end = all.size();
            }
            std::string const pair = all.substr(start, end - start);
            std::size_t const eq = pair.find('=');
            if (eq != std::string::npos && !api->SetVariable(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str())) {
                std::fprintf(stderr, "unknown variable %s\n", pair.c_str());
            }
            start = end + 1;
        }
    }
    if (knob("HERALD_TESS_WL", 0)) {
        api->SetVariable("tessedit_char_whitelist",
            " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
            "\u2018\u2019\u201c\u201d");
    }
    return api;
}

// The narrowest gap between words of a line, or 0 when it has no word gap. A fixed width font leaves 3 or 4
// pixels beside an "i" or an "l" and 9 between words; a small proportional font 1 or 2 between letters and 3 to 5
// between words, so that no single cut fits both. The gaps are split in two where the two sides differ most
// (Otsu's criterion); when a clear hole of at least 3 pixels separates the two sides, the split is the cut, as in
// a fixed width font. Otherwise a word gap is wider than twice the line's common letter gap, and at least 3.
constexpr int kMinWordGap = 3;
constexpr int kWordGapHole = 3;

int word_gap_of(std::vector<int> const& gaps)
{
    if (gaps.empty()) {
        return 0;
    }
    int const widest = *std::max_element(gaps.begin(), gaps.end());
    std::vector<long> counts(static_cast<std::size_t>(widest) + 1, 0);
    for (int gap : gaps) {
        ++counts[static_cast<std::size_t>(gap)];
    }
    double const total = static_cast<double>(gaps.size());
    double const sum = std::accumulate(gaps.begin(), gaps.end(), 0.0);
    double best = -1;
    int cut = 0;
    double below_count = 0;
    double below_sum = 0;
    double best_narrow = 0;
    double best_wide = 0;
    int narrow_max = 0;
    for (int t = 1; t <= widest; ++t) {
        below_count += static_cast<double>(counts[static_cast<std::size_t>(t - 1)]);
        below_sum += static_cast<double>(counts[static_cast<std::size_t>(t - 1)]) * (t - 1);
        double const above_count = total - below_count;
        if (below_count == 0 || above_count == 0 || counts[static_cast<std::size_t>(t)] == 0) {
            continue;
        }
        double const narrow = below_sum / below_count;
        double const wide = (sum - below_sum) / above_count;
        double const between = below_count * above_count * (wide - narrow) * (wide - narrow);
        if (between > best) {
            best = between;
            cut = t;
            best_narrow = narrow;
            best_wide = wide;
        }
    }
    if (cut == 0) {
        return 0;
    }
    for (int t = cut - 1; t > 0; --t) {
        if (counts[static_cast<std::size_t>(t)] > 0) {
            narrow_max = t;
            break;
        }
    }
    if (cut - narrow_max >= kWordGapHole && best_wide >= 2 * best_narrow && cut >= kMinWordGap) {
        return cut;
    }
    std::vector<int> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    int const typical = std::max(kMinWordGap, 2 * sorted[sorted.size() / 3] + 1);
    return widest >= typical ? typical : 0;
}

// One found line as Tesseract reads best: black glyphs on white with a margin, scaled up, with every word space
// widened to half the line's height. The client's fonts leave spaces of two or three pixels, barely wider than
// the gaps between letters, and Tesseract then joins words ("forthe"), which breaks the anchor.
PixPtr line_page(text_lines::TextLine const& line)
{
    int const w = line.box.width();
    int const h = line.box.height();
    auto ink = [&](int x, int y) {
        return line.ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
    };
    std::vector<bool> used(static_cast<std::size_t>(w), false);
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h && !used[static_cast<std::size_t>(x)]; ++y) {
            used[static_cast<std::size_t>(x)] = ink(x, y) >= 128;
        }
    }
    // The gaps between runs of used columns; the narrow ones are between letters, the wide ones between words.
    std::vector<int> gaps;
    for (int x = 0; x < w;) {
        if (used[static_cast<std::size_t>(x)]) {
            ++x;
            continue;
        }
        int const start = x;
        while (x < w && !used[static_cast<std::size_t>(x)]) {
            ++x;
        }
        gaps.push_back(x - start);
    }
    int const word_gap = word_gap_of(gaps);
    int const letter_gap = 0;
    int const space = knob("HERALD_TESS_RESPACE", 1) ? h / 2 : 0;
    if (std::getenv("HERALD_TESS_DEBUG")) {
        std::string g;
        for (int v : gaps) {
            g += std::to_string(v) + " ";
        }
        std::fprintf(stderr, "h=%d letter_gap=%d word_gap=%d gaps: %s\n", h, letter_gap, word_gap, g.c_str());
    }
    // Every column keeps its place; a word gap gets the extra space in its middle.
    std::vector<int> column_x(static_cast<std::size_t>(w), 0);
    int out_x = 0;
    for (int x = 0; x < w;) {
        if (used[static_cast<std::size_t>(x)]) {
            column_x[static_cast<std::size_t>(x)] = out_x++;
            ++x;
            continue;
        }
        int const start = x;
        while (x < w && !used[static_cast<std::size_t>(x)]) {
            ++x;
        }
        int const gap = x - start;
        int const extra = space > 0 && word_gap > 0 && gap >= word_gap ? std::max(0, space - gap) : 0;
        for (int g = start; g < x; ++g) {
            if (g - start == gap / 2) {
                out_x += extra;
            }
            column_x[static_cast<std::size_t>(g)] = out_x++;
        }
    }
    int const margin = std::max(4, h / 2);
    PixPtr pix(pixCreate(out_x + 2 * margin, h + 2 * margin, 8));
    if (!pix) {
        return nullptr;
    }
    pixSetAll(pix.get());
    l_uint32* data = pixGetData(pix.get());
    int const wpl = pixGetWpl(pix.get());
    for (int y = 0; y < h; ++y) {
        l_uint32* row = data + static_cast<std::ptrdiff_t>(y + margin) * wpl;
        for (int x = 0; x < w; ++x) {
            if (ink(x, y) > 0) {
                SET_DATA_BYTE(row, column_x[static_cast<std::size_t>(x)] + margin, 255 - ink(x, y));
            }
        }
    }
    int const target = knob("HERALD_TESS_TARGET", 40);
    int const scale = std::clamp((target + h / 2) / std::max(h, 1), 1, 8);
    int const smooth = knob("HERALD_TESS_SMOOTH", 2);
    PixPtr scaled(smooth == 1 ? pixScaleGrayLI(pix.get(), float(scale), float(scale))
                              : pixExpandReplicate(pix.get(), scale));
    int const blur = knob("HERALD_TESS_BLUR", 50) * scale / 100;
    if (smooth >= 2 && scaled && blur > 0) {
        scaled.reset(pixBlockconvGray(scaled.get(), nullptr, blur, blur));
    }
    return scaled;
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
        PixPtr const original(pixRead(canonical.c_str()));
        if (!original) {
            return fail(ErrorCode::Parse, "cannot decode " + canonical.string());
        }
        PixPtr const colour(pixConvertTo32(original.get()));
        if (!colour) {
            return fail(ErrorCode::Parse, "cannot convert " + canonical.string() + " to colour");
        }
        int const width = pixGetWidth(colour.get());
        int const height = pixGetHeight(colour.get());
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
        double const t0 = thread_ms();
        std::vector<text_lines::TextLine> const found = text_lines::find_text_lines(
            text_lines::RgbView { rgb.data(), width, height, static_cast<std::size_t>(width) * 3 },
            knob("HERALD_TESS_MINLETTERS", 3));

        // The setting is per thread in newer OpenMP runtimes; this is the thread that runs Tesseract's loops.
        omp_set_max_active_levels(0);
        double const t1 = thread_ms();
        TessPtr api = make_instance();
        double const t2 = thread_ms();
        if (!api) {
            return fail(ErrorCode::Unsupported, "Tesseract cannot recognise English text here");
        }
        std::vector<std::string> lines;
        std::size_t found_count = 0;
        if (knob("HERALD_TESS_PAGE", 0) && !found.empty()) {
            // All lines on one page, one under the other with a line's height between them.
            std::vector<PixPtr> parts;
            int page_w = 0;
            int page_h = 0;
            int const gap = knob("HERALD_TESS_PAGEGAP", 24);
            for (text_lines::TextLine const& line : found) {
                parts.push_back(line_page(line));
                if (!parts.back()) {
                    return fail(ErrorCode::Internal, "cannot prepare a line of " + canonical.string());
                }
                page_w = std::max(page_w, pixGetWidth(parts.back().get()));
                page_h += pixGetHeight(parts.back().get()) + gap;
            }
            PixPtr page(pixCreate(page_w, page_h, 8));
            pixSetAll(page.get());
            std::vector<std::pair<int, int>> spans;
            int y = 0;
            for (PixPtr const& part : parts) {
                int const h = pixGetHeight(part.get());
                pixRasterop(page.get(), 0, y, pixGetWidth(part.get()), h, PIX_SRC, part.get(), 0, 0);
                spans.emplace_back(y, y + h);
                y += h + gap;
            }
            if (char const* dump = std::getenv("HERALD_TESS_DUMP")) {
                pixWrite((std::string(dump) + "/page.png").c_str(), page.get(), IFF_PNG);
            }
            api->SetPageSegMode(static_cast<tesseract::PageSegMode>(knob("HERALD_TESS_PAGEPSM", tesseract::PSM_SINGLE_BLOCK)));
            api->SetImage(page.get());
            if (api->Recognize(nullptr) != 0) {
                return fail(ErrorCode::Internal, "Tesseract could not recognise " + canonical.string());
            }
            std::vector<std::string> by_line(found.size());
            std::vector<bool> seen(found.size(), false);
            std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
            if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
                do {
                    std::unique_ptr<char[], TextDeleter> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                    int left = 0, top = 0, right = 0, bottom = 0;
                    it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
                    int const centre = (top + bottom) / 2;
                    std::size_t index = 0;
                    while (index + 1 < spans.size() && centre >= spans[index].second + gap / 2) {
                        ++index;
                    }
                    std::string read = text ? std::string(text.get()) : std::string();
                    while (!read.empty() && (read.back() == '\n' || read.back() == '\r' || read.back() == ' ')) {
                        read.pop_back();
                    }
                    by_line[index] += (by_line[index].empty() ? "" : " ") + read;
                    seen[index] = true;
                } while (it->Next(tesseract::RIL_TEXTLINE));
            }
            for (std::size_t i = 0; i < found.size(); ++i) {
                std::string& read = by_line[i];
                if (!seen[i]) {
                    continue;
                }
                if (!read.empty() && read.back() == ',' && !text_lines::last_glyph_looks_like_comma(found[i])) {
                    read.back() = '.';
                }
                lines.push_back(std::move(read));
            }
            found_count = found.size();
        }
        for (text_lines::TextLine const& line : found_count ? std::vector<text_lines::TextLine>{} : found) {
            PixPtr const page = line_page(line);
            if (!page) {
                return fail(ErrorCode::Internal, "cannot prepare a line of " + canonical.string());
            }
            if (char const* dump = std::getenv("HERALD_TESS_DUMP")) {
                static std::atomic<int> counter { 0 };
                std::string const file = std::string(dump) + "/line-" + std::to_string(counter++) + ".png";
                pixWrite(file.c_str(), page.get(), IFF_PNG);
            }
            api->SetImage(page.get());
            if (api->Recognize(nullptr) != 0) {
                return fail(ErrorCode::Internal, "Tesseract could not recognise " + canonical.string());
            }
            std::unique_ptr<char[], TextDeleter> text(api->GetUTF8Text());
            std::string read = text ? std::string(text.get()) : std::string();
            while (!read.empty() && (read.back() == '\n' || read.back() == '\r')) {
                read.pop_back();
            }
            std::size_t newline;
            while ((newline = read.find('\n')) != std::string::npos) {
                read[newline] = ' ';
            }
            // A comma at the end of a line whose last mark stands on the baseline is the full stop that ends
            // the client's messages.
            if (std::getenv("HERALD_TESS_DEBUG")) {
                std::fprintf(stderr, "[%s] descends=%d\n", read.c_str(), int(text_lines::last_glyph_looks_like_comma(line)));
                if (read.find("Scion") != std::string::npos) {
                    int const w = line.box.width();
                    for (int y = 0; y < line.box.height(); ++y) {
                        for (int x = std::max(0, w - 40); x < w; ++x) {
                            std::fputc(line.ink[std::size_t(y * w + x)] ? '#' : '.', stderr);
                        }
                        std::fputc('\n', stderr);
                    }
                }
            }
            if (!read.empty() && read.back() == ',' && !text_lines::last_glyph_looks_like_comma(line)) {
                read.back() = '.';
            }
            lines.push_back(std::move(read));
        }
        double const t3 = thread_ms();
        if (std::getenv("HERALD_TESS_TIME")) {
            auto ms = [](double a, double b) { return b - a; };
            std::fprintf(stderr, "find %.1f init %.1f read %.1f lines %zu\n", ms(t0, t1), ms(t1, t2), ms(t2, t3),
                found.size());
        }
        return lines;
    }
};

} // namespace

std::unique_ptr<OcrEngine> make_platform_ocr_engine()
{
    // Tesseract's OpenMP threads would compete with the neural engine and the game; one thread per call is
    // enough. An explicit setting of the user is kept.
    setenv("OMP_THREAD_LIMIT", "1", 0);
    // The OpenMP runtime reads its environment when it is loaded, before main, so the line above only reaches
    // runtimes loaded later. Allowing no active parallel region serialises Tesseract's parallel loops in every
    // case: under load, its spinning helper threads otherwise slow a recognition from a second to minutes.
    omp_set_max_active_levels(0);
    // The probe: English can be recognised here. It is released at once; every call makes its own recogniser.
    if (!make_instance()) {
        return nullptr;
    }
    return std::make_unique<TesseractOcrEngine>();
}

} // namespace herald::core
