// Names held against the glyphs of their own line, on lines drawn in the X bitmap fonts that the client's look
// is modelled on: the bold fixed font whose "m", "w", "M" and "W" recognisers read as "n", "u" and "H", and a
// proportional font that recognisers read right.

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include "ocr/line_settling.hpp"
#include "ocr/message_words.hpp"
#include "ocr/name_glyphs.hpp"
#include "ocr/text_lines.hpp"

namespace {

using herald::core::text_lines::TextLine;
namespace name_glyphs = herald::core::name_glyphs;
namespace message_words = herald::core::message_words;

constexpr char const* kBoldFixed = "/usr/share/fonts/X11/misc/7x13B.pcf.gz";
constexpr char const* kFixed = "/usr/share/fonts/X11/misc/6x13.pcf.gz";
constexpr char const* kHelvetica = "/usr/share/fonts/X11/75dpi/helvR12.pcf.gz";
constexpr char const* kHackBold = "/usr/share/fonts/truetype/hack/Hack-Bold.ttf";
constexpr char const* kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
struct LibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};

// The line as the line finder hands it on: the glyphs' pixels at 255, unsmoothed, with the font's own advances
// and a margin of two pixels. Non-ASCII quotes are drawn as straight ones, which the bitmap fonts hold. An
// outline font is drawn `pixels` high, without smoothing, one column apart as the client spaces such fonts.
TextLine draw(char const* font, std::string const& text, int pixels = 0)
{
    int const spacing = pixels > 0 ? 1 : 0;
    FT_Library raw_library = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&raw_library), 0);
    std::unique_ptr<FT_LibraryRec_, LibraryDeleter> const library(raw_library);
    FT_Face raw_face = nullptr;
    EXPECT_EQ(FT_New_Face(library.get(), font, 0, &raw_face), 0) << font;
    std::unique_ptr<FT_FaceRec_, FaceDeleter> const face(raw_face);
    if (!face) {
        return {};
    }
    if (pixels > 0) {
        FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(pixels));
    } else {
        FT_Select_Size(face.get(), 0);
    }
    int const ascent = static_cast<int>(face->size->metrics.ascender >> 6);
    int const height = static_cast<int>(face->size->metrics.height >> 6) + 4;
    int width = 4;
    for (char c : text) {
        FT_Load_Char(face.get(), static_cast<unsigned char>(c), FT_LOAD_DEFAULT);
        width += static_cast<int>(face->glyph->advance.x >> 6) + spacing;
    }
    TextLine line;
    line.box = { 100, 200, 100 + width, 200 + height };
    line.ink.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    int pen = 2;
    for (char c : text) {
        FT_Load_Char(face.get(), static_cast<unsigned char>(c), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO);
        FT_GlyphSlot const glyph = face->glyph;
        FT_Bitmap const& bitmap = glyph->bitmap;
        for (unsigned y = 0; y < bitmap.rows; ++y) {
            for (unsigned x = 0; x < bitmap.width; ++x) {
                if ((bitmap.buffer[y * static_cast<unsigned>(bitmap.pitch) + x / 8] >> (7 - x % 8)) & 1) {
                    int const px = pen + glyph->bitmap_left + static_cast<int>(x);
                    int const py = 2 + ascent - glyph->bitmap_top + static_cast<int>(y);
                    if (px >= 0 && px < width && py >= 0 && py < height) {
                        line.ink[static_cast<std::size_t>(py) * static_cast<std::size_t>(width)
                            + static_cast<std::size_t>(px)]
                            = 255;
                    }
                }
            }
        }
        pen += static_cast<int>(glyph->advance.x >> 6) + spacing;
        line.letters += std::isalnum(static_cast<unsigned char>(c)) != 0 ? 1 : 0;
    }
    return line;
}

struct Case {
    char const* title;
    char const* font;
    char const* drawn;
    char const* read;
    char const* settled;
    bool whole_name;
    int pixels = 0; // the size of an outline font
};

class NameGlyphs : public testing::TestWithParam<Case> { };

TEST_P(NameGlyphs, SettlesTheNameByTheLinesOwnGlyphs)
{
    Case const& c = GetParam();
    TextLine const line = draw(c.font, c.drawn, c.pixels);
    ASSERT_FALSE(line.ink.empty());
    std::string text = message_words::mend(c.read);
    name_glyphs::Checked const checked = name_glyphs::settle(line, text);
    EXPECT_EQ(text, c.settled);
    EXPECT_EQ(checked.whole_name, c.whole_name);
}

INSTANTIATE_TEST_SUITE_P(Lines, NameGlyphs,
    testing::Values(
        // The bold fixed font: "m" is an "n" with a notch, told by the "m" of "achievement" even where the
        // recogniser read that one as "n" too.
        Case { "notched_m_by_the_anchors_m", kBoldFixed, "12:01 You earned the achievement \"Mummy Dearest\".",
            "12:01 You earned the achievenent \"Nunny Dearest\".",
            "12:01 You earned the achievement \"Mummy Dearest\".", true },
        // No "m" among the creature message's words: the notch itself tells it, and the split foot a "w".
        Case { "notch_and_split_foot_without_an_m", kBoldFixed,
            "You unlocked the details for the creature \"Wyrm Dawnfire\".",
            "You unlocked the details for the creature \"Hyrn Daunfire\".",
            "You unlocked the details for the creature \"Wyrm Dawnfire\".", true },
        // A blank read where the glyphs leave none, or none where they leave one, moves no letter against its
        // glyph.
        Case { "name_words_run_together", kBoldFixed, "You earned the achievement \"Mummy Dearest\".",
            "You earned the achievenent \"NunnyDearest\".", "You earned the achievement \"MummyDearest\".", true },
        Case { "blank_read_in_a_word", kBoldFixed, "You earned the achievement \"Lumberjack\".",
            "You earned the achievement \"Lunber jack\".", "You earned the achievement \"Lumber jack\".", true },
        Case { "tapered_capitals", kBoldFixed, "You unlocked the details for the creature \"Un'Gor Warlord\".",
            "You unlocked the details for the creature \"Un'Gor Harlord\".",
            "You unlocked the details for the creature \"Un'Gor Warlord\".", true },
        // An "N" is lopsided in every font and an "H" is not: the bold fixed font's "N" read as "H" is an "N",
        // and the fixed font's "N", whose diagonal thins its top row, stays one.
        Case { "lopsided_h_is_an_n", kBoldFixed, "You unlocked the details for the creature \"Nightmare Scion\".",
            "You unlocked the details for the creature \"Hightmare Scion\".",
            "You unlocked the details for the creature \"Nightmare Scion\".", true },
        Case { "lopsided_h_is_an_n_in_an_achievement", kBoldFixed,
            "You earned the achievement \"Necromancer\".", "You earned the achievenent \"Hecromancer\".",
            "You earned the achievement \"Necromancer\".", true },
        // Stems of unlike widths make no "N" of an "H": Hack Bold drawn without smoothing.
        Case { "unlike_stems_stay_an_h", kHackBold, "You unlocked the details for the creature \"Howling Wraith\".",
            "You unlocked the details for the creature \"Howling Wraith\".",
            "You unlocked the details for the creature \"Howling Wraith\".", true, 12 },
        Case { "unlike_stems_stay_an_h_larger", kHackBold, "You completed the details for the creature \"Northern Harpy\".",
            "You completed the details for the creature \"Northern Harpy\".",
            "You completed the details for the creature \"Northern Harpy\".", true, 14 },
        Case { "fixed_n_stays", kFixed, "You unlocked the details for the creature \"Nightmare Scion\".",
            "You unlocked the details for the creature \"Nightmare Scion\".",
            "You unlocked the details for the creature \"Nightmare Scion\".", true },
        Case { "fixed_n_stays_where_an_m_was_missed", kFixed, "You earned the achievement \"Do Not Feed the Trolls\".",
            "You earned the achievenent \"Do Not Feed the Trolls\".",
            "You earned the achievement \"Do Not Feed the Trolls\".", true },
        // A small letter and its capital of the same shape: as tall as the message words' own small one, or
        // taller.
        Case { "small_of_by_its_height", kBoldFixed,
            "Congratulations! You earned the achievement \"Lord of the Rings\".",
            "Congratulations! You earned the achievement \"Lord Of the Rings\".",
            "Congratulations! You earned the achievement \"Lord of the Rings\".", true },
        Case { "capital_s_by_its_height", kBoldFixed, "You unlocked the details for the creature \"Sea Serpent\".",
            "You unlocked the details for the creature \"sea serpent\".",
            "You unlocked the details for the creature \"Sea Serpent\".", true },
        Case { "a_letter_drawn_as_a_message_letter", kBoldFixed,
            "You unlocked the details for the creature \"Orc Berserker\".",
            "You unlocked the details for the creature \"Ore Berserker\".",
            "You unlocked the details for the creature \"Orc Berserker\".", true },
        Case { "right_read_stays", kBoldFixed, "You earned the achievement \"Hunter of Nine Winds\".",
            "You earned the achievement \"Hunter of Nine Winds\".",
            "You earned the achievement \"Hunter of Nine Winds\".", true },
        Case { "proportional_font_right_read_stays", kHelvetica,
            "Congratulations! You earned the achievement \"Moonlit Hunter\".",
            "Congratulations! You earned the achievement \"Moonlit Hunter\".",
            "Congratulations! You earned the achievement \"Moonlit Hunter\".", true },
        // Words that cannot be paired with their glyphs one to one change nothing: a letter too many.
        Case { "a_letter_too_many", kBoldFixed, "You earned the achievement \"Mummy Dearest\".",
            "You earned the achievenent \"Nunnny Dearest\".", "You earned the achievement \"Nunnny Dearest\".",
            false },
        Case { "no_name", kBoldFixed, "You advanced from Level 244 to Level 245.",
            "You advanced from Level 244 to Level 245.", "You advanced from Level 244 to Level 245.", false }),
    [](testing::TestParamInfo<Case> const& param_info) { return std::string(param_info.param.title); });

// A name letter drawn otherwise than the line's own glyph of that letter is a misreading: the message's capitals
// "C" and "Y" count too. Drawn as another of the line's letters it is that letter; drawn like none, the name is
// contradicted, unless the letter was only read in the wrong case; the contradictions of the message's capitals
// are told apart.
TEST(NameGlyphs, TellsALetterThatTheLineDrawsOtherwise)
{
    struct Contradiction {
        char const* drawn;
        char const* read;
        char const* settled;
        bool contradicted;
        bool by_a_capital = false; // the message's own capital of the letter contradicts it
        bool on_other_rows = false; // its glyph stands on other rows than the line's own glyph of that letter
        char const* font = kBoldFixed;
        int pixels = 0;
    };
    Contradiction const cases[] = {
        { "Congratulations! You earned the achievement \"Gem Collector\".",
            "Congratulations! You earned the achievement \"Gem Gollector\".",
            "Congratulations! You earned the achievement \"Gem Collector\".", false },
        { "You unlocked the details for the creature \"Vicious Squire\".",
            "You unlocked the details for the creature \"Yicious Squire\".",
            "You unlocked the details for the creature \"Yicious Squire\".", true, true },
        { "You unlocked the details for the creature \"Vicious Squire\".",
            "You unlocked the details for the creature \"Vicious Squire\".",
            "You unlocked the details for the creature \"Vicious Squire\".", false },
        { "Congratulations! You earned the achievement \"Hall of the Slain\".",
            "Congratulations! You earned the achievement \"Ha11 of the Slain\".",
            "Congratulations! You earned the achievement \"Ha11 of the Slain\".", true },
        { "You unlocked the details for the creature \"Cave Rat\".",
            "You unlocked the details for the creature \"Cave Rot\".",
            "You unlocked the details for the creature \"Cave Rat\".", false },
        // Read in the wrong case only: drawn unlike the line's small "v" and "o" for standing as high as a capital.
        { "You earned the achievement \"Vicious Orc\".", "You earned the achievement \"vicious orc\".",
            "You earned the achievement \"Vicious Orc\".", false },
        // One glyph read as two letters in the name; the letters that fonts draw alike may differ.
        { "Congratulations! You earned the achievement \"Vim and Vigour\".",
            "Congratulations! You earned the achievement \"Wim and Vigour\".",
            "Congratulations! You earned the achievement \"Wim and Vigour\".", true },
        { "You unlocked the details for the creature \"Ill-Fated Sailor\".",
            "You unlocked the details for the creature \"Ill-Fated Sailor\".",
            "You unlocked the details for the creature \"Ill-Fated Sailor\".", false, false, false, kHelvetica },
        // A figure read as the letter it resembles, drawn lower than the line's own tall letter.
        { "You unlocked the details for the creature \"B1 Bomber\".",
            "You unlocked the details for the creature \"Bl Bomber\".",
            "You unlocked the details for the creature \"Bl Bomber\".", true, false, true, kDejaVuMono, 13 },
    };
    for (Contradiction const& c : cases) {
        std::string text = c.read;
        name_glyphs::Checked const checked = name_glyphs::settle(draw(c.font, c.drawn, c.pixels), text);
        EXPECT_EQ(text, c.settled) << c.read;
        EXPECT_EQ(checked.contradicted(), c.contradicted) << c.read;
        EXPECT_EQ(checked.unlike_capitals.size(), c.by_a_capital ? 1u : 0u) << c.read;
        EXPECT_EQ(checked.on_other_rows.size(), c.on_other_rows ? 1u : 0u) << c.read;
    }
}

// Two recognisers that read a name alike are believed whatever their scores, but not where a letter of it stands
// on other rows than the line's own glyph of that letter.
TEST(NameGlyphs, AgreementDoesNotOutweighALetterOnOtherRows)
{
    std::string const read = "You unlocked the details for the creature \"Bl Bomber\".";
    for (char const* drawn : { "You unlocked the details for the creature \"B1 Bomber\".",
             "You unlocked the details for the creature \"Bl Bomber\"." }) {
        herald::core::ocr_detail::DecodedLine line { read, std::vector<float>(read.size(), 0.99f) };
        EXPECT_EQ(herald::core::ocr_detail::settle_line(draw(kDejaVuMono, drawn, 13), -1, line, true),
            std::string(drawn) == read)
            << drawn;
    }
}

// A speck of the scene just below a letter, in its columns, is no part of it; the dot below the bar of a "!"
// is, and the word that holds it still pairs with its glyphs.
TEST(NameGlyphs, TakesNoSpeckBelowTheBaselineForPartOfALetter)
{
    std::string const drawn = "Congratulations! You earned the achievement Do Not Feed the Trolls.";
    TextLine line = draw(kBoldFixed, drawn);
    TextLine const clean = line;
    // The lowest inked row of the "d" of "Feed", and a speck two rows under it.
    int const width = line.box.width();
    int const d_column = 2 + 7 * static_cast<int>(drawn.find("d the"));
    int bottom = 0;
    for (int y = 0; y < line.box.height(); ++y) {
        for (int x = d_column; x < d_column + 7; ++x) {
            if (line.ink[static_cast<std::size_t>(y * width + x)] != 0) {
                bottom = y;
            }
        }
    }
    ASSERT_LT(bottom + 2, line.box.height());
    line.ink[static_cast<std::size_t>((bottom + 2) * width + d_column + 3)] = 255;
    for (TextLine const* l : std::vector<TextLine const*> { &clean, &line }) {
        std::string text = drawn;
        name_glyphs::Checked const checked = name_glyphs::settle(*l, text);
        EXPECT_TRUE(checked.whole_name);
        EXPECT_FALSE(checked.contradicted()) << (l == &line ? "with the speck" : "clean");
    }

    std::string down = "You earned the achievement \"Don't Look Doun!\".";
    name_glyphs::settle(draw(kBoldFixed, "You earned the achievement \"Don't Look Down!\"."), down);
    EXPECT_EQ(down, "You earned the achievement \"Don't Look Down!\".");
}

// A closing quote that the recogniser dropped is found where the line draws one after the name's last letter,
// and not where the line ends with the name cut short.
TEST(NameGlyphs, FindsADroppedClosingQuoteOnlyWhereTheLineDrawsIt)
{
    std::string read = "You earned the achievement \"Never Give Up!.";
    name_glyphs::Checked const drawn
        = name_glyphs::settle(draw(kHelvetica, "You earned the achievement \"Never Give Up!\"."), read);
    ASSERT_TRUE(drawn.closing_quote_at.has_value());
    EXPECT_EQ(*drawn.closing_quote_at, read.find('!') + 1);
    EXPECT_EQ(drawn.closing_quote, '"');

    std::string cut = "You earned the achievement 'Never Give";
    EXPECT_FALSE(name_glyphs::settle(draw(kHelvetica, "You earned the achievement 'Never Give"), cut)
                     .closing_quote_at.has_value());
    std::string closed = "You earned the achievement 'Never Give Up!'.";
    EXPECT_FALSE(name_glyphs::settle(draw(kHelvetica, "You earned the achievement 'Never Give Up!'."), closed)
                     .closing_quote_at.has_value());
}

TEST(NameGlyphs, LeavesSmoothedTextAlone)
{
    TextLine line = draw(kBoldFixed, "You earned the achievement \"Mummy Dearest\".");
    line.smooth = true;
    std::string text = "You earned the achievement \"Nunny Dearest\".";
    EXPECT_EQ(name_glyphs::settle(line, text).settled, 0);
    EXPECT_EQ(text, "You earned the achievement \"Nunny Dearest\".");
}

} // namespace
