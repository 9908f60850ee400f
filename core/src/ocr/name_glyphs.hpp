#pragma once

// Checks the letters of a name that a recogniser read against the glyphs of the line's own message words. The
// client's bold fixed fonts draw "m" as "n" with a notch on top, "w" as "u" with a split foot, and "M" and "W" as
// "H" with tapered corners; recognisers trained on print read the plainer letter. But the anchor of the message
// stands in the same line, in the same font, and its words are known whatever the recogniser made of them: the
// "m" of "achievement" and the "n" and "u" of "unlocked" are drawn there pixel for pixel as they are in the name.
// A name letter read as "n" that is not drawn as the line's own "n" is not an "n".

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ocr/text_lines.hpp"

namespace herald::core::name_glyphs {

struct Checked {
    // Every letter of the name stood against one glyph of the line, so the letters that the font's missed
    // strokes make of others were looked at one by one.
    bool whole_name = false;
    // The name's letters written anew.
    int settled = 0;
    // Where the name's letters stand that are drawn otherwise than the line's message words draw that letter,
    // and like none of their other letters: the recogniser misread them. A letter read in the wrong case only
    // ("v" for a "V" that stands as high as a capital) is no such letter.
    std::vector<std::size_t> contradicted_at;
    bool contradicted() const { return !contradicted_at.empty(); }
    // Those of them that are capitals drawn unlike the message's own capital of that letter (the "Y" of "You",
    // the "C" of "Congratulations"). The first letter of a message word is always paired with its glyph, and a
    // capital is drawn unlike any other: measured over the tuning screenshots, such a contradiction was a
    // misreading in all but one of 17 cases ("Y" for the bold fixed font's "V"), where a small letter's was one in
    // about half.
    std::vector<std::size_t> unlike_capitals;
    // Those of them whose glyph stands on other rows than the line's own glyph of that letter, which no slip of
    // pairing or rendering explains: another letter, whatever the recognisers agree on ("l" read for a "1" that
    // stands lower than the font's tall letters).
    std::vector<std::size_t> on_other_rows;
    // Where the closing quote of a quoted name belongs in the text, when the recogniser dropped it but the line
    // draws it: after the name's last character, which ends a word of the glyphs with a raised mark.
    std::optional<std::size_t> closing_quote_at;
    char closing_quote = '"'; // the opening quote's match: "'" after "'", '"' after any other

};

// Settles the name in `text`, the line as read and mended (the anchor words written as the client writes them),
// against the glyphs of `line`: a letter that the line's message words also hold, but drawn otherwise, becomes
// the message words' letter that is drawn the same, or the letter the font draws it for ("m" for "n", "w" for
// "u"); a read "H" or "N" is settled by the shape of its glyph: lopsided, an "H" is an "N"; mirrored, with a
// tapered top an "M" and with a tapered foot a "W". The text keeps its length. Nothing is done where words or
// glyphs cannot be paired one to one (glyphs that touch, a letter read as two), nor to smoothed text. A blank
// read where the line draws no word gap, or none read where it draws one, is paired across.
Checked settle(text_lines::TextLine const& line, std::string& text);

} // namespace herald::core::name_glyphs
