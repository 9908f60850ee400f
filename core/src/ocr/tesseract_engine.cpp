// The platform engine on Linux: Tesseract 5 with its English data. Like the platform engine of the Windows build
// it works from the file: it reads and decodes the screenshot again itself and ignores the decoded image.

#include <cstdlib>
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

namespace herald::core {

namespace {

// Inverted grey below this is ink: text at least about 45 % bright in its brightest channel. Measured on game-like
// scenes: a higher cut breaks the thin strokes of 11 px letters, a lower one lets the map through.
constexpr int kInkThreshold = 140;
// Game text is 11 to 14 px tall; Tesseract reads letters of 30 px and more best. Three times the size read 30
// of 32 generated names against 29 at twice the size, for about half as much time again.
constexpr float kUpscale = 3.0f;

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
    // The default data path is the one Debian's tesseract-ocr-eng installs into (or TESSDATA_PREFIX).
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        return nullptr;
    }
    // Game messages float anywhere on the scene between other interface text: find text wherever it is.
    api->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    api->SetVariable("debug_file", "/dev/null");
    return api;
}

class TesseractOcrEngine final : public OcrEngine {
public:
    explicit TesseractOcrEngine(TessPtr first) { m_idle.push_back(std::move(first)); }

    std::string_view name() const override { return kPlatformOcrEngineName; }

    Result<std::vector<std::string>> recognize(std::filesystem::path const& path, RgbImage const&) const override
    {
        // The file system names the file; a missing file fails here, before any recogniser is touched.
        std::error_code error;
        std::filesystem::path const canonical = std::filesystem::canonical(path, error);
        if (error) {
            return fail(ErrorCode::Io, path.string() + ": " + error.message());
        }
        PixPtr const original(pixRead(canonical.c_str()));
        if (!original) {
            return fail(ErrorCode::Parse, "cannot decode " + canonical.string());
        }
        // Light text on a dark scene. The brightest channel keeps coloured text (green, orange) as bright as
        // white text; three times the size with smooth interpolation gives the recogniser letters of the height
        // it reads best; inverting and a fixed cut make dark text on a clean white page, so the noisy map behind
        // the text does not turn into thousands of false words.
        PixPtr const grey(pixGetDepth(original.get()) == 32
                ? pixConvertRGBToGrayMinMax(original.get(), L_CHOOSE_MAX)
                : pixConvertTo8(original.get(), 0));
        if (!grey) {
            return fail(ErrorCode::Parse, "cannot convert " + canonical.string() + " to grey");
        }
        PixPtr const scaled(pixScaleGrayLI(grey.get(), kUpscale, kUpscale));
        if (!scaled) {
            return fail(ErrorCode::Internal, "cannot scale the screenshot");
        }
        pixInvert(scaled.get(), scaled.get());
        PixPtr const page(pixThresholdToBinary(scaled.get(), kInkThreshold));
        if (!page) {
            return fail(ErrorCode::Internal, "cannot binarise the screenshot");
        }

        // The setting is per thread in newer OpenMP runtimes; this is the thread that runs Tesseract's loops.
        omp_set_max_active_levels(0);
        TessPtr api = acquire();
        if (!api) {
            return fail(ErrorCode::Unsupported, "Tesseract cannot recognise English text here");
        }
        api->SetImage(page.get());
        std::vector<std::string> lines;
        bool const ok = api->Recognize(nullptr) == 0;
        if (ok) {
            std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
            if (it) {
                do {
                    std::unique_ptr<char[], TextDeleter> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                    if (text) {
                        std::string line(text.get());
                        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                            line.pop_back();
                        }
                        lines.push_back(std::move(line));
                    }
                } while (it->Next(tesseract::RIL_TEXTLINE));
            }
        }
        api->Clear();
        release(std::move(api));
        if (!ok) {
            return fail(ErrorCode::Internal, "Tesseract could not recognise " + canonical.string());
        }
        return lines;
    }

private:
    // A TessBaseAPI serves one thread at a time; each caller takes an idle one or makes another, so two
    // threads never share an instance and the engine itself keeps no per-call state.
    TessPtr acquire() const
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                TessPtr api = std::move(m_idle.back());
                m_idle.pop_back();
                return api;
            }
        }
        return make_instance();
    }

    void release(TessPtr api) const
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(api));
    }

    mutable std::mutex m_mutex;
    mutable std::vector<TessPtr> m_idle;
};

} // namespace

std::unique_ptr<OcrEngine> make_platform_ocr_engine()
{
    // Tesseract's OpenMP threads would compete with the neural engine and the game; one thread per call is
    // what the pool is sized for. An explicit setting of the user is kept.
    setenv("OMP_THREAD_LIMIT", "1", 0);
    // The OpenMP runtime reads its environment when it is loaded, before main, so the line above only reaches
    // runtimes loaded later. Allowing no active parallel region serialises Tesseract's parallel loops in every
    // case: under load, its spinning helper threads otherwise slow a recognition from a second to minutes.
    omp_set_max_active_levels(0);
    TessPtr first = make_instance();
    if (!first) {
        return nullptr;
    }
    return std::make_unique<TesseractOcrEngine>(std::move(first));
}

} // namespace herald::core
