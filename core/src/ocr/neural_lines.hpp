#pragma once

// The neural engine's handling of text geometry and of the recognition model's output that needs no model:
// grouping detected boxes into lines, the reading order of the lines, the engine's alphabet and CTC decoding.
// Kept apart from the model runtime so that each rule can be checked on small constructed cases.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

namespace herald::core::ocr_detail {

// Joins the boxes that the detector found on one text row into lines. The detector splits a sentence at wide
// gaps and punctuation; pieces whose vertical extents mostly coincide, whose heights are alike and that stand
// at most `max_gap_heights` of their height apart are one line, so that the recogniser sees the anchor and the
// name together. Text of another height or on another baseline (a creature's name above its sprite, crossing
// the message) stays a line of its own. The result is in reading order (`sort_reading_order`).
struct LineRule {
    double min_overlap = 0.6; // shared rows, as a share of the larger box's height
    double max_height_ratio = 1.6; // the larger box's height over the smaller's
    double max_gap_heights = 1.0; // the horizontal gap, in heights of the larger box
};
std::vector<cv::Rect> merge_lines(std::vector<cv::Rect> boxes, LineRule const& rule = {});

// Sorts lines top to bottom, and left to right among lines that stand level with each other. Lines are level
// when their vertical centres lie within half the smaller height of the row's first line. Rows are found once,
// before sorting, so the order is a strict weak ordering of fixed keys whatever the boxes are.
void sort_reading_order(std::vector<cv::Rect>& lines);

// The same order as indices into `lines`, which stay as they are.
std::vector<std::size_t> reading_order(std::vector<cv::Rect> const& lines);

// The characters that the recognition model's classes stand for, restricted to printable ASCII: class 0 is the
// CTC blank, a dictionary entry that is a printable ASCII character stands for itself, and the typographic and
// full-width forms of ASCII characters (curly quotes, full-width letters, digits and punctuation, the
// ideographic space) stand for their ASCII characters. Every other class is never chosen.
struct RecognitionAlphabet {
    std::vector<std::uint32_t> classes; // the classes that can be chosen, in ascending order
    std::string characters; // the ASCII character of each of `classes`
    std::size_t model_classes = 0; // the blank plus every dictionary entry
};

// `entries` are the dictionary's entries in class order from class 1 on (class 0, the blank, has none).
RecognitionAlphabet ascii_alphabet(std::span<std::string const> entries);

// The printable ASCII character that a dictionary entry stands for, or nothing.
std::optional<char> ascii_for_entry(std::string_view entry);

// Greedy CTC decoding of one line's scores (`steps` rows of `alphabet.model_classes` probabilities): at each step
// the best of the blank and the alphabet's characters, each character scored by the sum of the classes that
// stand for it (a curly and a straight quote add up); consecutive steps of the same character count once, the blank
// separates repeats. At the start of a word (the line's start, or after a blank or a quote) a small letter whose
// capital has the same shape ("cosuvwxzpk") gives way to its capital when the capital scores at least a hundredth
// of it. Each character keeps the score of its shape, for `is_sure`: its own score plus those of the characters
// that the game's small fonts draw alike ("l", "I" and "1"; "o", "O" and "0"; a small letter of "cosuvwxzpk" and
// its capital), among which `settle_name` chooses by the name's rules. Nothing when no step gave a character.
struct DecodedLine {
    std::string text;
    std::vector<float> scores; // each character's best score of its shape over its steps
};
std::optional<DecodedLine> decode_ctc(float const* scores, std::size_t steps, RecognitionAlphabet const& alphabet);

// Settles the characters of the name in a decoded line that the game's small fonts leave to chance, by the way
// the game writes names: every word but a few short ones begins with a capital. A word that begins with "l"
// before a consonant begins with "I" (in the sans fonts the two are one shape), and an "I" past the first letter
// of a word that holds small letters is an "l"; a name's first letter that has its capital's shape ("cosuvwxzpk")
// is that capital; in a word that holds digits, "o" and "O" are "0" and "l" and "I" are "1". An asterisk next to
// the name is a double quote: the client's curly quotes are blobs of a few pixels in its small fonts. A line
// without a name is left as it is. The text keeps its length, so a decoded line's scores stay with their
// characters; any engine's read line may be settled.
void settle_name(std::string& text);

// A name's closing curly double quote is two ticks in small fonts, and recognisers read the first as an
// apostrophe that ends the name ("Clockwork Heart'\""); names end in a letter, a digit, "!" or "?", so that
// apostrophe goes, with its score.
void drop_closing_tick(DecodedLine& line);

// Whether a line may be handed on. The first line whose name fits wins over every later line and every later
// engine, so a line whose name the engine is unsure of is worse than none. A line that gives an achievement's
// or creature's name is unsure when a character of the name scored below `kSureCharacter`, when the name does
// not begin with a letter or digit or ends in something other than a letter, digit, "!", "?" or "'", when the
// first word begins with a small letter, when its words are neither capitalised (but for the short words that
// names leave small: "of", "the", ...) nor written as a sentence (two words or more after the first begin small,
// none with a capital), or when a small letter stands right before a capital inside a word ("ciffStrider"), or
// when the line was drawn from `letters` glyphs (not -1) and holds fewer letters, digits, "!" and "?" than that:
// the model then ran two narrow letters into one ("Helhound"), or when `middle_strokes_missed` (the recogniser
// read an "m" of the line's message words as "n") and the name holds a letter that such a miss makes of another:
// "n" of "m", "u" of "w", "H" of "W" ("Iron Hill"). A name without quotes must end at the message's full stop,
// since a line that stops first was cut inside the name, unless `full_stop_borne_out`: another recogniser read
// the same name in smoothed text, whose faint full stop is often not read at all. Every other line is sure.
// `sure_character` stands in for `kSureCharacter` where other evidence bears the characters out.
inline constexpr float kSureCharacter = 0.6f;
bool is_sure(DecodedLine const& line, int letters = -1, bool middle_strokes_missed = false,
    float sure_character = kSureCharacter, bool full_stop_borne_out = false);

} // namespace herald::core::ocr_detail
