#pragma once

// Finds the lines of the game's own text in a screenshot. The client draws its messages in small bitmap fonts,
// never smoothed, in one flat light colour per line, with a near-black outline or drop shadow, over a busy
// pixel-art scene. Handing Tesseract the whole scene makes it read hundreds of "lines" of noise, slowly, and break
// the message into pieces; handing it only clean black-on-white images of these lines lets it read each as one
// line. This part knows nothing of Tesseract: it works on plain pixels, so that it can be tested on its own.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace herald::core::text_lines {

// Pixels as three bytes each (red, green, blue), rows top to bottom, `stride` bytes from one row to the next.
struct RgbView {
    std::uint8_t const* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
};

// A rectangle of pixels; `right` and `bottom` are one past the last column and row.
struct Box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// One line of text: where it stands and which pixels of that box are its glyphs (the outline, the shadow and
// the scene are not). `ink` holds box.width() * box.height() bytes, row by row: 255 for a glyph pixel, 0 for
// the rest, and for smoothed text its edge pixels in between, by how much of the text's brightness they have.
struct TextLine {
    Box box;
    std::vector<std::uint8_t> ink;
    int letters = 0; // its letters, as counted for `min_letters` below
    bool smooth = false; // drawn smoothed (anti-aliased), unlike the client's own text
};

// The fewest letters and digits, as find_text_lines counts them, of a text line that can give an achievement's or
// creature's name. The shorter anchor with its words ("earned the achievement") has 20 letters and a name has at
// least one more; the count misses one or two letters of a line now and then (glyphs that touch, a letter lower
// than the smallest the finder takes), so the bound leaves room for three. Shorter lines are labels, figures,
// names over creatures and chat: reading them costs time and can give no name.
inline constexpr int kMessageMinLetters = 18;

// The text lines of the image in reading order: top to bottom, and left to right for lines that start on the
// same row. A line has at least `min_letters` letters (marks such as dots and quotes do not count); fewer than
// 3 are damage figures, scene bits and icons. An image without text gives none.
std::vector<TextLine> find_text_lines(RgbView image, int min_letters = 3);

// Whether the line's last glyph (its last run of inked columns) has the shape of a comma: narrow, taller than
// wide, and reaching below the baseline, the row on which most of the line's glyphs end. Tesseract often reads
// the full stop of a small font as a comma; a full stop sits on the baseline, or is a small plus no taller than
// wide whose lower arm hangs one row below it (the fixed fonts).
bool last_glyph_looks_like_comma(TextLine const& line);

// A line as a recogniser reads it best: dark glyphs (0) on white (255) with `margin` white pixels all round, and
// every word gap widened to half the line's height. The client's fonts leave spaces of two or three pixels,
// barely wider than the gaps between letters, and recognisers then join words ("forthe"), which breaks the
// anchor. Every glyph pixel keeps its shade; nothing is scaled.
struct GreyPage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height bytes, row by row
};
GreyPage draw_line(TextLine const& line, int margin);

// The narrowest gap between words of a line of `letters` letters, or 0 when it has no word gap. `gaps` are the
// widths of the runs of empty columns between the line's glyphs, in order. The client's fonts leave 1 to 3
// pixels between letters and 3 to 7 between words, a fixed width font 3 or 4 beside an "i" or an "l" and 9
// between words, so no single width tells them apart in every font. The cut is the width at or above which the
// gaps make about as many words as the letters of the line make in English, preferring a cut with few gaps just
// below it.
int word_gap(std::vector<int> const& gaps, int letters);

} // namespace herald::core::text_lines
