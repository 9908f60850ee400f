#pragma once

// What both engines do with a text line of the client's that they have read: the message words mended, the
// name settled by the game's naming rules and by the line's own glyphs, and the verdict whether the engine may
// hand the line on. The first line whose name fits wins over every later line and engine, so a name that the
// evidence does not bear out is dropped rather than given.

#include <string>
#include <vector>

#include "herald/core/ocr.hpp"
#include "ocr/neural_lines.hpp"
#include "ocr/text_lines.hpp"

namespace herald::core::ocr_detail {

// Writes `read` anew from `text`, in which each character came from the position `sources` gives in the old
// text (-1 for one put in, which scores as sure), so that every character keeps its score.
void follow(DecodedLine& read, std::string text, std::vector<int> const& sources);

// Settles `read`, the recogniser's reading of `line` with a score per character, and tells whether it may be
// handed on. `letters` is the letter count of the line as the recogniser saw it drawn from the line's glyphs,
// or -1 where it read the screenshot's own pixels. `agreed`: another recogniser read the same name, which
// bears out its characters and their count whatever their scores and the line's glyphs say; the name's form
// must still be sound. A capital of the name that the message's own capital contradicts scores 0 from then on.
bool settle_line(text_lines::TextLine const& line, int letters, DecodedLine& read, bool agreed = false);

// Where a text line stands, as engines tell ocr_event_name of the lines they hand on.
OcrLineBox box_of(text_lines::TextLine const& line);

// Keeps the lines that the read running on the calling thread needs (ocr_read_wants_line): all of them, but for
// a read that confirms another engine's name, which needs only the line that gave it.
void keep_wanted_lines(std::vector<text_lines::TextLine>& lines);

} // namespace herald::core::ocr_detail
