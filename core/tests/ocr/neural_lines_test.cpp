// The neural engine's rules that need no model: grouping detected boxes into lines, the lines' reading order,
// the ASCII alphabet drawn from the recognition dictionary and CTC decoding, each on small constructed cases.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/line_settling.hpp"
#include "ocr/neural_lines.hpp"

using herald::core::ocr_detail::ascii_alphabet;
using herald::core::ocr_detail::ascii_for_entry;
using herald::core::ocr_detail::decode_ctc;
using herald::core::ocr_detail::DecodedLine;
using herald::core::ocr_detail::is_sure;
using herald::core::ocr_detail::kSureCharacter;
using herald::core::ocr_detail::merge_lines;
using herald::core::ocr_detail::RecognitionAlphabet;
using herald::core::ocr_detail::settle_line;
using herald::core::ocr_detail::drop_closing_tick;
using herald::core::ocr_detail::settle_name;
using herald::core::ocr_detail::sort_reading_order;

namespace {

// Three boxes of one height whose centres step down by less than half that height each time, but by more
// from the first to the third: "level, so by x, else by centre" ranks C before B (level, C further left),
// B before A (level, B further left) and A before C (not level, A higher), a cycle that leaves std::sort's
// result undefined.
cv::Rect const kA(200, 0, 50, 20); // centre 10
cv::Rect const kB(100, 8, 50, 20); // centre 18
cv::Rect const kC(0, 16, 50, 20); // centre 26

TEST(NeuralLineOrder, IsOneOrderForBoxesThatFormACycleUnderAPairwiseRule)
{
    std::vector<cv::Rect> boxes { kA, kB, kC };
    std::sort(boxes.begin(), boxes.end(), [](cv::Rect const& a, cv::Rect const& b) { return a.x < b.x; });
    std::vector<std::vector<cv::Rect>> results;
    do {
        std::vector<cv::Rect> lines = boxes;
        sort_reading_order(lines);
        results.push_back(lines);
    } while (std::next_permutation(
        boxes.begin(), boxes.end(), [](cv::Rect const& a, cv::Rect const& b) { return a.x < b.x; }));
    ASSERT_EQ(results.size(), 6u);
    for (std::vector<cv::Rect> const& lines : results) {
        EXPECT_EQ(lines, results.front()) << "the order depends on the order the boxes came in";
    }
    // A starts the row and B is level with it; C is not level with A, the row's first line, so it starts the
    // next row.
    EXPECT_EQ(results.front(), (std::vector<cv::Rect> { kB, kA, kC }));
}

TEST(NeuralLineOrder, ReadsRowsTopToBottomAndLevelLinesLeftToRight)
{
    // A console of two lines, each split in two, and a panel label level with the first line.
    cv::Rect const time1(4, 700, 40, 14);
    cv::Rect const text1(60, 701, 300, 13);
    cv::Rect const label(1500, 699, 80, 15);
    cv::Rect const time2(4, 716, 40, 14);
    cv::Rect const text2(60, 717, 280, 13);
    std::vector<cv::Rect> lines { text2, label, time2, text1, time1 };
    sort_reading_order(lines);
    EXPECT_EQ(lines, (std::vector<cv::Rect> { time1, text1, label, time2, text2 }));
}

struct MergeCase {
    char const* label;
    std::vector<cv::Rect> boxes;
    std::vector<cv::Rect> expected;
};

void PrintTo(MergeCase const& c, std::ostream* os) { *os << c.label; }

class NeuralLineMerge : public testing::TestWithParam<MergeCase> { };

TEST_P(NeuralLineMerge, JoinsThePiecesOfOneLineOnly)
{
    MergeCase const& c = GetParam();
    EXPECT_EQ(merge_lines(c.boxes), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Boxes, NeuralLineMerge,
    testing::Values(
        MergeCase { "a sentence split at its gaps is one line, whatever order the pieces came in",
            { { 400, 301, 120, 15 }, { 100, 300, 200, 16 }, { 310, 300, 80, 16 } }, { { 100, 300, 420, 16 } } },
        MergeCase { "a creature's name half a line lower crossing the message stays apart",
            { { 100, 300, 400, 16 }, { 330, 309, 90, 16 } }, { { 100, 300, 400, 16 }, { 330, 309, 90, 16 } } },
        MergeCase { "text of another size on the same row stays apart",
            { { 100, 300, 200, 12 }, { 305, 296, 60, 26 } }, { { 100, 300, 200, 12 }, { 305, 296, 60, 26 } } },
        MergeCase { "pieces farther apart than the line is tall stay apart",
            { { 100, 300, 200, 16 }, { 317, 300, 80, 16 } }, { { 100, 300, 200, 16 }, { 317, 300, 80, 16 } } },
        MergeCase { "a third piece reached only by the union of two joins them",
            { { 100, 300, 100, 16 }, { 230, 300, 100, 16 }, { 212, 300, 10, 16 } }, { { 100, 300, 230, 16 } } }));

struct EntryCase {
    char const* entry;
    std::optional<char> expected;
};

TEST(NeuralAlphabet, KeepsPrintableAsciiAndItsTypographicAndFullWidthForms)
{
    EntryCase const cases[] = {
        { "a", 'a' },
        { "~", '~' },
        { " ", ' ' },
        { "\u201C", '"' }, // curly double quotes
        { "\u201D", '"' },
        { "\u2018", '\'' }, // curly single quotes
        { "\u2019", '\'' },
        { "\uFF21", 'A' }, // full-width A
        { "\uFF02", '"' }, // full-width quotation mark
        { "\u3000", ' ' }, // ideographic space
        { "\u4E2D", std::nullopt }, // a Chinese character
        { "\u00E9", std::nullopt }, // e with acute accent
        { "\t", std::nullopt },
        { "ab", std::nullopt },
        { "", std::nullopt },
        { "\xE2\x80", std::nullopt }, // a cut-off sequence
    };
    for (EntryCase const& c : cases) {
        EXPECT_EQ(ascii_for_entry(c.entry), c.expected) << "entry \"" << c.entry << "\"";
    }

    std::vector<std::string> const dictionary { "\u4E2D", "C", "\u201C", "c", "\u00E9", "o", " " };
    RecognitionAlphabet const alphabet = ascii_alphabet(dictionary);
    EXPECT_EQ(alphabet.model_classes, 8u);
    EXPECT_EQ(alphabet.classes, (std::vector<std::uint32_t> { 2, 3, 4, 6, 7 }));
    EXPECT_EQ(alphabet.characters, "C\"co ");
}

// Scores over the classes blank, "\u4E2D", "C", "\u201C", "c", "\u00E9", "o", " " (the dictionary above) and
// a full-width "C", one row per step.
class NeuralDecoding : public testing::Test {
protected:
    RecognitionAlphabet const alphabet
        = ascii_alphabet(std::vector<std::string> { "\u4E2D", "C", "\u201C", "c", "\u00E9", "o", " ", "\uFF23" });

    // A step whose best class is `best` with `score`, `second` with `runner_up`, the rest sharing what is left.
    static std::vector<float> step(int best, float score, int second = -1, float runner_up = 0.0f)
    {
        std::vector<float> row(9, 0.0f);
        row[static_cast<std::size_t>(best)] = score;
        if (second >= 0) {
            row[static_cast<std::size_t>(second)] = runner_up;
        }
        return row;
    }

    std::optional<DecodedLine> decode_line(std::vector<std::vector<float>> const& steps) const
    {
        std::vector<float> scores;
        for (std::vector<float> const& row : steps) {
            scores.insert(scores.end(), row.begin(), row.end());
        }
        return decode_ctc(scores.data(), steps.size(), alphabet);
    }

    std::optional<std::string> decode(std::vector<std::vector<float>> const& steps) const
    {
        std::optional<DecodedLine> line = decode_line(steps);
        return line ? std::optional<std::string>(line->text) : std::nullopt;
    }
};

TEST_F(NeuralDecoding, CollapsesRepeatsThatNoBlankSeparatesAndSkipsClassesOutsideTheAlphabet)
{
    // "o" twice in a row is one "o"; with a blank between, two. A Chinese character with the top score gives
    // way to the best ASCII class, and a curly quote reads as the straight one.
    EXPECT_EQ(decode({ step(3, 0.9f), step(6, 0.9f), step(6, 0.8f), step(0, 0.9f), step(6, 0.7f),
                  step(1, 0.6f, 2, 0.3f) }),
        "\"ooC");
    EXPECT_EQ(decode({ step(0, 0.9f), step(1, 0.9f, 0, 0.1f) }), std::nullopt) << "only blanks give nothing";
    EXPECT_EQ(decode({}), std::nullopt);
}

TEST_F(NeuralDecoding, ScoresACharacterByAllTheClassesThatStandForIt)
{
    // Inside a word "c" has the best single class, but "C" and the full-width "C" together score more.
    std::vector<float> split(9, 0.0f);
    split[4] = 0.4f;
    split[2] = 0.3f;
    split[8] = 0.3f;
    EXPECT_EQ(decode({ step(6, 0.9f), split }), "oC");
}

TEST_F(NeuralDecoding, PrefersASameShapedCapitalAtTheStartOfAWordOnly)
{
    // "c" at the line's start, after a blank and after a quote becomes "C" when "C" has a hundredth of its
    // score; inside a word, or with less, it stays.
    EXPECT_EQ(decode({ step(4, 0.7f, 2, 0.25f), step(6, 0.9f), step(4, 0.7f, 2, 0.25f) }), "Coc");
    EXPECT_EQ(decode({ step(6, 0.9f), step(7, 0.9f), step(4, 0.9f, 2, 0.01f) }), "o C");
    EXPECT_EQ(decode({ step(3, 0.9f), step(4, 0.9f, 2, 0.008f) }), "\"c");
    EXPECT_EQ(decode({ step(3, 0.9f), step(4, 0.6f, 2, 0.3f) }), "\"C");
}

TEST_F(NeuralDecoding, GivesEachCharacterItsShapesBestScoreOverTheStepsItSpans)
{
    // "o" over two steps keeps the better; the capital chosen at the word's start scores as the small letter and
    // the capital together, one shape in the game's fonts.
    std::optional<DecodedLine> const line
        = decode_line({ step(4, 0.7f, 2, 0.25f), step(0, 0.9f), step(6, 0.5f), step(6, 0.8f), step(0, 0.6f) });
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "Co");
    ASSERT_EQ(line->scores.size(), 2u);
    EXPECT_FLOAT_EQ(line->scores[0], 0.95f);
    EXPECT_FLOAT_EQ(line->scores[1], 0.8f);

    // "l", "I" and "1" are one shape; "a" has none beside it.
    RecognitionAlphabet const lines = ascii_alphabet(std::vector<std::string> { "l", "I", "1", "a" });
    std::vector<float> const split { 0.1f, 0.45f, 0.3f, 0.15f, 0.0f };
    std::vector<float> const unsure_a { 0.0f, 0.0f, 0.0f, 0.45f, 0.55f };
    std::vector<float> scores = split;
    scores.insert(scores.end(), unsure_a.begin(), unsure_a.end());
    std::optional<DecodedLine> const il = decode_ctc(scores.data(), 2, lines);
    ASSERT_TRUE(il);
    EXPECT_EQ(il->text, "la");
    EXPECT_FLOAT_EQ(il->scores[0], 0.9f);
    EXPECT_FLOAT_EQ(il->scores[1], 0.55f);
}

// What the small fonts leave to chance in a name is settled by how the game writes names; the rest of the line,
// and a line without a name, stay as the model read them.
TEST(NeuralNameCharacters, AreSettledByHowTheGameWritesNames)
{
    struct Case {
        char const* read;
        char const* settled;
    };
    Case const cases[] = {
        // "I" and "l" are one shape in the sans fonts; a word begins with "l" only before a vowel, "y" or "l".
        { "You unlocked the details for the creature \"lce Witch\".",
            "You unlocked the details for the creature \"Ice Witch\"." },
        { "You earned the achievement \"lron will\".", "You earned the achievement \"Iron will\"." },
        { "You earned the achievement \"Lost in the Mists\".", "You earned the achievement \"Lost in the Mists\"." },
        { "You unlocked the details for the creature \"lion\".",
            "You unlocked the details for the creature \"lion\"." },
        { "You earned the achievement \"Who let the dogs out?\".",
            "You earned the achievement \"Who let the dogs out?\"." },
        { "You earned the achievement \"Allow Cookies?\".", "You earned the achievement \"Allow Cookies?\"." },
        // Nor does a word of small letters hold a capital "I" past its first letter; words of capitals keep theirs.
        { "You earned the achievement \"Do Not Feed the TrolIs\".",
            "You earned the achievement \"Do Not Feed the Trolls\"." },
        { "You earned the achievement \"King of the HiII\".", "You earned the achievement \"King of the Hill\"." },
        { "You earned the achievement \"IIlusionist\".", "You earned the achievement \"Illusionist\"." },
        { "You unlocked the details for the creature \"III-Fated Sailor\".",
            "You unlocked the details for the creature \"Ill-Fated Sailor\"." },
        { "You earned the achievement \"Rogue AI\".", "You earned the achievement \"Rogue AI\"." },
        // A first letter whose capital has its shape is the capital; later words keep what was read.
        { "You earned the achievement \"vim and Vigour\".", "You earned the achievement \"Vim and Vigour\"." },
        { "You earned the achievement \"salt of the Earth\".", "You earned the achievement \"Salt of the Earth\"." },
        { "You earned the achievement \"Master ofthe Nexus\".", "You earned the achievement \"Master ofthe Nexus\"." },
        { "You earned the achievement \"jewel of the Desert\".",
            "You earned the achievement \"jewel of the Desert\"." },
        // Letters that look like digits are digits in a word with a real digit among them.
        { "You earned the achievement \"Hunter of 1ooo Souls\".",
            "You earned the achievement \"Hunter of 1000 Souls\"." },
        { "You earned the achievement Quest for lO0l Pages.", "You earned the achievement Quest for 1001 Pages." },
        { "You earned the achievement \"The 1st Step of 1OOth\".", "You earned the achievement \"The 1st Step of 100th\"." },
        // Without a digit they are letters: roman numerals and words of names.
        { "You earned the achievement \"Slayer III\".", "You earned the achievement \"Slayer III\"." },
        { "You earned the achievement \"Ill Omen\".", "You earned the achievement \"Ill Omen\"." },
        { "You earned the achievement \"Ooo Shiny\".", "You earned the achievement \"Ooo Shiny\"." },
        { "You earned the achievement Quest for Iool Pages.", "You earned the achievement Quest for Iool Pages." },
        // A lone digit read among letters is the letter of its shape; marks after a number stay.
        { "You earned the achievement 'Guardian of the 0ld Ways'.",
            "You earned the achievement 'Guardian of the Old Ways'." },
        { "You unlocked the details for the creature \"0rc Berserker\"", "You unlocked the details for the creature \"Orc Berserker\"" },
        { "You unlocked the details for the creature \"G0lem\".",
            "You unlocked the details for the creature \"Golem\"." },
        { "You earned the achievement \"Slayer of 500!\".", "You earned the achievement \"Slayer of 500!\"." },
        // A digit that ends a word, and digits two or more to a word, are what the name says.
        { "You earned the achievement \"1v1 Champion\".", "You earned the achievement \"1v1 Champion\"." },
        { "You earned the achievement \"10k Gold\".", "You earned the achievement \"10k Gold\"." },
        { "You unlocked the details for the creature \"B1 Bomber\".",
            "You unlocked the details for the creature \"B1 Bomber\"." },
        { "You earned the achievement \"Room 101b\".", "You earned the achievement \"Room 101b\"." },
        // Among digits, a letter of a digit's shape that touches one is a digit.
        { "You earned the achievement \"10Ok Club\".", "You earned the achievement \"100k Club\"." },
        { "You earned the achievement \"Room 1O1b\".", "You earned the achievement \"Room 101b\"." },
        { "You earned the achievement \"Agent B1!\".", "You earned the achievement \"Agent B1!\"." },
        // Asterisks around a name are the small font's curly quotes.
        { "09:56 You unlocked the details for the creature *Arctic Faun*.",
            "09:56 You unlocked the details for the creature \"Arctic Faun\"." },
        { "You unlocked the details for the creature \"Bog Raider*.",
            "You unlocked the details for the creature \"Bog Raider\"." },
        // Lines without a name stay as they are.
        { "12:04 Loot of a rat: 3 gold coins, lots of *stuff*.",
            "12:04 Loot of a rat: 3 gold coins, lots of *stuff*." },
        { "You see a lever.", "You see a lever." },
    };
    for (Case const& c : cases) {
        DecodedLine line { c.read, std::vector<float>(std::string_view(c.read).size(), 0.99f) };
        settle_name(line.text);
        EXPECT_EQ(line.text, c.settled) << c.read;
        EXPECT_EQ(line.scores.size(), line.text.size()) << c.read;
    }
}

// The first tick of a closing curly double quote read as an apostrophe that ends the name goes, with its score.
TEST(NeuralNameCharacters, DropTheClosingQuotesFirstTickReadAsAnApostrophe)
{
    struct Case {
        char const* read;
        char const* dropped;
    };
    Case const cases[] = {
        { "Congratulations! You earned the achievement \"Clockwork Heart'\"",
            "Congratulations! You earned the achievement \"Clockwork Heart\"" },
        { "You earned the achievement \u201cClockwork Heart'\u201d.", "You earned the achievement \u201cClockwork Heart\u201d." },
        { "You earned the achievement \"Rat-Catcher's Luck\".", "You earned the achievement \"Rat-Catcher's Luck\"." },
        { "You earned the achievement 'Greenhorn''.", "You earned the achievement 'Greenhorn''." },
        { "12:04 Loot of a rat: 'stuff'\"", "12:04 Loot of a rat: 'stuff'\"" },
    };
    for (Case const& c : cases) {
        DecodedLine line { c.read, std::vector<float>(std::string_view(c.read).size(), 0.99f) };
        drop_closing_tick(line);
        EXPECT_EQ(line.text, c.dropped) << c.read;
        EXPECT_EQ(line.scores.size(), line.text.size()) << c.read;
    }
}

struct SureCase {
    char const* text;
    bool sure;
    int weak = -1; // the character that scores just below the bar; -1 for none
    int letters = -1; // the letters that the line finder counted in the line; -1 for a line not drawn from glyphs
    bool strokes_missed = false; // the recogniser read an "m" of the message words as "n"
};

TEST(NeuralSureLines, KeepOnlyNamesThatTheEngineIsSureOf)
{
    SureCase const cases[] = {
        { "You earned the achievement \"King of the Hill\".", true },
        { "15:20 You unlocked the details for the creature \"Ice Witch\".", true },
        { "You earned the achievement Hunter of 1000 Souls.", true },
        { "You earned the achievement \"What a Catch!\"", true },
        { "You earned the achievement \"Rat-Catcher's Luck\".", true },
        // Weak characters outside the name do not matter, a weak one inside it does.
        { "You earned the achieve ment \"Hold the Door\".", true, 3 },
        { "You earned the achievement \"King of the Hilr\".", false, 43 },
        // Shapes that the game's names never have.
        { "You completed the details for the creature \"lce Witch\".", false },
        { "You completed the details for the creature \"Gloom wolf\".", false },
        { "You completed the details for the creature \"ciffStrider\".", false },
        { "You unlocked the details for the creature \"wThe Ratcatcher\".", false },
        // A name written as a sentence capitalises its first word only; one word begun small among capitals is a
        // capital misread, and so is a capital among a sentence's small words.
        { "You earned the achievement \"Who let the dogs out?\".", true },
        { "You earned the achievement \"Live and let live\".", true },
        { "You unlocked the details for the creature \"Rust nonster\".", false },
        { "You earned the achievement \"Never let them See you bleed\".", false },
        { "You earned the achievement \"the lion sleeps tonight\".", false },
        { "You unlocked the details for the creature *Young Sea Serpent*.", false },
        { "You earned the achievement \"Champion of Thais\"*", true },
        { "Congratulations! You earned the achievement \"Clockwork Heart'\"", false },
        // An anchor glued to the letters before it is another sentence.
        { "You learned the achievement \"Time Lord\".", false },
        { "You unlocked the indetails for the creature Ghoul.", false },
        { "You unlocked the details  for the creature Ghoul.", true },
        // A part of a word holds one capital at most, unless it is a roman numeral in capitals.
        { "You earned the achievement \"Warden XII\".", true },
        { "You earned the achievement \"Dungeon Delver IV\".", true },
        { "You unlocked the details for the creature \"Mooh'Tah Warrior\".", true },
        { "You earned the achievement \"Jack-of-All-Trades\".", true },
        { "You earned the achievement \"ILL Omen\".", false },
        { "You earned the achievement \"Jack of ALL Trades\".", false },
        { "You unlocked the details for the creature \"Oblivion VWalker\".", false },
        { "You earned the achievement \"Sentinel Iv\".", false },
        { "You earned the achievement \"Slayer IIl\".", false },
        { "You earned the achievement \"IOk Gold\".", false },
        { "You earned the achievement \"Ivy League\".", true },
        { "You earned the achievement \"Mix Master\".", true },
        // Names are written in letters, digits, blanks and a few marks.
        { "You earned the achievement \"I@k Gold\".", false },
        { "You earned the achievement \"Fight, Flight or Feast!\".", true },
        // A quoted name whose line stops before the closing quote is a piece of a cut message.
        { "ou unlocked the details for the creature \"Mutated", false },
        { "You unlocked the details for the creature 'Young.", false },
        { "You unlocked the details for the creature 'Young Sea Serpent'.", true },
        // A name without quotes ends at the message's full stop; a line that stops first was cut in the name.
        { "e details for the creature De", false },
        { "You unlocked the details for the creature Deepling Warrior .", true },
        { "You earned the achievement What a Catch!", true },
        // An opening quote may stand a blank away from the name; a blank before the closing one is where thin
        // glyphs were lost.
        { "You earned the achievement \" Ill Omen\".", true },
        { "You completed the details for the creature \" Cloaked Assassin\" .", true },
        { "You completed the details for the creature \" Cloaked", false },
        { " 00:34 You earned the achievement \"Slayer \".", false },
        // Either quote may be curly.
        { "You earned the achievement 'Greenhorn\u2019.", true },
        { "You earned the achievement \u201cLeaf Golem\u201d.", true },
        { "You earned the achievement \u201cLeaf", false },
        // A line drawn from the client's glyphs reads every one of them: 49 letters and digits here, and 50
        // letters and marks "!" in the last.
        { "13:07 You completed the details for the creature 'Hellhound'.", true, -1, 49 },
        { "13:07 You completed the details for the creature 'Hellhound'.", true, -1, 47 },
        { "13:07 You completed the details for the creature 'Helhound'.", false, -1, 49 },
        { "Congratulations! You earned the achievement 'What a Catch!'.", true, -1, 50 },
        // Where the recogniser missed the middle stroke of an "m" in the message words, a name with a letter that
        // such a miss makes ("n" of "m", "u" of "w", "H" of "W") is unsure; other names are not.
        { "21:41 You earned the achievement \"Iron Hill\".", false, -1, -1, true },
        { "13:00 You unlocked the details for the creature \"Denon Skeleton\"", false, -1, -1, true },
        { "22:43 You earned the achievement 'Lord of the Lost Isles'.", true, -1, -1, true },
        // Lines without a name are not judged, however weak.
        { "12:04 Loot of a rat: 3 gold coins.", true, 2 },
        { "You earned the achievement", true, 0 },
    };
    for (SureCase const& c : cases) {
        DecodedLine line { c.text, std::vector<float>(std::string_view(c.text).size(), 0.99f) };
        if (c.weak >= 0) {
            line.scores[static_cast<std::size_t>(c.weak)] = kSureCharacter - 0.01f;
        }
        EXPECT_EQ(is_sure(line, c.letters, c.strokes_missed), c.sure) << c.text << " (" << c.letters << " letters)";
    }
}

// Two recognisers that read the same name bear out its characters and their count, however weak the scores or
// however many glyphs the line finder counted; a name of an unsound form stays unsure.
TEST(NeuralSureLines, AnotherRecognisersAgreementStandsForScoresAndCountsButNotForTheForm)
{
    struct AgreedCase {
        char const* text;
        int weak; // a character scored just below kSureCharacter, or -1
        int letters; // the letters counted in the line, or -1
        bool alone; // sure without agreement
        bool agreed; // sure when another recogniser read the same name
    };
    AgreedCase const cases[] = {
        { "You earned the achievement \"King of the Hill\".", 33, -1, false, true },
        { "13:07 You completed the details for the creature 'Helhound'.", -1, 49, false, true },
        { "You earned the achievement \"Hold the Door\".", -1, -1, true, true },
        { "You earned the achievement \"I@k Gold\".", -1, -1, false, false },
        { "ou unlocked the details for the creature \"Mutated", 45, -1, false, false },
        { "You earned the achievement \"Gloom wolf\".", -1, -1, false, false },
    };
    for (AgreedCase const& c : cases) {
        for (bool const agreed : { false, true }) {
            DecodedLine read { c.text, std::vector<float>(std::string_view(c.text).size(), 0.99f) };
            if (c.weak >= 0) {
                read.scores[static_cast<std::size_t>(c.weak)] = kSureCharacter - 0.01f;
            }
            EXPECT_EQ(settle_line(herald::core::text_lines::TextLine {}, c.letters, read, agreed),
                agreed ? c.agreed : c.alone)
                << c.text << (agreed ? " (agreed)" : " (alone)");
        }
    }
    // A name without quotes and without the full stop after it: in smoothed text, whose faint full stop is often
    // not read, the agreement stands in for it; in the client's flat glyphs, where both recognisers read the same
    // drawn line, it does not.
    for (bool const smooth : { false, true }) {
        std::string const text = "You unlocked the details for the creature Demon Skeleton";
        herald::core::text_lines::TextLine line;
        line.smooth = smooth;
        DecodedLine alone { text, std::vector<float>(text.size(), 0.99f) };
        DecodedLine agreed = alone;
        EXPECT_FALSE(settle_line(line, -1, alone, false)) << smooth;
        EXPECT_EQ(settle_line(line, -1, agreed, true), smooth);
    }
}

// A comma that ends the line is the message's full stop misread, by either engine, unless the line's last glyph
// has a comma's shape (text_lines' tests tell the two apart); a line found without ink has none.
TEST(NeuralSureLines, AFinalCommaIsTheMessagesFullStop)
{
    std::string const text = "You earned the achievement 'Sleepless in Stonehold',";
    DecodedLine read { text, std::vector<float>(text.size(), 0.99f) };
    EXPECT_TRUE(settle_line(herald::core::text_lines::TextLine {}, -1, read, false));
    EXPECT_EQ(read.text, "You earned the achievement 'Sleepless in Stonehold'.");
}

} // namespace
