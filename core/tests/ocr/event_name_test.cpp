// Name reading from recognised lines, and ocr_event_name's handling of kinds, decoding and engine failures, with
// engines that the tests steer. Real engines on real screenshots are tested in ocr_engines_test.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
#include <spdlog/sinks/ostream_sink.h>

#include "herald/core/log.hpp"
#include "herald/core/ocr.hpp"

namespace fs = std::filesystem;
using herald::core::EventKind;
using herald::core::OcrEngine;
using herald::core::RgbImage;

namespace {

// One row of the name table. The lines stand in the order they are searched, and an expected value
// of std::nullopt means that none of them may give a name. The label does not take part in the
// comparison.
struct NameCase {
    char const* label;
    EventKind kind;
    std::vector<std::string> lines;
    std::optional<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// NameCase. Without it a failing case would be printed as raw bytes instead of its label.
void PrintTo(NameCase const& c, std::ostream* os) { *os << c.label; }

// Repeats a whole string, which std::string(count, char) cannot do for a character of several
// bytes: the euro sign takes three bytes in UTF-8, so 40 repeats make 120 bytes. An n of zero or
// less gives an empty string.
std::string repeat(std::string const& unit, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += unit;
    }
    return out;
}

class NameFromLines : public testing::TestWithParam<NameCase> { };

TEST_P(NameFromLines, GivesTheFirstPlausibleName)
{
    NameCase const& c = GetParam();
    // Both sides are optionals, so an empty name and no name are different results. A name that
    // trimming leaves empty has to come back as std::nullopt, not as "".
    EXPECT_EQ(herald::core::event_name_from_lines(c.kind, c.lines), c.expected);
}

// No name generator is given, so the tests are numbered by position and a row put in the middle
// renumbers those after it. The length rows pin a limit in bytes, not characters: 40 euro signs
// are 120 bytes and pass, 41 are 123 and do not. The rows with two lines show that a line without
// a usable name does not end the search: " . " trims to nothing, "Fallback" behind it is ignored,
// and the next line gives "Second".
INSTANTIATE_TEST_SUITE_P(Patterns, NameFromLines,
    testing::Values(
        NameCase { "straight quotes", EventKind::Achievement,
            { "Congratulations! You earned the achievement \"Allow Cookies?\"." }, "Allow Cookies?" },
        NameCase { "curly quotes, blanks inside trimmed", EventKind::Achievement,
            { "You earned the achievement \u201C  Bearer of the Ember  \u201D" }, "Bearer of the Ember" },
        NameCase { "opened curly, closed straight", EventKind::Achievement,
            { "You earned the achievement \u201CMixed Feelings\"" }, "Mixed Feelings" },
        NameCase { "any case and runs of white space, anywhere in the line", EventKind::Achievement,
            { "12:01 Server: YOU EARNED\t THE   achievement \"Loud\" yes" }, "Loud" },
        NameCase { "Unicode white space inside the anchor", EventKind::Achievement,
            { "You earned\u00A0the\u2003achievement \"Wide\"" }, "Wide" },
        NameCase { "trailing form drops the full stop", EventKind::Achievement,
            { "  You earned the achievement Rat Catcher.  " }, "Rat Catcher" },
        NameCase { "trailing form drops straight single quotes", EventKind::Achievement,
            { "You earned the achievement 'Rat Catcher'." }, "Rat Catcher" },
        NameCase { "trailing form drops curly single quotes", EventKind::BestiaryUnlocked,
            { "You unlocked the details for the creature \u2018Demon Skeleton\u2019" }, "Demon Skeleton" },
        NameCase { "creature, straight quotes", EventKind::BestiaryCompleted,
            { "You completed the details for the creature \"Frost Giantess\"." }, "Frost Giantess" },
        NameCase { "empty quoted name gives nothing and the trailing form is not tried; next line wins",
            EventKind::Achievement,
            { "You earned the achievement \" . \" Fallback", "You earned the achievement \"Second\"" }, "Second" },
        NameCase { "two adjacent quotes: trailing form captures them, trimming empties the name",
            EventKind::Achievement, { "You earned the achievement \"\"" }, std::nullopt },
        NameCase { "120 bytes pass", EventKind::Achievement,
            { "You earned the achievement \"" + std::string(120, 'a') + "\"" }, std::string(120, 'a') },
        NameCase { "121 bytes do not", EventKind::Achievement,
            { "You earned the achievement \"" + std::string(121, 'a') + "\"" }, std::nullopt },
        NameCase { "40 three-byte characters pass", EventKind::Achievement,
            { "You earned the achievement \"" + repeat("\u20AC", 40) + "\"" }, repeat("\u20AC", 40) },
        NameCase { "41 three-byte characters do not", EventKind::Achievement,
            { "You earned the achievement \"" + repeat("\u20AC", 41) + "\"" }, std::nullopt },
        NameCase { "achievement anchor in a bestiary screenshot", EventKind::BestiaryUnlocked,
            { "You earned the achievement \"Wrong Kind\"" }, std::nullopt },
        NameCase { "creature anchor in an achievement screenshot", EventKind::Achievement,
            { "You unlocked the details for the creature \"Wrong Kind\"" }, std::nullopt },
        NameCase { "anchor at the end of the line with nothing after it", EventKind::Achievement,
            { "You earned the achievement" }, std::nullopt },
        NameCase { "invalid UTF-8 does not match and does not stop the search", EventKind::Achievement,
            { "You earned the achievement \"\xFF\xFE\"", "You earned the achievement \"Valid\"" }, "Valid" },
        NameCase { "a kind without a name", EventKind::BossDefeated,
            { "You earned the achievement \"Anything\"" }, std::nullopt }));

// An engine that answers what the test tells it and counts its calls.
class ScriptedEngine : public OcrEngine {
public:
    // The answer is a Result, so a test can pass either a vector of lines or the value of
    // herald::fail, and the same class plays a reading engine and a failing one.
    ScriptedEngine(std::string name, herald::Result<std::vector<std::string>> answer)
        : m_name(std::move(name))
        , m_answer(std::move(answer))
    {
    }
    std::string_view name() const override { return m_name; }
    // Gives the same answer on each call and leaves the path unused. The image's width is noted so
    // that a test can tell that the decoded picture arrived here.
    herald::Result<std::vector<std::string>> recognize(fs::path const&, RgbImage const& image) const override
    {
        ++calls;
        last_width = image.width;
        return m_answer;
    }
    // recognize is const, so what it counts must be mutable. Being atomic, the counter can be read
    // by the test even if the engine was run on another thread.
    mutable std::atomic<int> calls { 0 };
    // Stays 0 until the engine is asked. The fixture's picture is 4 wide, so the two cannot be
    // confused.
    mutable std::atomic<std::uint32_t> last_width { 0 };

private:
    std::string m_name;
    herald::Result<std::vector<std::string>> m_answer;
};

// Writes a PNG of the given colour type and bit depth with libpng, every row the same; `transparency` adds a
// tRNS chunk (palette entry 0, or the grey or RGB value 0 transparent).
void write_png(fs::path const& path, std::uint32_t width, std::uint32_t height, int color_type, int bit_depth,
    std::vector<std::uint8_t> const& row, bool transparency = false)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A fatal assertion needs a function that returns void, which this helper therefore must do.
    // It leaves only the helper: the calling test goes on, and would then meet a missing file.
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    // The header has to be set before the palette and the transparency, which libpng checks
    // against the colour type. libpng takes the bit depth before the colour type, the reverse of
    // this helper's own parameters.
    png_set_IHDR(png, info, width, height, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        // Rows that use the palette hold the index 1, so they show as 10, 200, 30. Index 0 is the
        // entry that the transparency below applies to.
        png_color palette[2] = { { 0, 0, 0 }, { 10, 200, 30 } };
        png_set_PLTE(png, info, palette, 2);
    }
    if (transparency) {
        png_byte alpha[1] = { 0 };
        png_color_16 colour {};
        // For a palette the count 1 gives entry 0 the alpha 0 and leaves entry 1 opaque. For grey
        // and RGB the count is 0 and the zeroed colour is the transparent one. The test rows use
        // neither, so the chunk is present while the expected colours stay the same.
        png_set_tRNS(png, info, alpha, color_type == PNG_COLOR_TYPE_PALETTE ? 1 : 0, &colour);
    }
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The row must hold a full line in the packed form of the file, since libpng reads as many
        // bytes as width, channels and depth call for: 4 RGB pixels of 8 bits need 12 bytes, 2
        // grey pixels of 1 bit need a single byte.
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what stdio still buffers. The callers read the file back straight after this
    // returns, so it must be complete on disk by then.
    std::fclose(file);
}

// Gives each test a directory of its own with one valid picture in it, and sends the log into a
// string so that warnings can be compared word for word and counted by their line ends.
class OcrEventName : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side apart, and the test's name keeps
        // the tests of one process apart. TearDown removes the whole directory, so a test can
        // leave any file in it.
        m_dir = fs::temp_directory_path() / ("herald-ocr-" + std::to_string(::getpid()) + "-"
                    + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        // The sink writes into m_log by reference, so a test can empty the log in mid-run with
        // m_log.str("") and go on capturing.
        herald::log::set_sinks({ std::make_shared<spdlog::sinks::ostream_sink_mt>(m_log) });
        m_png = m_dir / "shot.png";
        // 4 pixels of 3 channels make the 12 bytes of a row. The width of 4 is what the engines
        // are later checked to have received; the colour does not matter, as no engine here looks
        // at it.
        write_png(m_png, 4, 2, PNG_COLOR_TYPE_RGB, 8, std::vector<std::uint8_t>(12, 7));
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Returns what was logged since the test began or since m_log was last emptied.
    std::string log() const { return m_log.str(); }

    fs::path m_dir;
    fs::path m_png;
    std::ostringstream m_log;
};

TEST_F(OcrEventName, KindsWithoutANameAndAnEmptyListNeverOpenTheFile)
{
    herald::core::OcrEngineList engines;
    // The answer would give a name for an achievement if the engine were asked, so a std::nullopt
    // below cannot be put down to an engine that had nothing to say.
    engines.push_back(std::make_unique<ScriptedEngine>("a", std::vector<std::string> { "earned the achievement X" }));
    // The list owns the engine. The plain pointer is for looking at the counter and holds as long
    // as the list does.
    auto* engine = static_cast<ScriptedEngine*>(engines[0].get());
    // This file is never made. Trying to decode it would log a warning, as the next test shows, so
    // the empty log at the end proves that the path was not opened.
    fs::path const missing = m_dir / "missing.png";
    for (EventKind kind : { EventKind::BossDefeated, EventKind::LevelUp, EventKind::SkillUp, EventKind::DeathPve,
             EventKind::DeathPvp, EventKind::TreasureFound }) {
        EXPECT_EQ(herald::core::ocr_event_name(missing, kind, engines), std::nullopt);
    }
    // Here the kind does have a name, so the empty list alone has to be the reason for returning
    // before the file is opened.
    EXPECT_EQ(herald::core::ocr_event_name(missing, EventKind::Achievement, {}), std::nullopt);
    EXPECT_EQ(engine->calls, 0);
    EXPECT_EQ(log(), "");
}

TEST_F(OcrEventName, UndecodableFileLogsOnceAndAsksNoEngine)
{
    herald::core::OcrEngineList engines;
    engines.push_back(std::make_unique<ScriptedEngine>("a", std::vector<std::string> { "earned the achievement X" }));
    auto* engine = static_cast<ScriptedEngine*>(engines[0].get());

    fs::path const bad = m_dir / "bad.png";
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the file is decoded.
    std::ofstream(bad) << "not a png at all";
    fs::path const truncated = m_dir / "truncated.png";
    {
        std::ifstream in(m_png, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 40 bytes hold the signature (8) and the complete header chunk (25) and break off 7 bytes
        // into the next chunk. The picture's size can thus still be read, and the decoder fails on
        // the missing pixels. The block closes both streams before the file is used.
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, 40);
    }
    fs::path const wrong_extension = m_dir / "shot.jpg";
    // The content is a valid PNG under a JPEG's extension. It counts as undecodable because the
    // extension, not the content, settles how the file is read.
    fs::copy_file(m_png, wrong_extension);

    for (fs::path const& path : { bad, truncated, wrong_extension, m_dir / "missing.png" }) {
        // Emptied for each path, so that the count of one line below is for this path alone and
        // not a sum over the loop.
        m_log.str("");
        EXPECT_EQ(herald::core::ocr_event_name(path, EventKind::Achievement, engines), std::nullopt);
        std::string const line = log();
        EXPECT_NE(line.find("[emberlane_herald_core::ocr][WARN] cannot decode " + path.string() + ": "),
            std::string::npos)
            << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }
    EXPECT_EQ(engine->calls, 0);
}

// Five engines in a fixed order: one fails, one finds no anchor, the third finds "Rotworm", the
// fourth is held against it, and the fifth must not be reached. One engine's answer after the name
// is enough, whether it agrees, differs, reads nothing or fails.
TEST_F(OcrEventName, FirstNameIsHeldAgainstTheNextEngineAndFailuresFallThrough)
{
    struct Case {
        char const* next; // what the engine after the one that found the name reads; nullptr: it fails
        std::optional<std::string> name;
    };
    // A second reading without a name, or a failure, leaves "Rotworm" standing. A different letter
    // ("Rotwarm") or a different letter case ("RotWorm") takes the name away. A gap in the word
    // does not, and the result keeps the first engine's spelling.
    Case const cases[] = {
        { "details for the creature \"Rotworm\"", "Rotworm" },
        { "nothing that holds a name", "Rotworm" },
        { nullptr, "Rotworm" },
        { "details for the creature \"Rotwarm\"", std::nullopt },
        // A blank more or less is no other name: the first engine's reading stands.
        { "details for the creature \"Rot worm\"", "Rotworm" },
        { "details for the creature \"RotWorm\"", std::nullopt },
    };
    for (Case const& c : cases) {
        m_log.str("");
        herald::core::OcrEngineList engines;
        engines.push_back(std::make_unique<ScriptedEngine>(
            "first", herald::fail(herald::ErrorCode::Internal, "detection failed: out of memory")));
        engines.push_back(std::make_unique<ScriptedEngine>("second", std::vector<std::string> { "no anchor here" }));
        engines.push_back(std::make_unique<ScriptedEngine>(
            "third", std::vector<std::string> { "details for the creature \"Rotworm\"" }));
        if (c.next) {
            engines.push_back(std::make_unique<ScriptedEngine>("fourth", std::vector<std::string> { c.next }));
        } else {
            engines.push_back(
                std::make_unique<ScriptedEngine>("fourth", herald::fail(herald::ErrorCode::Internal, "no memory")));
        }
        engines.push_back(std::make_unique<ScriptedEngine>(
            "fifth", std::vector<std::string> { "details for the creature \"Never Asked\"" }));

        EXPECT_EQ(herald::core::ocr_event_name(m_png, EventKind::BestiaryUnlocked, engines), c.name) << c.next;
        // The engines up to and including the one after the name are asked once each, the failing
        // one too: a failure is not tried again.
        for (int i = 0; i < 4; ++i) {
            auto const& engine = static_cast<ScriptedEngine const&>(*engines[i]);
            EXPECT_EQ(engine.calls, 1) << i;
            EXPECT_EQ(engine.last_width, 4u) << "every engine gets the decoded image";
        }
        EXPECT_EQ(static_cast<ScriptedEngine const&>(*engines[4]).calls, 0);
        // A warning for each failing engine with its causes; none for an engine that found no anchor.
        std::string const lines = log();
        EXPECT_NE(lines.find("[WARN] first failed: detection failed: out of memory\n"), std::string::npos) << lines;
        // The first engine fails in each case and gives one line. The case whose next is null has
        // the fourth engine fail as well, which makes two.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.next ? 1 : 2) << lines;
    }
}

// An engine that hands on lines at the places it is given, and one that answers with the lines it would read
// of the places it is asked about.
class PlacedEngine : public OcrEngine {
public:
    PlacedEngine(std::vector<std::string> lines, std::vector<herald::core::OcrLineBox> boxes,
        std::vector<bool> borne_out = {})
        : m_lines(std::move(lines))
        , m_boxes(std::move(boxes))
        , m_borne_out(std::move(borne_out))
    {
        // Pads the missing entries with false so that recognize can index both vectors with the
        // same i. The size has to come from m_boxes, since the parameter was moved from above.
        m_borne_out.resize(m_boxes.size(), false);
    }
    std::string_view name() const override { return "placed"; }
    // The box at index i is the place of the line at index i. The places are told during the call,
    // before the lines are returned, because the notes belong to the read in progress. Lines
    // beyond the last box stay without a place.
    herald::Result<std::vector<std::string>> recognize(fs::path const&, RgbImage const&) const override
    {
        for (std::size_t i = 0; i < m_boxes.size(); ++i) {
            herald::core::ocr_read_note_line(i, m_boxes[i], m_borne_out[i]);
        }
        return m_lines;
    }

private:
    std::vector<std::string> m_lines;
    std::vector<herald::core::OcrLineBox> m_boxes;
    std::vector<bool> m_borne_out;
};

class ProbingEngine : public OcrEngine {
public:
    explicit ProbingEngine(std::vector<herald::core::OcrLineBox> places)
        : m_places(std::move(places))
    {
    }
    std::string_view name() const override { return "probing"; }
    // Asks about the places in their given order and keeps the answers for the test. It returns no
    // lines, so it neither confirms nor contradicts a name found before it.
    herald::Result<std::vector<std::string>> recognize(fs::path const&, RgbImage const&) const override
    {
        // Without this a second read with the same engine would add its answers to those of the
        // first, and the comparison by position would fail.
        wanted.clear();
        for (auto const& place : m_places) {
            wanted.push_back(herald::core::ocr_read_wants_line(place));
        }
        return std::vector<std::string> {};
    }
    mutable std::vector<bool> wanted;

private:
    std::vector<herald::core::OcrLineBox> m_places;
};

TEST_F(OcrEventName, TheNextEngineNeedsOnlyTheLineThatGaveTheName)
{
    using herald::core::OcrLineBox;
    OcrLineBox const chat { 10, 600, 400, 612 };
    // A box runs from left and top to right and bottom, so this line covers columns 300 to 700 and
    // rows 200 to 212. The last of the places below begins at row 207 and shares 5 of those 12
    // rows, which is too few to be the same line.
    OcrLineBox const message { 300, 200, 700, 212 };
    std::vector<OcrLineBox> const places {
        { 299, 201, 701, 213 }, // the message's line as another engine draws its edges
        chat,
        { 800, 200, 900, 212 }, // the same rows, other columns
        { 300, 207, 700, 219 }, // fewer than half of the rows
    };
    struct Case {
        char const* what;
        std::vector<std::string> lines;
        std::vector<OcrLineBox> boxes;
        std::vector<bool> wanted;
    };
    // In the first case the name comes from the line at index 1, so its box, the message, is the
    // one place still wanted. Without a name, or without a place for the name's line, there is
    // nothing to narrow the read to and the next engine has to read everything.
    Case const cases[] = {
        { "a name whose line is placed", { "12:00 Mirva: hi all", "You earned the achievement \"Ember\"" },
            { chat, message }, { true, false, false, false } },
        { "no name", { "12:00 Mirva: hi all" }, { chat }, { true, true, true, true } },
        { "a name whose line is not placed", { "You earned the achievement \"Ember\"" }, {},
            { true, true, true, true } },
    };
    for (Case const& c : cases) {
        herald::core::OcrEngineList engines;
        engines.push_back(std::make_unique<PlacedEngine>(c.lines, c.boxes));
        engines.push_back(std::make_unique<ProbingEngine>(places));
        (void)herald::core::ocr_event_name(m_png, EventKind::Achievement, engines);
        // The engine is asked from inside ocr_event_name, so its answers show what the read in
        // progress held at that time, after the first engine had finished.
        EXPECT_EQ(static_cast<ProbingEngine const&>(*engines[1]).wanted, c.wanted) << c.what;
        // Outside a read every line is wanted and a place told is forgotten.
        herald::core::ocr_read_note_line(0, message);
        EXPECT_TRUE(herald::core::ocr_read_wants_line(chat)) << c.what;
    }
}

// An engine that hands on no name but tells what it read on lines of its own: lines that hold no message, and
// names that a recogniser of its own read on lines it did not hand on.
class NotingEngine : public OcrEngine {
public:
    NotingEngine(std::vector<herald::core::OcrLineBox> no_message,
        std::vector<std::pair<herald::core::OcrLineBox, std::string>> names_read = {})
        : m_no_message(std::move(no_message))
        , m_names_read(std::move(names_read))
    {
    }
    std::string_view name() const override { return "noting"; }
    // The notes are the whole contribution of this engine. The line it returns holds no anchor, so
    // the read goes on to the next engine.
    herald::Result<std::vector<std::string>> recognize(fs::path const&, RgbImage const&) const override
    {
        for (auto const& box : m_no_message) {
            herald::core::ocr_read_note_no_message(box);
        }
        for (auto const& [box, name] : m_names_read) {
            herald::core::ocr_read_note_name_read(box, name);
        }
        return std::vector<std::string> { "12:00 Mirva: hi all" };
    }

private:
    std::vector<herald::core::OcrLineBox> m_no_message;
    std::vector<std::pair<herald::core::OcrLineBox, std::string>> m_names_read;
};

TEST_F(OcrEventName, TheNextEnginesNeedNoLineSurelyReadAsNoMessage)
{
    using herald::core::OcrLineBox;
    OcrLineBox const chat { 10, 600, 400, 612 };
    // The second place runs 60 columns past the box that was read, to 460 instead of 400. That
    // part was not read by the first engine, so the line is still wanted.
    std::vector<OcrLineBox> const places {
        { 11, 601, 401, 613 }, // the chat line as another engine draws its edges
        { 10, 600, 460, 612 }, // the same line reaching further than was read
        { 300, 200, 700, 212 }, // another line
    };
    herald::core::OcrEngineList engines;
    engines.push_back(std::make_unique<NotingEngine>(std::vector<OcrLineBox> { chat }));
    engines.push_back(std::make_unique<ProbingEngine>(places));
    // A second engine of the same kind shows that the note lasts through the rest of the read and
    // not just for the engine that comes next.
    engines.push_back(std::make_unique<ProbingEngine>(places));
    EXPECT_EQ(herald::core::ocr_event_name(m_png, EventKind::Achievement, engines), std::nullopt);
    // Starts at 1 because the engine at 0 is a NotingEngine, for which the cast would be wrong.
    for (std::size_t e = 1; e < engines.size(); ++e) {
        EXPECT_EQ(static_cast<ProbingEngine const&>(*engines[e]).wanted, (std::vector<bool> { false, true, true }))
            << e;
    }
    // Outside a read every line is wanted, and a note made there is not kept for the next read.
    herald::core::ocr_read_note_no_message(chat);
    EXPECT_TRUE(herald::core::ocr_read_wants_line(chat));
    // Removing the noting engine moves the probing ones down, so index 0 is a ProbingEngine from
    // here on. With nobody left to make the note, the chat line is wanted again.
    engines.erase(engines.begin());
    (void)herald::core::ocr_event_name(m_png, EventKind::Achievement, engines);
    EXPECT_EQ(static_cast<ProbingEngine const&>(*engines[0]).wanted, (std::vector<bool> { true, true, true }));
}

TEST_F(OcrEventName, ALaterEnginesNameStandsOnlyWhereItIsTheNameAnEarlierRecogniserReadOnItsLine)
{
    using herald::core::OcrLineBox;
    OcrLineBox const message { 300, 200, 700, 212 };
    OcrLineBox const same_line { 301, 201, 699, 213 };
    OcrLineBox const other_line { 300, 400, 700, 412 };
    struct Case {
        char const* earlier; // the name a recogniser of the first engine read on the message line
        char const* later; // the name the next engine reads
        OcrLineBox later_at;
        std::optional<std::string> name;
    };
    // The two readings are not treated alike. The earlier one may have a letter too many
    // ("Sevenn"), but not two ("Immpp"), and a letter that only the later one has ("Imps") takes
    // the name away. In "Floor 1 3b" the blank parts 1 from 3 and makes another number, while in
    // "Floor 13b" it stands between a letter and a digit and is passed over. On another line even
    // a differing name has no bearing.
    Case const cases[] = {
        { "Ember Imp", "Ember Inp", same_line, std::nullopt },
        { "Ember Imp", "Ember Inp", other_line, "Ember Inp" },
        { "Ember Imp", "Ember Imp", same_line, "Ember Imp" },
        // Word gaps, letter case, and a letter or mark too many in the earlier reading leave the name standing.
        { "EmberImp", "Ember Imp", same_line, "Ember Imp" },
        { "Ember imp", "Ember Imp", same_line, "Ember Imp" },
        { "Keeperof the Sevenn Keys", "Keeper of the Seven Keys", same_line, "Keeper of the Seven Keys" },
        { "Ember Imp", "Ember Imps", same_line, std::nullopt },
        { "Ember Immpp", "Ember Imp", same_line, std::nullopt },
        // A blank between digits parts two numbers.
        { "Floor 13b Explorer", "Floor 1 3b Explorer", same_line, std::nullopt },
        { "Floor13b Explorer", "Floor 13b Explorer", same_line, "Floor 13b Explorer" },
    };
    for (Case const& c : cases) {
        herald::core::OcrEngineList engines;
        // This engine hands on no name itself, so the name under test is the later engine's alone
        // and falls or stands by the note.
        engines.push_back(std::make_unique<NotingEngine>(
            std::vector<OcrLineBox> {}, std::vector<std::pair<OcrLineBox, std::string>> { { message, c.earlier } }));
        engines.push_back(std::make_unique<PlacedEngine>(
            std::vector<std::string> { std::string("You earned the achievement \"") + c.later + "\"" },
            std::vector<OcrLineBox> { c.later_at }));
        EXPECT_EQ(herald::core::ocr_event_name(m_png, EventKind::Achievement, engines), c.name)
            << c.earlier << " / " << c.later;
    }
}

TEST_F(OcrEventName, ANameTwoRecognisersReadAlikeNeedsNoOtherEngine)
{
    using herald::core::OcrLineBox;
    OcrLineBox const chat { 10, 600, 400, 612 };
    OcrLineBox const message { 300, 200, 700, 212 };
    struct Case {
        char const* what;
        std::vector<bool> borne_out; // of the chat line and the message line
        std::optional<std::string> name;
        int next_calls;
    };
    // When the message line is borne out, its name is final and the next engine is not called.
    // Otherwise the next engine is asked, and its "Ember Imp" differs from "Ember", so no name is
    // left. A mark on the chat line does not help, since it is tied to the line that gave the
    // name.
    Case const cases[] = {
        { "the name's line borne out", { false, true }, "Ember", 0 },
        { "the name's line not borne out", { false, false }, std::nullopt, 1 },
        { "another line borne out", { true, false }, std::nullopt, 1 },
    };
    for (Case const& c : cases) {
        herald::core::OcrEngineList engines;
        engines.push_back(std::make_unique<PlacedEngine>(
            std::vector<std::string> { "12:00 Mirva: hi all", "You earned the achievement \"Ember\"" },
            std::vector<OcrLineBox> { chat, message }, c.borne_out));
        engines.push_back(std::make_unique<ScriptedEngine>(
            "next", std::vector<std::string> { "You earned the achievement \"Ember Imp\"" }));
        EXPECT_EQ(herald::core::ocr_event_name(m_png, EventKind::Achievement, engines), c.name) << c.what;
        EXPECT_EQ(static_cast<ScriptedEngine const&>(*engines[1]).calls, c.next_calls) << c.what;
    }
}

// Hands on one line with a name that no recogniser bore out, and tells the other name that another of its
// recognisers surely read there.
class DoubtedEngine : public OcrEngine {
public:
    DoubtedEngine(std::string line, herald::core::OcrLineBox box, std::string other)
        : m_line(std::move(line))
        , m_box(box)
        , m_other(std::move(other))
    {
    }
    std::string_view name() const override { return "doubted"; }
    // Notes the line without marking it as borne out, so the read has to go on to the next engine.
    // The other name goes with the same box, which is how it can later be set against a name read
    // at that place.
    herald::Result<std::vector<std::string>> recognize(fs::path const&, RgbImage const&) const override
    {
        herald::core::ocr_read_note_line(0, m_box);
        herald::core::ocr_read_note_other_name(m_box, m_other);
        return std::vector<std::string> { m_line };
    }

private:
    std::string m_line;
    herald::core::OcrLineBox m_box;
    std::string m_other;
};

// Where the next engine reads on the name's line the name that another recogniser of the first engine read there,
// two recognisers of different make read it against one.
TEST_F(OcrEventName, TheNextEnginesNameStandsWhereAnotherRecogniserOfTheFirstReadIt)
{
    using herald::core::OcrLineBox;
    OcrLineBox const message { 300, 200, 700, 212 };
    struct Case {
        char const* next; // the name the next engine reads
        std::optional<std::string> name;
    };
    // The first engine hands on "King of the Hil" and notes "King of the Hill" for the same line.
    // The next engine's reading stands when it equals either of them, so the first case returns a
    // name that the first engine did not hand on. "King of the Hall" equals neither.
    Case const cases[] = {
        { "King of the Hill", "King of the Hill" },
        { "King of the Hil", "King of the Hil" },
        { "King of the Hall", std::nullopt },
    };
    for (Case const& c : cases) {
        herald::core::OcrEngineList engines;
        engines.push_back(std::make_unique<DoubtedEngine>(
            "You earned the achievement \"King of the Hil\"", message, "King of the Hill"));
        engines.push_back(std::make_unique<PlacedEngine>(
            std::vector<std::string> { std::string("You earned the achievement \"") + c.next + "\"" },
            std::vector<OcrLineBox> { message }));
        EXPECT_EQ(herald::core::ocr_event_name(m_png, EventKind::Achievement, engines), c.name) << c.next;
    }
}

TEST_F(OcrEventName, NoNameAnywhereLogsNothing)
{
    herald::core::OcrEngineList engines;
    engines.push_back(std::make_unique<ScriptedEngine>("a", std::vector<std::string> {}));
    // The line does hold a name, but behind the achievement anchor, while the kind asks for the
    // creature one. Finding nothing is an ordinary outcome and must not leave a warning.
    engines.push_back(
        std::make_unique<ScriptedEngine>("b", std::vector<std::string> { "You earned the achievement \"Wrong\"" }));
    EXPECT_EQ(herald::core::ocr_event_name(m_png, EventKind::BestiaryCompleted, engines), std::nullopt);
    EXPECT_EQ(log(), "");
}

// One picture format and the colour it must become. The row is given as the file stores it, so its
// length depends on the format, and both of its pixels must be the same colour because the test
// compares the last pixel with the first.
struct FormatCase {
    char const* label;
    int color_type;
    int bit_depth;
    std::vector<std::uint8_t> row; // one row of width 2
    std::array<std::uint8_t, 3> first_pixel;
    bool transparency = false;
};

void PrintTo(FormatCase const& c, std::ostream* os) { *os << c.label; }

class DecodeFormats : public testing::TestWithParam<FormatCase> { };

TEST_P(DecodeFormats, ConvertsToEightBitRgb)
{
    FormatCase const& c = GetParam();
    // The extension in capitals is on purpose part of the check: the file must still be taken for
    // a PNG.
    fs::path const path = fs::temp_directory_path() / ("herald-decode-" + std::to_string(::getpid()) + ".PNG");
    write_png(path, 2, 3, c.color_type, c.bit_depth, c.row, c.transparency);
    auto image = herald::core::decode_image(path);
    // Removed before the assertions, since a fatal one leaves the test and would otherwise leave
    // the file behind.
    fs::remove(path);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 3u);
    // 2 pixels by 3 rows by 3 channels make 18 bytes. A format whose alpha or transparency slipped
    // through as a fourth channel would give 24. The check is fatal because the lines below index
    // into the pixels.
    ASSERT_EQ(image->pixels.size(), 2u * 3u * 3u);
    EXPECT_EQ(image->pixels[0], c.first_pixel[0]);
    EXPECT_EQ(image->pixels[1], c.first_pixel[1]);
    EXPECT_EQ(image->pixels[2], c.first_pixel[2]);
    // The last pixel of the last row proves the rows are laid out without padding.
    EXPECT_EQ(image->pixels[15], c.first_pixel[0]);
}

// Samples of 16 bits are scaled down to 8: 0xFFFF becomes 255 and 0x8080 becomes 128. For grey of
// 1 bit the leftmost bits are the pixels, so 0xC0 is two ones, each widened to 255. Alpha is
// dropped without blending: a pixel of alpha 0 keeps its 9, 8, 7.
INSTANTIATE_TEST_SUITE_P(Png, DecodeFormats,
    testing::Values(FormatCase { "rgb8", PNG_COLOR_TYPE_RGB, 8, { 1, 2, 3, 1, 2, 3 }, { 1, 2, 3 } },
        FormatCase { "rgba8 drops alpha", PNG_COLOR_TYPE_RGBA, 8, { 9, 8, 7, 0, 9, 8, 7, 0 }, { 9, 8, 7 } },
        FormatCase { "grey8 into three channels", PNG_COLOR_TYPE_GRAY, 8, { 77, 77 }, { 77, 77, 77 } },
        FormatCase { "grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, { 50, 255, 50, 255 }, { 50, 50, 50 } },
        FormatCase { "rgb16 scaled", PNG_COLOR_TYPE_RGB, 16, { 0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0x80,
                                                                 0x80, 0x00, 0x00 },
            { 255, 128, 0 } },
        FormatCase { "palette", PNG_COLOR_TYPE_PALETTE, 8, { 1, 1 }, { 10, 200, 30 } },
        FormatCase { "grey1 expanded", PNG_COLOR_TYPE_GRAY, 1, { 0xC0 }, { 255, 255, 255 } },
        FormatCase { "palette with transparency", PNG_COLOR_TYPE_PALETTE, 8, { 1, 1 }, { 10, 200, 30 }, true },
        FormatCase { "rgb with transparency", PNG_COLOR_TYPE_RGB, 8, { 1, 2, 3, 1, 2, 3 }, { 1, 2, 3 }, true },
        FormatCase { "grey with transparency", PNG_COLOR_TYPE_GRAY, 8, { 77, 77 }, { 77, 77, 77 }, true }));

// A PNG chunk with its length and checksum.
std::string chunk(std::string_view type, std::string_view data)
{
    // PNG stores its numbers with the highest byte first. The cast to char keeps the low eight
    // bits of each shifted value, so no mask is needed.
    auto be32 = [](std::uint32_t v) {
        return std::string { static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v) };
    };
    std::string body = std::string(type) + std::string(data);
    // The checksum covers the type and the data but not the length, while the length counts the
    // data alone. The two parts are therefore joined first and the length is put in front
    // afterwards.
    auto const crc = crc32(0, reinterpret_cast<Bytef const*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

std::string png_header(std::uint32_t width, std::uint32_t height)
{
    std::string ihdr;
    // Width before height, each as four bytes from the highest down: 30000 is 0x7530 and becomes
    // 00 00 75 30. No limit is applied here, so a header can claim a size that no pixels back up.
    for (std::uint32_t v : { width, height }) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            ihdr.push_back(static_cast<char>(v >> shift));
        }
    }
    // The length 5 is needed because the bytes include zeros; without it the string would end at
    // the first of them and the header chunk would be too short.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, not interlaced
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
}

// A crafted file and the words its refusal must contain. The label also serves as the test's name,
// so it may hold only letters, digits and underscores, unlike the labels of the other tables.
struct RefusalCase {
    char const* label;
    std::string bytes;
    std::string message; // a part of the decoder's error
};

void PrintTo(RefusalCase const& c, std::ostream* os) { *os << c.label; }

class DecodeRefusals : public testing::TestWithParam<RefusalCase> { };

// Crafted headers are refused from their first bytes, before the decoder takes the memory they claim.
TEST_P(DecodeRefusals, RefusesClaimsBeyondAnyScreenshotAtOnce)
{
    RefusalCase const& c = GetParam();
    auto const* data = reinterpret_cast<std::uint8_t const*>(c.bytes.data());
    // The same bytes go through the decoder for memory and the one for files, so that neither way
    // in can lack the check. The view points into the parameter, which outlives the call.
    auto const in_memory = herald::core::decode_png_image({ data, c.bytes.size() });
    fs::path const path = fs::temp_directory_path() / ("herald-refusal-" + std::to_string(::getpid()) + ".png");
    std::ofstream(path, std::ios::binary) << c.bytes;
    auto const from_file = herald::core::decode_image(path);
    // Both results are complete by now, so the file can go before a fatal assertion has a chance
    // to leave the test.
    fs::remove(path);
    for (auto const& result : { in_memory, from_file }) {
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find(c.message), std::string::npos) << result.error().message;
    }
}

// The picture of 20000 by 1 would need just 60000 bytes of pixels, so its refusal shows that a
// side is limited by itself and not through the total size. The text chunk ends after its type:
// the claimed length alone must be enough to refuse it, with no data behind it. Checking the
// message makes sure the refusal comes from the claim and not from the broken data.
INSTANTIATE_TEST_SUITE_P(Png, DecodeRefusals,
    testing::Values(
        // 254 bytes claiming 30000x30000 used to allocate 2.6 GB of pixels.
        RefusalCase { "huge_image", png_header(30000, 30000) + chunk("IDAT", std::string(197, '\0')) + chunk("IEND", ""),
            "30000x30000 pixels" },
        RefusalCase { "too_wide", png_header(20000, 1) + chunk("IDAT", std::string(16, '\0')) + chunk("IEND", ""),
            "20000x1 pixels" },
        // 41 bytes whose zTXt chunk claims 2^31-1 bytes used to allocate and clear 2 GiB first.
        RefusalCase { "huge_text_chunk", png_header(1, 1) + std::string("\x7f\xff\xff\xffzTXt", 8), "too large" }),
    [](testing::TestParamInfo<RefusalCase> const& param) { return std::string(param.param.label); });

// An engine that throws instead of returning its failure.
class ThrowingEngine : public OcrEngine {
public:
    std::string_view name() const override { return "thrower"; }
    // The exception leaves through a function whose failures are normally returned as a Result, so
    // ocr_event_name has to catch it for the remaining engines to be asked.
    herald::Result<std::vector<std::string>> recognize(fs::path const&, RgbImage const&) const override
    {
        throw std::bad_alloc();
    }
};

TEST_F(OcrEventName, AThrowingEngineIsAFailedEngine)
{
    herald::core::OcrEngineList engines;
    engines.push_back(std::make_unique<ThrowingEngine>());
    engines.push_back(
        std::make_unique<ScriptedEngine>("b", std::vector<std::string> { "You earned the achievement \"Ace\"" }));
    // The thrower gave no reading to hold "Ace" against, so the name stands on the second engine
    // alone.
    EXPECT_EQ(herald::core::ocr_event_name(m_png, EventKind::Achievement, engines), "Ace");
    std::string const lines = log();
    // The cause in the log is the exception's what() text, put in the same form as a returned
    // failure.
    EXPECT_NE(lines.find("[WARN] thrower failed: std::bad_alloc\n"), std::string::npos) << lines;
}

// An engine that takes far longer than the budget the test gives the read, and notes the deadline it was given.
class SlowEngine : public OcrEngine {
public:
    std::string_view name() const override { return "slow"; }
    // Sleeps ten times the 20 ms budget without looking at the deadline, then returns a readable
    // name. Dropping that name is thus up to ocr_event_name, which has to check the time after the
    // engine returns.
    herald::Result<std::vector<std::string>> recognize(fs::path const&, RgbImage const&) const override
    {
        // Has to be copied during the call, because the deadline is gone from the thread once the
        // read is over.
        deadline = herald::core::ocr_read_deadline();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return std::vector<std::string> { "You earned the achievement \"Too Late\"" };
    }
    mutable std::optional<std::chrono::steady_clock::time_point> deadline;
};

TEST_F(OcrEventName, AReadPastItsBudgetGivesNoNameWithAWarningAndAsksNoFurtherEngine)
{
    herald::core::OcrEngineList engines;
    engines.push_back(std::make_unique<SlowEngine>());
    engines.push_back(
        std::make_unique<ScriptedEngine>("b", std::vector<std::string> { "You earned the achievement \"Too Late\"" }));
    // Taken before the call, so the deadline cannot be earlier than this plus the budget. An upper
    // bound is not checked, as it would depend on how busy the machine is.
    auto const before = std::chrono::steady_clock::now();
    EXPECT_EQ(herald::core::ocr_event_name(m_png, EventKind::Achievement, engines, std::chrono::milliseconds(20)),
        std::nullopt);
    auto const& slow = static_cast<SlowEngine const&>(*engines[0]);
    ASSERT_TRUE(slow.deadline) << "the engine saw no deadline";
    EXPECT_GE(*slow.deadline, before + std::chrono::milliseconds(20));
    // The second engine would have answered at once. That it was not called shows that an overrun
    // ends the whole read and not just the turn of the slow engine.
    EXPECT_EQ(static_cast<ScriptedEngine const&>(*engines[1]).calls, 0);
    std::string const lines = log();
    EXPECT_NE(lines.find("[emberlane_herald_core::ocr][WARN] slow failed: the read took longer than 20 ms\n"),
        std::string::npos)
        << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    // The deadline belongs to the read: none is left on the thread afterwards.
    EXPECT_EQ(herald::core::ocr_read_deadline(), std::nullopt);
    EXPECT_FALSE(herald::core::ocr_read_overdue());

    // The program's own budget leaves the same engines time to read.
    m_log.str("");
    // No budget is passed, so the default applies, and it must outlast the 200 ms sleep. Both
    // engines then read the same name, which stands without a warning.
    EXPECT_EQ(herald::core::ocr_event_name(m_png, EventKind::Achievement, engines), "Too Late");
    EXPECT_EQ(log(), "");
}

} // namespace
