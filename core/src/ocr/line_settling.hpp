#pragma once

// What both engines do with a text line of the client's that they have read: the message words mended, the
// name settled by the game's naming rules and by the line's own glyphs, and the verdict whether the engine may
// hand the line on. The first line whose name fits wins over every later line and engine, so a name that the
// evidence does not bear out is dropped rather than given.

#include <string>
#include <vector>

#include "ocr/neural_lines.hpp"
#include "ocr/text_lines.hpp"

namespace herald::core::ocr_detail {

// Writes `read` anew from `text`, in which each character came from the position `sources` gives in the old
// text (-1 for one put in, which scores as sure), so that every character keeps its score.
void follow(DecodedLine& read, std::string text, std::vector<int> const& sources);

// Settles `read`, the recogniser's reading of `line` with a score per character, and tells whether it may be
// handed on. `letters` is the letter count of the line as the recogniser saw it drawn from the line's glyphs,
// or -1 where it read the screenshot's own pixels.
bool settle_line(text_lines::TextLine const& line, int letters, DecodedLine& read);

} // namespace herald::core::ocr_detail
