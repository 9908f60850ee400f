// The line finder of the platform engine on small constructed images: letters of a tiny bitmap font, drawn as
// the game's client draws them (flat colour, never smoothed, with a near-black outline, a drop shadow, or plain
// on the console's dark background), over a busy scene with light patches of its own.

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/tesseract_text.hpp"
#include "ocr/text_lines.hpp"

namespace {

using herald::core::text_lines::Box;
using herald::core::text_lines::find_text_lines;
using herald::core::text_lines::last_glyph_looks_like_comma;
using herald::core::text_lines::RgbView;
using herald::core::text_lines::TextLine;
using herald::core::text_lines::word_gap;

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

constexpr Rgb kWhite { 244, 244, 244 };
constexpr Rgb kGreen { 0, 224, 0 };
constexpr Rgb kYellow { 244, 244, 0 };
constexpr Rgb kOrange { 250, 150, 30 };
constexpr Rgb kConsole { 38, 36, 34 };

// Glyphs 5 columns wide and 9 rows high: rows 0 and 1 above the x-height, 2 to 6 the x-height, 7 and 8 below the
// baseline. A glyph is drawn 6 columns apart from the next; a space is 4 columns more.
std::map<char, std::vector<std::string_view>> const kFont = {
    { 'H', { "#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", ".....", "....." } },
    { 'T', { "#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#..", ".....", "....." } },
    { 'o', { ".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###.", ".....", "....." } },
    { 'u', { ".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#", ".....", "....." } },
    { 'n', { ".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#", ".....", "....." } },
    { 'i', { "..#..", ".....", "..#..", "..#..", "..#..", "..#..", "..#..", ".....", "....." } },
    { 'g', { ".....", ".....", ".####", "#...#", "#...#", ".####", "....#", "....#", ".###." } },
    { '.', { ".....", ".....", ".....", ".....", ".....", ".....", "..#..", ".....", "....." } },
    { ',', { ".....", ".....", ".....", ".....", ".....", ".....", "..#..", "..#..", ".#..." } },
    // The full stop of the fixed fonts: a small plus whose lower arm hangs one row below the baseline.
    { '*', { ".....", ".....", ".....", ".....", ".....", "..#..", ".###.", "..#..", "....." } },
    { '"', { ".#.#.", ".#.#.", ".....", ".....", ".....", ".....", ".....", ".....", "....." } },
};
constexpr int kGlyphRows = 9;
constexpr int kAdvance = 6;
constexpr int kSpace = 4;

// The smallest fixed fonts (5x7, 6x9): small letters 4 rows high, capitals 6.
std::map<char, std::vector<std::string_view>> const kTinyFont = {
    { 'H', { "#...#", "#...#", "#####", "#...#", "#...#", "#...#", "....." } },
    { 'o', { ".....", ".....", ".###.", "#...#", "#...#", ".###.", "....." } },
    { 'n', { ".....", ".....", "####.", "#...#", "#...#", "#...#", "....." } },
};

// Smoothed: the glyph's rows alternate between two shades, and a fainter edge follows each stroke on its right,
// as smoothed text blends its edges into the background.
enum class Effect { Outline, Shadow, Plain, Smoothed };

class Image {
public:
    Image(int width, int height)
        : m_width(width)
        , m_height(height)
        , m_pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
    {
    }

    // A busy scene: blocks of 2 x 2 pixels in dull colours that change from block to block, and light patches
    // (snow, sand) too large to be letters, with speckles.
    void scene()
    {
        std::uint32_t state = 12345;
        auto next = [&] {
            state = state * 1103515245u + 12345u;
            return static_cast<int>((state >> 16) & 0x7fff);
        };
        for (int y = 0; y < m_height; y += 2) {
            for (int x = 0; x < m_width; x += 2) {
                Rgb const c { static_cast<std::uint8_t>(40 + next() % 90), static_cast<std::uint8_t>(60 + next() % 100),
                    static_cast<std::uint8_t>(30 + next() % 70) };
                fill(x, y, 2, 2, c);
            }
        }
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 60; ++x) {
                set(m_width - 70 + x, 5 + y, next() % 5 == 0 ? Rgb { 214, 214, 226 } : Rgb { 236, 236, 244 });
            }
        }
    }

    void fill(int x0, int y0, int w, int h, Rgb c)
    {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                set(x, y, c);
            }
        }
    }

    void set(int x, int y, Rgb c)
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
            return;
        }
        std::uint8_t* p = &m_pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }

    // Draws `text` with the top of its glyph cells at `top` and returns the box of its glyph pixels.
    Box text(int left, int top, std::string_view text, Rgb colour, Effect effect,
        std::map<char, std::vector<std::string_view>> const& font = kFont)
    {
        std::vector<std::pair<int, int>> on;
        int x = left;
        for (char c : text) {
            if (c == ' ') {
                x += kSpace;
                continue;
            }
            auto const& rows = font.at(c);
            for (int gy = 0; gy < static_cast<int>(rows.size()); ++gy) {
                for (int gx = 0; gx < 5; ++gx) {
                    if (rows[static_cast<std::size_t>(gy)][static_cast<std::size_t>(gx)] == '#') {
                        on.emplace_back(x + gx, top + gy);
                    }
                }
            }
            x += kAdvance;
        }
        Rgb const dark { 8, 8, 8 };
        for (auto const& [px, py] : on) {
            if (effect == Effect::Outline) {
                fill(px - 1, py - 1, 3, 3, dark);
            } else if (effect == Effect::Shadow) {
                set(px + 1, py + 1, dark);
            }
        }
        Box box { 1 << 30, 1 << 30, -1, -1 };
        if (effect == Effect::Smoothed) {
            for (auto const& [px, py] : on) {
                set(px + 1, py, Rgb { 120, 120, 120 });
            }
        }
        for (auto const& [px, py] : on) {
            Rgb const shade = effect == Effect::Smoothed && py % 2 == 1
                ? Rgb { static_cast<std::uint8_t>(colour.r - 20), static_cast<std::uint8_t>(colour.g - 20),
                      static_cast<std::uint8_t>(colour.b - 20) }
                : colour;
            set(px, py, shade);
            box = Box { std::min(box.left, px), std::min(box.top, py), std::max(box.right, px + 1),
                std::max(box.bottom, py + 1) };
        }
        return box;
    }

    RgbView view() const
    {
        return RgbView { m_pixels.data(), m_width, m_height, static_cast<std::size_t>(m_width) * 3 };
    }

private:
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_pixels;
};

void expect_box(Box const& found, Box const& drawn, std::string const& what)
{
    EXPECT_EQ(found.left, drawn.left) << what;
    EXPECT_EQ(found.top, drawn.top) << what;
    EXPECT_EQ(found.right, drawn.right) << what;
    EXPECT_EQ(found.bottom, drawn.bottom) << what;
}

// The line's glyph pixels, and its pixels that are partly ink.
std::pair<std::size_t, std::size_t> inked(TextLine const& line)
{
    std::size_t full = 0;
    std::size_t partly = 0;
    for (std::uint8_t v : line.ink) {
        full += v == 255 ? 1 : 0;
        partly += v > 0 && v < 255 ? 1 : 0;
    }
    return { full, partly };
}

TEST(TextLines, FindsOutlinedShadowedAndConsoleLinesInReadingOrderAndNothingOfTheScene)
{
    Image image(320, 200);
    image.scene();
    image.fill(0, 120, 320, 80, kConsole);
    // The console's rows stand one pixel apart; a descender of the upper row comes close to the lower row.
    Box const console_low = image.text(4, 141, "Hug ion.", kOrange, Effect::Plain);
    Box const console_high = image.text(4, 131, "Tung Hon", kYellow, Effect::Plain);
    Box const shadowed = image.text(150, 70, "Hung Tonn", kGreen, Effect::Shadow);
    Box const outlined = image.text(100, 20, "Hon \"Tui\" Hug", kWhite, Effect::Outline);
    // The same row in another colour, farther than a wide space away: a line of its own, read after the first.
    Box const beside = image.text(20, 71, "Ton", kWhite, Effect::Outline);

    std::vector<TextLine> const lines = find_text_lines(image.view());
    ASSERT_EQ(lines.size(), 5u);
    expect_box(lines[0].box, outlined, "outlined, with its quotes");
    expect_box(lines[1].box, beside, "the short line left of the shadowed one");
    expect_box(lines[2].box, shadowed, "shadowed");
    expect_box(lines[3].box, console_high, "upper console row");
    expect_box(lines[4].box, console_low, "lower console row, with the dot of the i and the full stop");
    // Only the glyphs' own pixels are ink: "Ton" has 11 + 12 + 12 of them, and none of its outline.
    EXPECT_EQ(inked(lines[1]), std::make_pair(std::size_t { 11 + 12 + 12 }, std::size_t { 0 }));
}

TEST(TextLines, SmoothedTextKeepsItsShadedEdgesAsPartialInk)
{
    Image image(160, 40);
    image.fill(0, 0, 160, 40, kConsole);
    Box const drawn = image.text(6, 10, "Hon Tung", kWhite, Effect::Smoothed);
    std::vector<TextLine> const lines = find_text_lines(image.view());
    ASSERT_EQ(lines.size(), 1u);
    // The box grows by a pixel on each side for the edges; every glyph pixel is full ink, each edge pixel that
    // no glyph covers is partly ink, and the background is none.
    expect_box(lines[0].box, Box { drawn.left - 1, drawn.top - 1, drawn.right + 1, drawn.bottom + 1 }, "smoothed");
    auto const [full, partly] = inked(lines[0]);
    EXPECT_EQ(full, 17u + 12u + 12u + 11u + 12u + 12u + 17u); // H o n, T u n g
    EXPECT_GT(partly, 20u);
    std::size_t const area = static_cast<std::size_t>(lines[0].box.width() * lines[0].box.height());
    EXPECT_LT(full + partly, area / 2);
}

TEST(TextLines, ScatteredMarksShortRunsAndEmptyImagesGiveNoLine)
{
    Image image(200, 100);
    image.scene();
    image.text(10, 10, "Ho", kWhite, Effect::Outline);
    image.text(10, 40, ". , . \"", kWhite, Effect::Outline);
    EXPECT_TRUE(find_text_lines(image.view()).empty());

    EXPECT_TRUE(find_text_lines(RgbView {}).empty());
}

// In the console, whose rows stand a pixel apart, a quote at the top of a row touches the descenders of the row
// above in the same colour; it is a mark of its own row.
TEST(TextLines, GivesAMarkTheRowWhoseLettersItShares)
{
    Image image(200, 40);
    image.fill(0, 0, 200, 40, kConsole);
    Box const upper = image.text(4, 10, "Hug Tung", kWhite, Effect::Plain);
    Box const lower = image.text(4, 20, "Hon \"nun\"", kWhite, Effect::Plain);
    std::vector<TextLine> const lines = find_text_lines(image.view(), 3);
    ASSERT_EQ(lines.size(), 2u);
    expect_box(lines[0].box, upper, "the upper row, without the quotes below it");
    expect_box(lines[1].box, lower, "the lower row, with its quotes");
}

// A short word that the scene hid leaves its line's two parts one line; another colour on the row stays apart.
TEST(TextLines, KeepsALineWholeAcrossAWordItsSceneHid)
{
    Image image(240, 40);
    image.fill(0, 0, 240, 40, kConsole);
    Box const left = image.text(10, 16, "Hon Tung", kWhite, Effect::Plain);
    Box const right = image.text(left.right + 22, 16, "Hon", kWhite, Effect::Plain);
    image.text(right.right + 22, 16, "Tun", kOrange, Effect::Plain);
    std::vector<TextLine> const lines = find_text_lines(image.view(), 3);
    ASSERT_EQ(lines.size(), 2u);
    expect_box(lines[0].box, Box { left.left, left.top, right.right, left.bottom }, "both parts of the white line");
}

// Text drawn without an outline stands out against the scene's dim ground as well as against the console.
TEST(TextLines, FindsPlainTextOverADimGround)
{
    // Stone, and the client's translucent band over snow, which leaves a ground a little lighter than stone. On
    // that lighter ground only text far brighter than it counts: the scene's light specks are not.
    struct Case {
        char const* what;
        Rgb ground;
        Rgb text;
        bool found;
    };
    Case const cases[] = {
        { "green over stone", { 92, 90, 86 }, kGreen, true },
        { "orange over the band over snow", { 101, 103, 104 }, kOrange, true },
        { "white over the band over snow", { 104, 104, 104 }, kWhite, true },
        { "grey specks over the band over snow", { 104, 104, 104 }, { 200, 200, 200 }, false },
    };
    for (Case const& c : cases) {
        Image image(200, 40);
        image.fill(0, 0, 200, 40, c.ground);
        Box const drawn = image.text(10, 16, "Hon Tung", c.text, Effect::Plain);
        std::vector<TextLine> const lines = find_text_lines(image.view(), 6);
        ASSERT_EQ(lines.size(), c.found ? 1u : 0u) << c.what;
        if (c.found) {
            expect_box(lines[0].box, drawn, c.what);
        }
    }
}

TEST(TextLines, FindsTheLinesOfTheSmallestFixedFonts)
{
    Image image(200, 40);
    image.scene();
    Box const drawn = image.text(10, 16, "Hon non", kWhite, Effect::Outline, kTinyFont);
    std::vector<TextLine> const lines = find_text_lines(image.view(), 6);
    ASSERT_EQ(lines.size(), 1u);
    expect_box(lines[0].box, drawn, "a line of four-row small letters");
    EXPECT_EQ(lines[0].letters, 6);
}

// Specks of the line's colour (snow, sparks) a few rows above or below its letters are not its marks: joined, they
// make the drawn line taller and its glyphs smaller to the recogniser, and read as dots and commas. The line's own
// dots, quotes and commas stay, the comma's tail hanging below the letters among them.
TEST(TextLines, SpecksAboveAndBelowALineAreNotItsMarks)
{
    Image image(200, 60);
    image.scene();
    Box const drawn = image.text(10, 20, "\"Hon\" Tui, Hon", kWhite, Effect::Outline);
    auto speck = [&](int x, int y) {
        image.fill(x - 1, y - 1, 3, 3, Rgb { 8, 8, 8 });
        image.set(x, y, kWhite);
    };
    speck(30, drawn.top - 3);
    speck(60, drawn.bottom + 2);
    std::vector<TextLine> const lines = find_text_lines(image.view());
    ASSERT_EQ(lines.size(), 1u);
    // The comma hangs two rows below the letters' baseline, within the rows of the glyph cells.
    expect_box(lines[0].box, drawn, "the line without the specks");
}

// Letters that each stand a little lower than the one before join one by one, but a line of text is never taller
// than two of its tallest letters: such a staircase, as snow or noise can make one across the whole screen, is
// no line, while the same letters on one row are.
TEST(TextLines, AStaircaseTallerThanTwoLettersIsNoLine)
{
    Image stairs(240, 140);
    stairs.fill(0, 0, 240, 140, kConsole);
    for (int i = 0; i < 30; ++i) {
        stairs.text(4 + i * kAdvance, 4 + i * 3, "H", kWhite, Effect::Plain);
    }
    EXPECT_TRUE(find_text_lines(stairs.view()).empty());

    Image row(240, 40);
    row.fill(0, 0, 240, 40, kConsole);
    row.text(4, 10, std::string(30, 'H'), kWhite, Effect::Plain);
    EXPECT_EQ(find_text_lines(row.view()).size(), 1u);
}

TEST(TextLines, TellsACommaFromAFullStopByItsShapeAndTheBaseline)
{
    struct Case {
        std::string_view text;
        bool comma;
    };
    Case const cases[] = {
        { "Hon,", true },
        { "Hon.", false },
        { "Hon*", false },
        { "Hon\".", false },
        { "Hug", false }, // a descender, but as wide as a letter
        { "Hon", false },
    };
    for (Case const& c : cases) {
        Image image(120, 40);
        image.fill(0, 0, 120, 40, kConsole);
        image.text(5, 10, c.text, kWhite, Effect::Plain);
        std::vector<TextLine> const lines = find_text_lines(image.view());
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_EQ(last_glyph_looks_like_comma(lines[0]), c.comma) << c.text;
    }
}

// The gaps between the glyphs of one message line of the game-like screenshots, as the line finder's lines give
// them (widths and how many of each), its letters, and how many of the gaps are word gaps. Widening a letter gap
// splits a word ("ach ieve ment"), missing a word gap joins two ("forthe"); either breaks a name or its anchor.
TEST(TextLines, TellsWordGapsFromLetterGapsInFixedAndProportionalFonts)
{
    struct Case {
        char const* what;
        std::vector<std::pair<int, int>> widths; // (width, how many)
        int letters;
        int word_gaps;
    };
    Case const cases[] = {
        // Letters 1 apart and a few 2 or 3 apart beside round letters; words 4 or 5 apart.
        { "helvR10", { { 1, 38 }, { 2, 3 }, { 3, 3 }, { 4, 8 }, { 5, 1 } }, 49, 9 },
        // Letters mostly 2 apart, once 3; words 4 to 6.
        { "luBS10", { { 1, 17 }, { 2, 36 }, { 3, 1 }, { 4, 5 }, { 5, 2 }, { 6, 1 } }, 56, 8 },
        // Letters 2 apart, a few 3; words 5 or 6, with no gap of 4 at all.
        { "dejavu-sans-bold-11", { { 1, 18 }, { 2, 25 }, { 3, 3 }, { 5, 4 }, { 6, 3 } }, 49, 7 },
        // A fixed width font: 2 to 4 beside narrow letters, 7 to 9 between words.
        { "fixed-6x13", { { 1, 28 }, { 2, 6 }, { 3, 2 }, { 4, 1 }, { 7, 7 }, { 9, 1 } }, 42, 8 },
        // Fixed width fonts drawn a column apart: letters 1 to 4 apart, words 8 to 12, in a message whose long
        // words hold more letters each than English text does.
        { "fixed-7x13B", { { 1, 2 }, { 2, 46 }, { 3, 2 }, { 4, 1 }, { 10, 4 }, { 11, 1 }, { 12, 1 } }, 52, 6 },
        { "terminus-bold-14", { { 1, 35 }, { 2, 8 }, { 3, 5 }, { 4, 2 }, { 9, 4 }, { 10, 1 }, { 11, 1 } }, 52, 6 },
        { "helvB12", { { 1, 16 }, { 2, 31 }, { 3, 4 }, { 7, 5 }, { 8, 1 } }, 52, 6 },
        // One gap far wider than the rest leads to a stray mark, not to the only word of a long line.
        { "stray mark", { { 1, 30 }, { 2, 8 }, { 4, 6 }, { 5, 2 }, { 14, 1 } }, 48, 9 },
        { "one word", { { 1, 4 }, { 2, 2 } }, 7, 0 },
        { "one glyph", {}, 1, 0 },
    };
    for (Case const& c : cases) {
        std::vector<int> gaps;
        for (auto const& [width, count] : c.widths) {
            gaps.insert(gaps.end(), static_cast<std::size_t>(count), width);
        }
        int const cut = word_gap(gaps, c.letters);
        auto const words = cut == 0 ? 0 : std::count_if(gaps.begin(), gaps.end(), [&](int g) { return g >= cut; });
        EXPECT_EQ(words, c.word_gaps) << c.what << ": cut at " << cut;
    }
}

// Tesseract's typographic apostrophe inside a name is the client's straight one; curly quotes around the name
// stay for the name rule.
TEST(TesseractText, StraightensApostrophesBetweenLettersOnly)
{
    struct Case {
        char const* read;
        char const* straightened;
    };
    Case const cases[] = {
        { "You earned the achievement \u201cTomb Raider\u2019s Nightmare\u201d.",
            "You earned the achievement \u201cTomb Raider's Nightmare\u201d." },
        { "creature \u2018Mooh\u2019Tah Warrior\u2019.", "creature \u2018Mooh'Tah Warrior\u2019." },
        { "achievement \u2018Greenhorn\u2019.", "achievement \u2018Greenhorn\u2019." },
        { "creature \"Tyrant\u2018s Hound\".", "creature \"Tyrant's Hound\"." },
        { "creature \"Tyrant\u2018\u2019s Hound\".", "creature \"Tyrant's Hound\"." },
        { "\u2019", "\u2019" },
    };
    for (Case const& c : cases) {
        std::vector<int> sources;
        std::string const text = herald::core::tesseract_text::straighten_apostrophes(c.read, &sources);
        EXPECT_EQ(text, c.straightened) << c.read;
        // Each character still knows where it was read, so that its confidence stays with it.
        ASSERT_EQ(sources.size(), text.size()) << c.read;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\'') {
                EXPECT_EQ(c.read[static_cast<std::size_t>(sources[i])], text[i]) << c.read << " at " << i;
            }
        }
    }
}

} // namespace
