#include "ocr/name_glyphs.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "herald/core/ocr.hpp"
#include "ocr/message_words.hpp"

namespace herald::core::name_glyphs {

namespace {

// Small letters whose capitals are the same shape drawn taller, which the message words hold.
constexpr std::string_view kSameShapeCase = "cosuv";

// One glyph of the line: a run of columns that hold ink, with the rows of its body (body_of).
using Glyph = text_lines::Box;

// The glyphs of a line in order, each word's glyphs together.
struct LineGlyphs {
    std::vector<Glyph> glyphs;
    std::vector<std::vector<std::size_t>> words; // indices into glyphs
};

class Ink {
public:
    explicit Ink(text_lines::TextLine const& line)
        : m_line(line)
    {
    }

    int width() const { return m_line.box.width(); }
    int height() const { return m_line.box.height(); }
    bool at(int x, int y) const
    {
        return m_line.ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(width())
                   + static_cast<std::size_t>(x)]
            >= 128;
    }

    // Two glyphs are drawn alike when their bodies stand on the same rows and hold the same pixels: the client
    // draws a bitmap font's letter the same wherever it stands on the line's one baseline.
    bool alike(Glyph const& a, Glyph const& b) const
    {
        if (a.width() != b.width() || a.top != b.top || a.bottom != b.bottom) {
            return false;
        }
        for (int y = a.top; y < a.bottom; ++y) {
            for (int dx = 0; dx < a.width(); ++dx) {
                if (at(a.left + dx, y) != at(b.left + dx, y)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The runs of ink in a row of the glyph: 2 for the two arches of an "m" where an "n" has one.
    int row_runs(Glyph const& g, int y) const
    {
        int runs = 0;
        for (int x = g.left; x < g.right; ++x) {
            runs += at(x, y) && (x == g.left || !at(x - 1, y)) ? 1 : 0;
        }
        return runs;
    }

    // Pixels of the glyph whose mirror image across its middle column is not inked alike, counted once a pair.
    // "H", "M" and "W" are drawn the same either way round; the diagonal of an "N" is not.
    int mirror_mismatches(Glyph const& g) const
    {
        int mismatches = 0;
        for (int y = g.top; y < g.bottom; ++y) {
            for (int dx = 0; dx < g.width() / 2; ++dx) {
                mismatches += at(g.left + dx, y) != at(g.right - 1 - dx, y) ? 1 : 0;
            }
        }
        return mismatches;
    }

    // Whether a stroke crosses the glyph between its outer strokes, as the diagonal of an "N" does: a row with
    // ink apart from both outer strokes, or the inner edges of the outer strokes moving from row to row where
    // the diagonal joins them. An "H" has neither, however unlike its two stems are drawn (a font rendered
    // without smoothing often gives one stem a column more); rows of one run (its bar) tell nothing.
    bool crossed(Glyph const& g) const
    {
        int moves = 0;
        std::optional<std::pair<int, int>> previous;
        for (int y = g.top; y < g.bottom; ++y) {
            int runs = 0;
            int first_end = -1;
            int last_start = -1;
            for (int x = g.left; x < g.right; ++x) {
                if (at(x, y) && (x == g.left || !at(x - 1, y))) {
                    ++runs;
                    last_start = x;
                }
                if (runs == 1 && at(x, y) && (x + 1 == g.right || !at(x + 1, y))) {
                    first_end = x + 1;
                }
            }
            if (runs >= 3) {
                return true;
            }
            if (runs != 2) {
                continue;
            }
            std::pair<int, int> const edges { first_end, last_start };
            moves += previous && *previous != edges ? 1 : 0;
            previous = edges;
        }
        return moves >= 2;
    }

    int row_ink(Glyph const& g, int y) const
    {
        int count = 0;
        for (int x = g.left; x < g.right; ++x) {
            count += at(x, y) ? 1 : 0;
        }
        return count;
    }

private:
    text_lines::TextLine const& m_line;
};

// Narrows a glyph's rows to its body: the tallest band of inked rows with gaps of at most two rows (the dot of an
// "i" stands one or two rows above its stem, that of a "!" below its bar). A speck of the scene in the glyph's
// columns, further off, is not the glyph's, nor is one set off by a gap at or below the line's baseline, the
// bottom row of most glyphs, where no glyph has a part of its own.
void body_of(Ink const& ink, Glyph& glyph, std::optional<int> baseline = std::nullopt)
{
    constexpr int kMaxGap = 2;
    int best_top = glyph.top;
    int best_bottom = glyph.top;
    int band_top = -1;
    int last_inked = -1;
    for (int y = glyph.top; y < glyph.bottom; ++y) {
        if (ink.row_ink(glyph, y) == 0) {
            continue;
        }
        if (baseline && y >= *baseline && last_inked >= 0 && y - last_inked > 1) {
            break;
        }
        if (band_top < 0 || y - last_inked - 1 > kMaxGap) {
            band_top = y;
        }
        last_inked = y;
        if (last_inked + 1 - band_top > best_bottom - best_top) {
            best_top = band_top;
            best_bottom = last_inked + 1;
        }
    }
    glyph.top = best_top;
    glyph.bottom = best_bottom;
}

LineGlyphs glyphs_of(Ink const& ink, int letters)
{
    LineGlyphs out;
    int const w = ink.width();
    int const h = ink.height();
    std::vector<int> gaps;
    for (int x = 0; x < w;) {
        auto used = [&](int column) {
            for (int y = 0; y < h; ++y) {
                if (ink.at(column, y)) {
                    return true;
                }
            }
            return false;
        };
        if (!used(x)) {
            int const start = x;
            while (x < w && !used(x)) {
                ++x;
            }
            if (!out.glyphs.empty() && x < w) {
                gaps.push_back(x - start);
            }
            continue;
        }
        Glyph glyph { x, h, x, 0 };
        while (x < w && used(x)) {
            for (int y = 0; y < h; ++y) {
                if (ink.at(x, y)) {
                    glyph.top = std::min(glyph.top, y);
                    glyph.bottom = std::max(glyph.bottom, y + 1);
                }
            }
            ++x;
        }
        glyph.right = x;
        out.glyphs.push_back(glyph);
    }
    if (out.glyphs.empty()) {
        return out;
    }
    // The bodies tell the line's baseline, the bottom of most of them; a glyph that reaches below it is narrowed
    // again, without what a gap sets off down there.
    std::vector<Glyph> const columns = out.glyphs;
    std::map<int, int> bottoms;
    for (Glyph& glyph : out.glyphs) {
        body_of(ink, glyph);
        ++bottoms[glyph.bottom];
    }
    int const baseline = std::max_element(bottoms.begin(), bottoms.end(), [](auto const& a, auto const& b) {
        return a.second < b.second;
    })->first;
    for (std::size_t i = 0; i < out.glyphs.size(); ++i) {
        if (out.glyphs[i].bottom > baseline) {
            out.glyphs[i] = columns[i];
            body_of(ink, out.glyphs[i], baseline);
        }
    }
    int const cut = text_lines::word_gap(gaps, letters);
    out.words.emplace_back();
    for (std::size_t i = 0; i < out.glyphs.size(); ++i) {
        if (i > 0 && cut > 0 && gaps[i - 1] >= cut) {
            out.words.emplace_back();
        }
        out.words.back().push_back(i);
    }
    return out;
}

// A word of the text: where it starts and how long it is.
struct TextWord {
    std::size_t start = 0;
    std::size_t size = 0;
};

std::vector<TextWord> words_of(std::string const& text)
{
    std::vector<TextWord> words;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t const end = std::min(text.find(' ', i), text.size());
        words.push_back({ i, end - i });
        i = end;
    }
    return words;
}

// The recogniser reads the client's curly double quote as an asterisk now and then.
bool is_quote_or_stop(char c) { return c == '"' || c == '\'' || c == '.' || c == ',' || c == '*'; }

std::optional<std::pair<std::size_t, std::size_t>> name_span(std::string const& text)
{
    std::span<std::string const> const one(&text, 1);
    for (EventKind kind : { EventKind::Achievement, EventKind::BestiaryUnlocked }) {
        if (std::optional<std::string> const name = event_name_from_lines(kind, one)) {
            std::size_t const start = text.rfind(*name);
            if (start != std::string::npos) {
                return std::pair { start, name->size() };
            }
        }
    }
    return std::nullopt;
}

// The bounds [first, last) of `items` without the items at either end for which `outer` holds.
template <typename Items, typename Outer>
std::pair<std::size_t, std::size_t> inner(Items const& items, Outer const& outer)
{
    std::size_t first = 0;
    std::size_t last = items.size();
    while (first < last && outer(items[first])) {
        ++first;
    }
    while (last > first && outer(items[last - 1])) {
        --last;
    }
    return { first, last };
}

// The glyphs that the characters of each word stand on, where they can be paired: (position in text, glyph).
// Words pair from the line's end, where the name stands, so that a time stamp or a joined word at the start
// moves no word of the name. Within a pair the characters pair with the glyphs once the marks around the word
// are set aside on both sides, if they are then as many. Quotes, stops and commas are marks: at most half as
// tall as the line's usual glyph, or ending half of it above the baseline.
// `quoted_ends` gets the position of each paired word's last character that a raised mark, a closing quote,
// follows in the glyphs.
std::vector<std::pair<std::size_t, std::size_t>> pair_characters(std::string const& text,
    std::vector<TextWord> const& words, LineGlyphs const& glyphs, std::vector<std::size_t>& quoted_ends)
{
    std::vector<int> heights;
    for (Glyph const& g : glyphs.glyphs) {
        heights.push_back(g.height());
    }
    auto const middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
    std::nth_element(heights.begin(), middle, heights.end());
    int const usual = *middle;
    std::map<int, int> bottoms;
    for (Glyph const& g : glyphs.glyphs) {
        ++bottoms[g.bottom];
    }
    int const baseline = std::max_element(bottoms.begin(), bottoms.end(), [](auto const& a, auto const& b) {
        return a.second < b.second;
    })->first;
    auto is_raised = [&](std::size_t g) { return glyphs.glyphs[g].bottom * 2 <= baseline * 2 - usual; };
    auto is_mark = [&](std::size_t g) { return glyphs.glyphs[g].height() * 2 <= usual || is_raised(g); };

    // The word's characters, a curly quote (three bytes of UTF-8) being one.
    auto characters_of = [&](TextWord const& word) {
        std::vector<std::pair<std::size_t, std::size_t>> characters; // (start, bytes)
        for (std::size_t i = word.start; i < word.start + word.size;) {
            auto const lead = static_cast<unsigned char>(text[i]);
            std::size_t bytes = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            bytes = std::min(bytes, word.start + word.size - i);
            characters.emplace_back(i, bytes);
            i += bytes;
        }
        return characters;
    };
    auto is_mark_character = [&](std::pair<std::size_t, std::size_t> const& c) {
        return c.second > 1 || is_quote_or_stop(text[c.first]);
    };
    auto inner_size = [](auto const& items, auto const& outer) {
        auto const [first, last] = inner(items, outer);
        return last - first;
    };

    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::size_t w = words.size();
    std::size_t d = glyphs.words.size();
    while (w > 0 && d > 0) {
        --w;
        --d;
        std::vector<std::pair<std::size_t, std::size_t>> characters = characters_of(words[w]);
        std::vector<std::size_t> drawn = glyphs.words[d];
        // A blank read where the glyphs leave no word gap, or none read where they do ("SwampTroll"), puts the
        // word and its neighbour together against the glyphs of one word, once.
        std::size_t const read_size = inner_size(characters, is_mark_character);
        std::size_t const drawn_size = inner_size(drawn, is_mark);
        if (read_size < drawn_size && w > 0) {
            std::vector<std::pair<std::size_t, std::size_t>> joined = characters_of(words[w - 1]);
            joined.insert(joined.end(), characters.begin(), characters.end());
            if (inner_size(joined, is_mark_character) == drawn_size) {
                characters = std::move(joined);
                --w;
            }
        } else if (read_size > drawn_size && d > 0) {
            std::vector<std::size_t> joined = glyphs.words[d - 1];
            joined.insert(joined.end(), drawn.begin(), drawn.end());
            if (read_size == inner_size(joined, is_mark)) {
                drawn = std::move(joined);
                --d;
            }
        }
        auto const [first, last] = inner(characters, is_mark_character);
        auto const [g_first, g_last] = inner(drawn, is_mark);
        if (last - first != g_last - g_first) {
            continue;
        }
        for (std::size_t i = 0; i < last - first; ++i) {
            if (characters[first + i].second == 1) {
                pairs.emplace_back(characters[first + i].first, drawn[g_first + i]);
            }
        }
        if (last > first && std::any_of(drawn.begin() + static_cast<std::ptrdiff_t>(g_last), drawn.end(), is_raised)) {
            quoted_ends.push_back(characters[last - 1].first);
        }
    }
    return pairs;
}

} // namespace

Checked settle(text_lines::TextLine const& line, std::string& text)
{
    Checked checked;
    std::size_t const area = static_cast<std::size_t>(std::max(line.box.width(), 0))
        * static_cast<std::size_t>(std::max(line.box.height(), 0));
    if (line.smooth || area == 0 || line.ink.size() != area) {
        return checked;
    }
    auto const span = name_span(text);
    if (!span) {
        return checked;
    }
    auto const [name_start, name_size] = *span;
    std::size_t const name_end = name_start + name_size;
    Ink const ink(line);
    LineGlyphs const glyphs = glyphs_of(ink, line.letters);
    if (glyphs.glyphs.empty()) {
        return checked;
    }
    std::vector<TextWord> const words = words_of(text);
    std::size_t const none = glyphs.glyphs.size();
    std::vector<std::size_t> glyph_at(text.size(), none);
    std::vector<std::size_t> quoted_ends;
    for (auto const& [at, g] : pair_characters(text, words, glyphs, quoted_ends)) {
        glyph_at[at] = g;
    }
    // A quoted name whose closing quote the recogniser dropped, though the line draws one after its last letter.
    auto is_quote = [](char c) { return c == '"' || c == '\'' || static_cast<unsigned char>(c) >= 0x80; };
    std::size_t after = name_end;
    while (after < text.size() && text[after] == '.') {
        ++after;
    }
    if (name_start > 0 && is_quote(text[name_start - 1]) && (after >= text.size() || !is_quote(text[after]))
        && std::find(quoted_ends.begin(), quoted_ends.end(), name_end - 1) != quoted_ends.end()) {
        checked.closing_quote_at = name_end;
        checked.closing_quote = text[name_start - 1] == '\'' ? '\'' : '"';
    }

    // The message words' small letters as this line draws them, named by the words' spelling, whatever the
    // recogniser read; a letter drawn two ways is no guide. They come from the run of message words just before
    // the name, each paired with its glyphs, so that no word shifted against the glyphs names a letter; the run
    // must hold two words at least ("the achievement", "the creature").
    std::map<char, Glyph> reference;
    std::set<char> ambiguous;
    int run = 0;
    for (auto word = words.rbegin(); word != words.rend(); ++word) {
        if (word->start + word->size > name_start) {
            continue;
        }
        std::vector<std::size_t> letters;
        std::string read;
        for (std::size_t at = word->start; at < word->start + word->size; ++at) {
            if (std::isalpha(static_cast<unsigned char>(text[at])) != 0) {
                letters.push_back(at);
                read.push_back(text[at]);
            }
        }
        std::optional<std::string_view> const spelled = message_words::message_word_read_as(read);
        bool const paired
            = std::all_of(letters.begin(), letters.end(), [&](std::size_t at) { return glyph_at[at] != none; });
        if (!spelled || !paired) {
            break;
        }
        ++run;
        for (std::size_t k = 0; k < letters.size(); ++k) {
            // The client writes "You" and "Congratulations" with a capital, which is a glyph of its own.
            bool const capital = k == 0 && (*spelled == "you" || *spelled == "congratulations");
            char const letter = capital ? static_cast<char>(std::toupper(static_cast<unsigned char>((*spelled)[k])))
                                        : (*spelled)[k];
            Glyph const& g = glyphs.glyphs[glyph_at[letters[k]]];
            auto const [known, added] = reference.emplace(letter, g);
            if (!added && !ink.alike(known->second, g)) {
                ambiguous.insert(letter);
            }
        }
    }
    if (run < 2) {
        return checked;
    }
    for (char c : ambiguous) {
        reference.erase(c);
    }

    // Each word of the name on its own: its settling is kept only when some of its letters are drawn as the
    // line's own letters and no more of them are drawn unlike any, so that a word paired with the wrong glyphs
    // changes nothing.
    checked.whole_name = true;
    for (TextWord const& word : words) {
        std::size_t const from = std::max(word.start, name_start);
        std::size_t const to = std::min(word.start + word.size, name_end);
        if (from >= to) {
            continue;
        }
        std::string settled = text.substr(from, to - from);
        int alike = 0;
        int unlike = 0;
        for (std::size_t at = from; at < to; ++at) {
            char const c = text[at];
            if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
                continue;
            }
            if (glyph_at[at] == none) {
                checked.whole_name = false;
                continue;
            }
            Glyph const& glyph = glyphs.glyphs[glyph_at[at]];
            auto const own = reference.find(c);
            if (own != reference.end() && ink.alike(own->second, glyph)) {
                ++alike;
                continue;
            }
            // A glyph drawn pixel for pixel as another letter of the message words is that letter. A capital
            // stands only against the message's capitals ("C", "Y"): the sans fonts draw "I" as they draw "l".
            std::optional<char> drawn_as;
            bool const small = std::islower(static_cast<unsigned char>(c)) != 0;
            if (small || std::isupper(static_cast<unsigned char>(c)) != 0) {
                for (auto const& [other, drawn] : reference) {
                    if ((small || std::isupper(static_cast<unsigned char>(other)) != 0) && ink.alike(drawn, glyph)) {
                        drawn_as = other;
                    }
                }
            }
            // A digit drawn as one of the line's letters ("111" for "lll", drawn as the "l" of "details") is
            // that letter read as a figure.
            if (std::isdigit(static_cast<unsigned char>(c)) != 0
                && std::any_of(reference.begin(), reference.end(),
                    [&](auto const& letter) { return ink.alike(letter.second, glyph); })) {
                checked.contradicted_at.push_back(at);
            }
            if (own == reference.end()) {
                if (drawn_as) {
                    settled[at - from] = *drawn_as;
                }
                continue;
            }
            // Drawn on the rows of the line's "n" or "u" but otherwise: an "m" splits the arch's top row in
            // two, a "w" the bowl's foot.
            Glyph const& plain = own->second;
            bool const same_rows = glyph.top == plain.top && glyph.bottom == plain.bottom
                && glyph.width() >= plain.width();
            if (!drawn_as && same_rows && c == 'n'
                && ink.row_runs(glyph, glyph.top) > ink.row_runs(plain, plain.top)) {
                drawn_as = 'm';
            }
            if (!drawn_as && same_rows && c == 'u'
                && ink.row_runs(glyph, glyph.bottom - 1) > ink.row_runs(plain, plain.bottom - 1)) {
                drawn_as = 'w';
            }
            // A letter drawn unlike the line's own glyph of that letter, and like none of the others, is not the
            // letter that was read: the name is unsure, whatever else the word's letters show.
            if (drawn_as) {
                settled[at - from] = *drawn_as;
            } else {
                ++unlike;
                checked.contradicted_at.push_back(at);
            }
        }
        if (alike > 0 && unlike <= alike) {
            for (std::size_t at = from; at < to; ++at) {
                if (text[at] != settled[at - from]) {
                    text[at] = settled[at - from];
                    ++checked.settled;
                }
            }
        }
    }

    // Capitals have no glyph in the message words to stand against, but the shapes of "H", "M", "N" and "W"
    // tell them apart in any font: the first three are the same mirrored, the diagonal of an "N" is not, so a
    // read "H" drawn lopsided by a stroke across it is an "N" ("Hightmare" of the bold fixed font). A mirrored
    // "H" whose top row is thinner than the rows below it is an "M", and one with a thinner foot a "W"; so is a
    // read "N" drawn mirrored. A lopsided "N" stays one, however thin its top row: the diagonal thins an "N"'s top row in the
    // fixed fonts as the notch thins an "M"'s.
    for (std::size_t at = name_start; at < name_end; ++at) {
        char const c = text[at];
        if ((c != 'H' && c != 'N') || glyph_at[at] == none) {
            continue;
        }
        Glyph const& glyph = glyphs.glyphs[glyph_at[at]];
        if (glyph.height() < 4) {
            continue;
        }
        bool const mirrored = ink.mirror_mismatches(glyph) * 4 <= glyph.height();
        int const top = ink.row_ink(glyph, glyph.top);
        int const below_top = ink.row_ink(glyph, glyph.top + 1);
        int const foot = ink.row_ink(glyph, glyph.bottom - 1);
        int const above_foot = ink.row_ink(glyph, glyph.bottom - 2);
        char to = c;
        if (c == 'H' && !mirrored && ink.crossed(glyph)) {
            to = 'N';
        } else if (mirrored && top < below_top && foot == above_foot) {
            to = 'M';
        } else if (c == 'H' && mirrored && foot < above_foot && top == below_top) {
            to = 'W';
        }
        if (to != c) {
            text[at] = to;
            ++checked.settled;
        }
    }

    // The small letters whose capitals have their shape ("o" and "O", "s" and "S") differ only in height, and the
    // line's message words show how tall this font draws each small one: a name's letter that stands as high as
    // the message words' own is small, and one that rises above it a capital.
    for (std::size_t at = name_start; at < name_end; ++at) {
        char const c = text[at];
        char const small = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto const own = reference.find(small);
        if (kSameShapeCase.find(small) == std::string_view::npos || own == reference.end() || glyph_at[at] == none) {
            continue;
        }
        Glyph const& glyph = glyphs.glyphs[glyph_at[at]];
        if (glyph.bottom != own->second.bottom) {
            continue;
        }
        char const to = glyph.top == own->second.top ? small
            : glyph.top < own->second.top          ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                                   : c;
        if (to != c) {
            text[at] = to;
            ++checked.settled;
            // A small letter drawn unlike the line's own only for standing as high as a capital was read in the
            // wrong case, not as the wrong letter.
            if (to != small) {
                std::erase(checked.contradicted_at, at);
            }
        }
    }
    // Two characters of the name drawn pixel for pixel alike are one character, whichever the recogniser read: a
    // name read with two letters for one glyph ("Wim and Vigour") is misread in one of them. The capitals and the
    // small letters that the message words lack have no other glyph to stand against. Only the characters that
    // fonts draw alike may differ: "I", "l" and "1", "O" and "0".
    auto may_look_alike = [](char a, char b) {
        auto const look = [](char c) {
            return c == 'I' || c == 'l' || c == '1' ? 'l' : c == 'O' || c == '0' ? 'O' : c;
        };
        return look(a) == look(b);
    };
    for (std::size_t a = name_start; a < name_end; ++a) {
        if (std::isalnum(static_cast<unsigned char>(text[a])) == 0 || glyph_at[a] == none) {
            continue;
        }
        for (std::size_t b = a + 1; b < name_end; ++b) {
            if (std::isalnum(static_cast<unsigned char>(text[b])) == 0 || glyph_at[b] == none
                || may_look_alike(text[a], text[b])
                || !ink.alike(glyphs.glyphs[glyph_at[a]], glyphs.glyphs[glyph_at[b]])) {
                continue;
            }
            for (std::size_t at : { a, b }) {
                if (std::find(checked.contradicted_at.begin(), checked.contradicted_at.end(), at)
                    == checked.contradicted_at.end()) {
                    checked.contradicted_at.push_back(at);
                }
            }
        }
    }
    for (std::size_t at : checked.contradicted_at) {
        if (std::isupper(static_cast<unsigned char>(text[at])) != 0 && reference.contains(text[at])) {
            checked.unlike_capitals.push_back(at);
        }
        auto const own = reference.find(text[at]);
        if (own != reference.end() && glyph_at[at] != none) {
            Glyph const& glyph = glyphs.glyphs[glyph_at[at]];
            if (glyph.top != own->second.top || glyph.bottom != own->second.bottom) {
                checked.on_other_rows.push_back(at);
            }
        }
    }
    return checked;
}

} // namespace herald::core::name_glyphs
