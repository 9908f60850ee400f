#pragma once

// The words of the client's event messages, which both engines know: "Congratulations! You earned the achievement
// ..." and "You unlocked (or completed) the details for the creature ...". The client's small fonts leave word
// spaces barely wider than the gaps between letters, so a recogniser joins two of these words ("forthe") or
// splits one ("achieve ment"), and the anchor of the name pattern no longer matches a line that plainly holds it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace herald::core::message_words {

// The line with its message words mended: a word that is two message words run together is split at the join
// ("forthe" becomes "for the", "earned.the" becomes "earned the"), and neighbouring pieces that together, and only
// together, make a message word are joined ("achieve ment", "Co ngratu latio ns!"). Letter case and the marks
// around a word are kept. Then the words of an anchor read with a few wrong letters ("eamed the achievernent",
// "details for the Cveature") are written as the anchor, and a full stop or comma read right after it, where the
// client writes none, is dropped; a tick or comma read between an anchor word's letters ("earn'ed") counts as a
// misread letter. The anchor's last word run into the name ("creature,\"Infernalist\"") is cut from it at the
// mark, which goes unless it is a quote. Every other word, a name's among them, stays as it was read. A line with
// nothing to mend is returned as it is; a mended one has single blanks between its words. `sources`, when given,
// gets the position in `line` of each character of the result, or -1 for a blank or an anchor's letter that was
// put in.
std::string mend(std::string_view line, std::vector<int>* sources = nullptr);

// Whether the line may be a message line however badly it was read: one of its words holds the long words of the
// messages ("congratulations", "earned", "achievement", "unlocked", "completed", "details", "creature") with at
// most a quarter of their letters misread. A line for which this is false was read as some other text.
bool may_hold_message(std::string_view line);

// Whether a word of the line is a message word with "n" in the place of an "m" ("achievenent", "conpleted"): the
// recogniser missed the short middle stroke of the font's "m", and the letters that such a miss makes of others,
// "n" of "m", "u" of "w" and "H" of "W", cannot be trusted anywhere in the line.
bool misses_middle_strokes(std::string_view line);

// The message word, in small letters, that `letters` (a word's letters, in any case) are as read, an "n" of the
// read standing for an "m" of the word; or nothing.
std::optional<std::string_view> message_word_read_as(std::string_view letters);

} // namespace herald::core::message_words
