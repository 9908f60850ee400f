// Reading the achievement's or creature's name out of a screenshot's recognised lines.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "herald/core/log.hpp"
#include "herald/core/ocr.hpp"
#include "ocr/name_patterns.hpp"

namespace herald::core {

namespace ocr_detail {

namespace {

constexpr std::string_view kAchievementAnchor = R"(earned\s+the\s+achievement)";
constexpr std::string_view kCreatureAnchor = R"(details\s+for\s+the\s+creature)";

// The classes hold the straight double quote and the curly double quotes U+201C and U+201D.
constexpr std::string_view kQuotedSuffix = R"(\s*["“”]\s*([^"“”]+?)\s*["“”])";
// The classes hold the straight apostrophe and the curly single quotes U+2018 and U+2019.
constexpr std::string_view kTrailingSuffix = R"(\s+['‘’]?(.+?)['‘’]?\s*\.?\s*$)";

constexpr std::size_t kMaxNameBytes = 120;

Pattern compile(std::string const& text)
{
    // UTF with Unicode properties gives "(?i)" Unicode case folding and a Unicode "\s"; "$" matches only at the
    // very end. Recognised text that is not valid UTF-8 simply fails to match instead of erroring.
    uint32_t const options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    pcre2_code* code
        = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options, &error, &offset, context);
    pcre2_compile_context_free(context);
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        std::fprintf(stderr, "name pattern %s does not compile at %zu: %s\n", text.c_str(), static_cast<size_t>(offset),
            reinterpret_cast<char const*>(message));
        std::abort();
    }
    return Pattern(code);
}

} // namespace

Pattern quoted_name_pattern(std::string_view anchor)
{
    return compile("(?i)" + std::string(anchor) + std::string(kQuotedSuffix));
}

Pattern trailing_name_pattern(std::string_view anchor)
{
    return compile("(?i)" + std::string(anchor) + std::string(kTrailingSuffix));
}

bool reads_as_same_name(std::string const& read, std::string const& other)
{
    // A blank between two digits is no word gap left to chance: it parts two numbers ("Floor 1 3b" is not "Floor
    // 13b").
    auto letters = [](std::string const& name) {
        auto digit = [](char c) { return c >= '0' && c <= '9'; };
        std::string text;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] != ' ' || (i > 0 && i + 1 < name.size() && digit(name[i - 1]) && digit(name[i + 1]))) {
                text.push_back(name[i]);
            }
        }
        std::transform(text.begin(), text.end(), text.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    auto one_too_many = [](std::string const& longer, std::string const& shorter) {
        if (longer.size() != shorter.size() + 1) {
            return false;
        }
        std::size_t i = 0;
        while (i < shorter.size() && longer[i] == shorter[i]) {
            ++i;
        }
        return std::equal(shorter.begin() + static_cast<std::ptrdiff_t>(i), shorter.end(),
            longer.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    };
    std::string const own = letters(read);
    std::string const theirs = letters(other);
    return own == theirs || one_too_many(own, theirs);
}

NamePatterns const& achievement_patterns()
{
    static NamePatterns const patterns { quoted_name_pattern(kAchievementAnchor), trailing_name_pattern(kAchievementAnchor) };
    return patterns;
}

NamePatterns const& creature_patterns()
{
    static NamePatterns const patterns { quoted_name_pattern(kCreatureAnchor), trailing_name_pattern(kCreatureAnchor) };
    return patterns;
}

namespace {

// Decodes the code point at `text[i]`, setting `length` to its byte count; invalid bytes count as one byte.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char const lead = byte(i);
    std::size_t need = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (need == 0 || i + need > text.size()) {
        length = 1;
        return 0xFFFD;
    }
    char32_t cp = need == 1 ? lead : need == 2 ? (lead & 0x1F) : need == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < need; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    length = need;
    return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_name_edge(char32_t c) { return is_white_space(c) || c == U'"' || c == U'\u201C' || c == U'\u201D' || c == U'.'; }

// Trims code points matching `drop` from both ends. Working on code points keeps multi-byte characters whole.
template <class Predicate>
std::string_view trim(std::string_view text, Predicate drop)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!drop(decode_at(text, begin, length))) {
            break;
        }
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
            --start;
        }
        std::size_t length = 0;
        char32_t const c = decode_at(text, start, length);
        if (start + length != end || !drop(c)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Capture group 1 of the first match of `pattern` in `line`, or nothing. The match data is this call's own, so
// threads share only the compiled pattern.
std::optional<std::string_view> first_capture(pcre2_code const* pattern, std::string_view line)
{
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create_from_pattern(pattern, nullptr));
    int const rc = pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, data.get(), nullptr);
    if (rc < 2) {
        return std::nullopt;
    }
    PCRE2_SIZE const* ovector = pcre2_get_ovector_pointer(data.get());
    if (ovector[2] == PCRE2_UNSET) {
        return std::nullopt;
    }
    return line.substr(ovector[2], ovector[3] - ovector[2]);
}

} // namespace

} // namespace ocr_detail

std::optional<std::string> event_name_from_lines(EventKind kind, std::span<std::string const> lines)
{
    using namespace ocr_detail;
    NamePatterns const* patterns = nullptr;
    switch (kind) {
    case EventKind::Achievement:
        patterns = &achievement_patterns();
        break;
    case EventKind::BestiaryUnlocked:
    case EventKind::BestiaryCompleted:
        patterns = &creature_patterns();
        break;
    default:
        return std::nullopt;
    }
    for (std::string const& raw : lines) {
        std::string_view const line = trim(raw, is_white_space);
        std::optional<std::string_view> capture = first_capture(patterns->quoted.get(), line);
        if (!capture) {
            capture = first_capture(patterns->trailing.get(), line);
        }
        if (!capture) {
            continue;
        }
        // The form that matched decides the line: an implausible capture does not fall back to the other form.
        std::string_view const name = trim(*capture, is_name_edge);
        if (!name.empty() && name.size() <= kMaxNameBytes) {
            return std::string(name);
        }
    }
    return std::nullopt;
}

namespace {

// The deadline of the read that this thread runs and the kind it looks for, for the engines that it asks.
thread_local std::optional<std::chrono::steady_clock::time_point> t_read_deadline;
thread_local std::optional<EventKind> t_read_kind;
// Where the engine asked now told its lines stand and whether their names were borne out (by their index among
// the lines it handed on), and the place of the line that gave the name this engine is asked to confirm.
struct NotedLine {
    OcrLineBox box;
    bool borne_out = false;
};
thread_local std::vector<std::optional<NotedLine>> t_noted_lines;
thread_local std::optional<OcrLineBox> t_confirming;
// The lines that an engine surely read as no message.
thread_local std::vector<OcrLineBox> t_no_message;
// The names that a recogniser of an engine read on lines that the engine did not hand on.
thread_local std::vector<std::pair<OcrLineBox, std::string>> t_names_read;
// The names that another recogniser of an engine surely read on lines that the engine handed on with its own.
thread_local std::vector<std::pair<OcrLineBox, std::string>> t_other_names;

class ReadContext {
public:
    ReadContext(std::chrono::steady_clock::time_point deadline, EventKind kind)
    {
        t_read_deadline = deadline;
        t_read_kind = kind;
    }
    ~ReadContext()
    {
        t_read_deadline.reset();
        t_read_kind.reset();
        t_noted_lines.clear();
        t_confirming.reset();
        t_no_message.clear();
        t_names_read.clear();
        t_other_names.clear();
    }
    ReadContext(ReadContext const&) = delete;
    ReadContext& operator=(ReadContext const&) = delete;
};

} // namespace

bool lower_thread_priority_for_reading()
{
    // setpriority with a thread's id changes that thread alone on Linux (its niceness is per thread), and threads
    // it starts inherit it. Lowering a priority needs no privilege.
    pid_t const thread = static_cast<pid_t>(::syscall(SYS_gettid));
    errno = 0;
    int const now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno != 0) {
        return false;
    }
    return now >= kReadingNiceness || ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kReadingNiceness) == 0;
}

std::optional<std::chrono::steady_clock::time_point> ocr_read_deadline() { return t_read_deadline; }

bool ocr_read_overdue() { return t_read_deadline && std::chrono::steady_clock::now() >= *t_read_deadline; }

std::optional<EventKind> ocr_read_kind() { return t_read_kind; }

void ocr_read_note_line(std::size_t index, OcrLineBox const& box, bool borne_out)
{
    if (!t_read_kind) {
        return;
    }
    if (t_noted_lines.size() <= index) {
        t_noted_lines.resize(index + 1);
    }
    t_noted_lines[index] = NotedLine { box, borne_out };
}

void ocr_read_note_no_message(OcrLineBox const& box)
{
    if (t_read_kind) {
        t_no_message.push_back(box);
    }
}

void ocr_read_note_name_read(OcrLineBox const& box, std::string name)
{
    if (t_read_kind) {
        t_names_read.emplace_back(box, std::move(name));
    }
}

void ocr_read_note_other_name(OcrLineBox const& box, std::string name)
{
    if (t_read_kind) {
        t_other_names.emplace_back(box, std::move(name));
    }
}

namespace {

// Whether two engines' boxes stand on one line: the engines find the client's lines alike but may draw their
// edges a pixel apart, so the boxes share columns and at least half the rows of the lower of the two.
bool same_line(OcrLineBox const& a, OcrLineBox const& b)
{
    int const rows = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    int const lower = std::min(a.bottom - a.top, b.bottom - b.top);
    return std::min(a.right, b.right) > std::max(a.left, b.left) && rows > 0 && 2 * rows >= lower;
}

// Whether a recogniser before read another name on the line at `place`.
bool contradicts_names_read(std::string const& name, OcrLineBox const& place)
{
    return std::any_of(t_names_read.begin(), t_names_read.end(), [&](auto const& read) {
        return same_line(place, read.first) && !ocr_detail::reads_as_same_name(read.second, name);
    });
}

} // namespace

bool ocr_read_wants_line(OcrLineBox const& box)
{
    if (t_confirming) {
        return same_line(box, *t_confirming);
    }
    // A line that was read as no message is passed over only where this engine sees no more of it than that: a
    // line that reaches further may hold what the other engine did not see.
    constexpr int kEdgeSlack = 2;
    return std::none_of(t_no_message.begin(), t_no_message.end(), [&](OcrLineBox const& read) {
        return same_line(box, read) && box.left >= read.left - kEdgeSlack && box.right <= read.right + kEdgeSlack;
    });
}

std::optional<std::string> ocr_event_name(std::filesystem::path const& path, EventKind kind,
    std::span<std::unique_ptr<OcrEngine> const> engines, std::chrono::milliseconds budget)
{
    if ((kind != EventKind::Achievement && kind != EventKind::BestiaryUnlocked && kind != EventKind::BestiaryCompleted)
        || engines.empty()) {
        return std::nullopt;
    }
    ReadContext const context(std::chrono::steady_clock::now() + budget, kind);
    auto const logger = log::get("emberlane_herald_core::ocr");
    // A screenshot that cannot be read costs only its name: no failure of the decoder or of an engine, thrown
    // or returned, may end the thread that asked.
    Result<RgbImage> image = fail(ErrorCode::Internal, "unknown error");
    try {
        image = decode_image(path);
    } catch (std::exception const& error) {
        image = fail(ErrorCode::Internal, error.what());
    } catch (...) {
        image = fail(ErrorCode::Internal, "unknown error");
    }
    if (!image) {
        logger->warn("cannot decode {}: {}", path.string(), image.error().message);
        return std::nullopt;
    }
    // The first engine's name is held against the next engine's reading of the same screenshot, unless the first
    // engine's own two recognisers read it alike: two recognisers of different make rarely misread a name alike,
    // and a wrong name sent to the account is worse than none. The next engine's silence or failure leaves the
    // name as it is; a name of its own that differs leaves none.
    // Where the first engine told where the name's line stands, the next one reads that line alone, which costs
    // a fraction of reading every line of chat and log again.
    std::optional<std::string> found;
    for (std::unique_ptr<OcrEngine> const& engine : engines) {
        t_noted_lines.clear();
        Result<std::vector<std::string>> lines = fail(ErrorCode::Internal, "unknown error");
        try {
            lines = engine->recognize(path, *image);
        } catch (std::exception const& error) {
            lines = fail(ErrorCode::Internal, error.what());
        } catch (...) {
            lines = fail(ErrorCode::Internal, "unknown error");
        }
        // A read past its budget gives nothing, whatever the engine made of it, and asks no further engine: the
        // screenshots behind it wait for it.
        if (ocr_read_overdue()) {
            logger->warn("{} failed: the read took longer than {} ms", engine->name(), budget.count());
            return std::nullopt;
        }
        if (!lines) {
            logger->warn("{} failed: {}", engine->name(), lines.error().message);
            if (found) {
                return found;
            }
            continue;
        }
        // The first line that gives a name, as event_name_from_lines takes it, and where it stands.
        std::optional<std::string> name;
        std::optional<OcrLineBox> place;
        bool borne_out = false;
        for (std::size_t i = 0; i < lines->size() && !name; ++i) {
            name = event_name_from_lines(kind, std::span<std::string const>(&(*lines)[i], 1));
            if (name && i < t_noted_lines.size() && t_noted_lines[i]) {
                place = t_noted_lines[i]->box;
                borne_out = t_noted_lines[i]->borne_out;
            }
        }
        if (found) {
            // A blank between words is what the client's small fonts leave most to chance, and the first engine
            // reads the line with the word gaps that the line's own glyphs show; a reading that differs only in
            // blanks is no other name.
            auto without_blanks = [](std::string text) {
                std::erase(text, ' ');
                return text;
            };
            if (!name || without_blanks(*name) == without_blanks(*found)) {
                return found;
            }
            // Another recogniser of the engine before read this engine's name on the line that gave the first one.
            bool const seconded = t_confirming
                && std::any_of(t_other_names.begin(), t_other_names.end(), [&](auto const& other) {
                       return same_line(*t_confirming, other.first) && other.second == *name;
                   });
            return seconded ? name : std::nullopt;
        }
        // A recogniser of an engine before this one read another name on the same line: one of the two misread
        // it, and neither can tell which.
        if (name && place && contradicts_names_read(*name, *place)) {
            name.reset();
        }
        // Two recognisers that read the name alike are the evidence that the next engine would give.
        if (name && borne_out) {
            return name;
        }
        // The next engine is asked about the line that gave the name, where this engine told its place.
        t_confirming = place;
        found = std::move(name);
    }
    return found;
}

} // namespace herald::core
