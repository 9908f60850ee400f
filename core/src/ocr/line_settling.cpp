#include "ocr/line_settling.hpp"

#include <cstddef>
#include <utility>

#include "ocr/message_words.hpp"
#include "ocr/name_glyphs.hpp"

namespace herald::core::ocr_detail {

void follow(DecodedLine& read, std::string text, std::vector<int> const& sources)
{
    std::vector<float> scores;
    scores.reserve(sources.size());
    for (int source : sources) {
        scores.push_back(source >= 0 ? read.scores[static_cast<std::size_t>(source)] : 1.0f);
    }
    read = DecodedLine { std::move(text), std::move(scores) };
}

bool settle_line(text_lines::TextLine const& line, int letters, DecodedLine& read, bool agreed)
{
    // The client's messages end with a full stop, which recognisers often read as a comma in small fonts.
    if (!read.text.empty() && read.text.back() == ',' && !text_lines::last_glyph_looks_like_comma(line)) {
        read.text.back() = '.';
    }
    // Whether the recogniser missed strokes is told by the message words as it read them, before mending.
    bool const strokes_missed = message_words::misses_middle_strokes(read.text);
    std::vector<int> sources;
    std::string mended = message_words::mend(read.text, &sources);
    follow(read, std::move(mended), sources);
    settle_name(read.text);
    drop_closing_tick(read);
    // Recognisers read the client's bold "m" as "n" and its "w" as "u"; the line's own message words show how
    // the font draws them. A name whose every letter was held against the line's own glyphs no longer suffers
    // from the strokes that the recogniser missed.
    name_glyphs::Checked const checked = name_glyphs::settle(line, read.text);
    // A capital that the line's own capital shows to be another letter is as doubtful as one the recogniser
    // scored low.
    for (std::size_t at : checked.unlike_capitals) {
        if (at < read.scores.size()) {
            read.scores[at] = 0.0f;
        }
    }
    // The client's small closing quote beside a "!" or a full stop is often read as nothing; a quoted name
    // without its closing quote is otherwise taken for one cut short.
    if (checked.closing_quote_at && *checked.closing_quote_at <= read.text.size()) {
        std::size_t const at = *checked.closing_quote_at;
        read.text.insert(at, 1, checked.closing_quote);
        read.scores.insert(read.scores.begin() + static_cast<std::ptrdiff_t>(at), 1.0f);
    }
    // The count of the line's letters stands for the name's glyphs, which it cannot pair: a name whose every
    // letter stood against a glyph of its own ran no two letters into one, whatever was misread elsewhere in the
    // line ("!ou earned" for "! You earned").
    int const unpaired_letters = checked.whole_name ? -1 : letters;
    // Two recognisers that read a name alike stand in for the scores and the count of letters, but not for a
    // letter whose glyph stands where the line's own glyph of that letter does not.
    if (agreed) {
        return checked.on_other_rows.empty() && is_sure(read, -1, false, 0.0f, line.smooth);
    }
    return !checked.contradicted() && is_sure(read, unpaired_letters, strokes_missed && !checked.whole_name);
}

OcrLineBox box_of(text_lines::TextLine const& line)
{
    return OcrLineBox { line.box.left, line.box.top, line.box.right, line.box.bottom };
}

void keep_wanted_lines(std::vector<text_lines::TextLine>& lines)
{
    std::erase_if(lines, [](text_lines::TextLine const& line) { return !ocr_read_wants_line(box_of(line)); });
}

} // namespace herald::core::ocr_detail
