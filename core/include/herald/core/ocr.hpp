#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "herald/core/filename.hpp"
#include "herald/core/result.hpp"

namespace herald::core {

// A decoded screenshot: 8 bits per channel, rows top to bottom, three bytes per pixel (red, green, blue).
// Engines only read it; `pixels.size()` is width * height * 3 for every image that decode_png produces.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// A text-recognition engine. Both operations may run on several threads at once on one engine (the screenshot
// pipeline and the backfill import share the engines), so an engine keeps no per-call state in itself.
class OcrEngine {
public:
    virtual ~OcrEngine() = default;

    // A fixed short lower-case word, listed to the interface and used in the warning of a failed recognition.
    virtual std::string_view name() const = 0;

    // The text lines of one screenshot in the engine's reading order. `path` is the screenshot's path as the
    // caller passed it and `image` its decoded pixels; an engine may use either. A failure's message holds the
    // error followed by each of its causes, each after ": ".
    virtual Result<std::vector<std::string>> recognize(std::filesystem::path const& path, RgbImage const& image) const
        = 0;
};

// The engines in order of use, each owned by the list. It may be empty.
using OcrEngineList = std::vector<std::unique_ptr<OcrEngine>>;

// The largest image the decoder accepts: above every real screen, far below what a crafted header may claim.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = 8192ull * 8192;

// Opens the file and decodes it by its extension (letter case ignored; only PNG is supported) into 8-bit RGB:
// alpha and transparency are dropped, palettes are expanded, grey is copied into the three channels and 16-bit
// samples are scaled down. Images above kMaxImageSide a side or kMaxImagePixels in all are refused before any
// pixel memory is taken. Never throws.
Result<RgbImage> decode_image(std::filesystem::path const& path);

// The same for PNG bytes already in memory.
Result<RgbImage> decode_png_image(std::span<std::uint8_t const> bytes);

// The achievement's or creature's name among recognised lines: the first line that the kind's quoted or trailing
// name pattern matches and whose trimmed capture is 1 to 120 bytes long. Nothing for a kind without a name.
std::optional<std::string> event_name_from_lines(EventKind kind, std::span<std::string const> lines);

// How long one read of ocr_event_name may take. A read takes under a second even at 2560x1440 in the build users
// get, but the reading threads run at a low priority and get little of the cores while a game keeps them busy, so
// the budget leaves ten times that. A screenshot that holds up the engines for longer would hold every screenshot
// behind it: past this the read gives no name.
inline constexpr std::chrono::milliseconds kOcrReadBudget { 10000 };

// Reads the achievement's or creature's name out of a screenshot: decodes it once, asks the engines in order
// and returns the first plausible name. Nothing, without opening the file, for a kind other than the
// achievement and the two bestiary kinds or for an empty list. Decoding failures and engine failures are
// logged as warnings with target "emberlane_herald_core::ocr". Once `budget` has passed since the call began,
// the engines stop, no engine is asked any more, and the read gives no name with the warning of a failed engine
// ("<engine> failed: the read took longer than <budget> ms"). Thread-safe.
std::optional<std::string> ocr_event_name(std::filesystem::path const& path, EventKind kind,
    std::span<std::unique_ptr<OcrEngine> const> engines, std::chrono::milliseconds budget = kOcrReadBudget);

// The deadline of the read of ocr_event_name that runs on the calling thread, or nothing outside one. Engines
// look at it between their stages and lines and stop with an error once it has passed.
std::optional<std::chrono::steady_clock::time_point> ocr_read_deadline();

// Whether the read that runs on the calling thread is past its deadline; false outside a read.
bool ocr_read_overdue();

// The kind whose name the read of ocr_event_name on the calling thread looks for, or nothing outside one.
// ocr_event_name looks at no line after the first that gives a name (event_name_from_lines on that line alone),
// so an engine that reads line by line in its reading order may stop there.
std::optional<EventKind> ocr_read_kind();

// Where a line that an engine read stands in the screenshot, in pixels: columns [left, right), rows [top, bottom).
struct OcrLineBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// An engine that reads in a read of ocr_event_name on the calling thread tells where the line that it hands on at
// `index` of its lines stands, and whether two recognisers of different make read that line's name alike and
// each surely (`borne_out`): such a name needs no other engine's word, and ocr_event_name asks none. Outside a
// read it does nothing. An engine that tells nothing is asked as before.
void ocr_read_note_line(std::size_t index, OcrLineBox const& box, bool borne_out = false);

// An engine that reads in a read of ocr_event_name on the calling thread tells that it surely read the line at
// `box` and that the line holds none of the words of the messages that name something: the engines after it need
// not read that line again. Outside a read it does nothing.
void ocr_read_note_no_message(OcrLineBox const& box);

// An engine that reads in a read of ocr_event_name on the calling thread tells that one of its recognisers read
// the name `name` on the line at `box`, a line that it did not hand on since it was not sure of it. A later
// engine's name read on that line stands only where it is that name, blanks and letter case aside (but for a blank
// between digits), or that name with one letter or mark less. Outside a read it does nothing.
void ocr_read_note_name_read(OcrLineBox const& box, std::string name);

// An engine that reads in a read of ocr_event_name on the calling thread tells that another of its recognisers
// surely read the name `name` on the line at `box`, which it handed on with a name of its own that no recogniser
// bore out. Where the next engine reads `name` on that line, two recognisers of different make read it against
// one, and ocr_event_name gives it. Outside a read it does nothing.
void ocr_read_note_other_name(OcrLineBox const& box, std::string name);

// Whether the engine that reads on the calling thread needs to read the line at `box`. ocr_event_name asks the
// engine after the one that gave a name only whether it reads that name otherwise, and where that engine told
// where the name's line stands, only a line on the same rows and columns can say so: the engine may skip every
// other line. Nor does it need a line that an engine before it surely read as no message
// (ocr_read_note_no_message). True outside a read and when the place is not known.
bool ocr_read_wants_line(OcrLineBox const& box);

// The scheduling priority (niceness) of the threads that read names: the threads that call ocr_event_name and the
// neural engine's workers. A read is never urgent, and a game on the same cores must never wait for one.
inline constexpr int kReadingNiceness = 10;

// Gives the calling thread, and the threads it starts from then on, the reading threads' priority; a thread that
// runs at a lower priority already keeps it. Linux keeps the niceness per thread. False when the system refused.
bool lower_thread_priority_for_reading();

// The short name of the built-in neural engine; the runtime needs it for the warning of a failed construction.
inline constexpr std::string_view kNeuralOcrEngineName = "neural";

// The short name of the platform engine (Tesseract on Linux).
inline constexpr std::string_view kPlatformOcrEngineName = "tesseract";

// Tuning of the neural engine. The defaults are the program's; benchmarks and tests may change them.
struct NeuralOcrOptions {
    // Threads that one call may use: as many recognition runs go side by side, on the calling thread and on
    // workers that live as long as the engine, while detection runs on the calling thread. 0 takes up to four,
    // never more than the machine has.
    int intra_op_threads = 0;
    // Detection runs over the screenshot in bands of at most this many rows (0: in one run). The model's
    // working memory grows with its input, so bands bound the peak memory of a large screenshot.
    int detection_band_rows = 448;
};

// Builds the neural engine from the folder holding "text-detection.onnx", "text-recognition.onnx" and the
// recognition dictionary "ppocr_keys_v1.txt". Errors start with "loading the text detection model" or
// "loading the text recognition model", followed by ": " and the model runtime's cause.
Result<std::unique_ptr<OcrEngine>> make_neural_ocr_engine(
    std::filesystem::path const& models_dir, NeuralOcrOptions const& options = {});

// Builds the platform engine when the platform can recognise English text here (Tesseract and its English data
// are installed); nothing otherwise. Nothing is logged either way.
std::unique_ptr<OcrEngine> make_platform_ocr_engine();

} // namespace herald::core
