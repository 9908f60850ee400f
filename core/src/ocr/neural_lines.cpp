// Line geometry and output decoding of the neural engine (see neural_lines.hpp).

#include "ocr/neural_lines.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <numeric>

#include "herald/core/filename.hpp"
#include "herald/core/ocr.hpp"

namespace herald::core::ocr_detail {

namespace {

// Small letters whose capitals have the same shape in the game's fonts, only taller.
constexpr std::string_view kSameShapeLetters = "cosuvwxzpk";
// The share of the small letter's score that the capital needs to win at the start of a word.
constexpr float kCapitalShare = 0.01f;

// The score of a character's shape: its own and those of the characters drawn alike in the game's small fonts.
float shape_sum(std::array<float, 128> const& by_character, char c)
{
    auto score = [&](char k) { return by_character[static_cast<unsigned char>(k)]; };
    switch (c) {
    case 'l':
    case 'I':
    case '1':
        return score('l') + score('I') + score('1');
    case 'o':
    case 'O':
    case '0':
        return score('o') + score('O') + score('0');
    default:
        break;
    }
    char const small = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (small >= 'a' && small <= 'z' && kSameShapeLetters.find(small) != std::string_view::npos) {
        return score(small) + score(static_cast<char>(small - 'a' + 'A'));
    }
    return score(c);
}

bool same_line(cv::Rect const& a, cv::Rect const& b, LineRule const& rule)
{
    int const overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    int const smaller = std::min(a.height, b.height);
    int const larger = std::max(a.height, b.height);
    if (overlap < rule.min_overlap * larger || larger > rule.max_height_ratio * smaller) {
        return false;
    }
    int const gap = std::max(a.x, b.x) - std::min(a.x + a.width, b.x + b.width);
    return gap <= rule.max_gap_heights * larger;
}

} // namespace

std::vector<cv::Rect> merge_lines(std::vector<cv::Rect> lines, LineRule const& rule)
{
    // Merging two pieces can make the union reach a third, so merging repeats until nothing changes.
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            for (std::size_t j = i + 1; j < lines.size();) {
                if (same_line(lines[i], lines[j], rule)) {
                    lines[i] |= lines[j];
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                } else {
                    ++j;
                }
            }
        }
    }
    sort_reading_order(lines);
    return lines;
}

void sort_reading_order(std::vector<cv::Rect>& lines)
{
    std::vector<cv::Rect> sorted;
    sorted.reserve(lines.size());
    for (std::size_t i : reading_order(lines)) {
        sorted.push_back(lines[i]);
    }
    lines = std::move(sorted);
}

std::vector<std::size_t> reading_order(std::vector<cv::Rect> const& lines)
{
    // A comparison of two lines alone ("level, so by x, else by centre") is no strict weak ordering: three
    // lines can each be level with the next and not with the one after it. So each line first gets its row, by
    // a sweep from the top, and then the lines are sorted by fixed keys.
    struct Keyed {
        int row;
        std::size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        keyed.push_back(Keyed { 0, i });
    }
    auto centre2 = [](cv::Rect const& r) { return 2 * r.y + r.height; }; // twice the centre, in whole pixels
    std::sort(keyed.begin(), keyed.end(), [&](Keyed const& ka, Keyed const& kb) {
        cv::Rect const& a = lines[ka.index];
        cv::Rect const& b = lines[kb.index];
        int const ca = centre2(a);
        int const cb = centre2(b);
        return ca != cb ? ca < cb : a.x != b.x ? a.x < b.x : a.width < b.width;
    });
    int row = 0;
    std::size_t first = 0; // the first line of the current row
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        cv::Rect const& head = lines[keyed[first].index];
        cv::Rect const& rect = lines[keyed[i].index];
        // |centre difference| < half the smaller height, in doubled units.
        if (i > first && std::abs(centre2(rect) - centre2(head)) >= std::min(rect.height, head.height)) {
            ++row;
            first = i;
        }
        keyed[i].row = row;
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](Keyed const& a, Keyed const& b) {
        return a.row != b.row ? a.row < b.row : lines[a.index].x < lines[b.index].x;
    });
    std::vector<std::size_t> order;
    order.reserve(keyed.size());
    for (Keyed const& k : keyed) {
        order.push_back(k.index);
    }
    return order;
}

std::optional<char> ascii_for_entry(std::string_view entry)
{
    if (entry.size() == 1) {
        unsigned char const c = static_cast<unsigned char>(entry[0]);
        if (c >= 0x20 && c <= 0x7e) {
            return static_cast<char>(c);
        }
        return std::nullopt;
    }
    // Decode one UTF-8 sequence of two or three bytes; longer ones are never ASCII look-alikes.
    char32_t code = 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(entry[i]); };
    if (entry.size() == 2 && (byte(0) >> 5) == 0x6 && (byte(1) >> 6) == 0x2) {
        code = (char32_t(byte(0) & 0x1f) << 6) | (byte(1) & 0x3f);
    } else if (entry.size() == 3 && (byte(0) >> 4) == 0xe && (byte(1) >> 6) == 0x2 && (byte(2) >> 6) == 0x2) {
        code = (char32_t(byte(0) & 0x0f) << 12) | (char32_t(byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
    } else {
        return std::nullopt;
    }
    switch (code) {
    case U'\u2018': // left and right single quotation marks
    case U'\u2019':
        return '\'';
    case U'\u201c': // left and right double quotation marks
    case U'\u201d':
        return '"';
    case U'\u3000': // the ideographic space
        return ' ';
    default:
        break;
    }
    if (code >= U'\uff01' && code <= U'\uff5e') { // the full-width forms of '!' to '~'
        return static_cast<char>(code - 0xfee0);
    }
    return std::nullopt;
}

RecognitionAlphabet ascii_alphabet(std::span<std::string const> entries)
{
    RecognitionAlphabet alphabet;
    alphabet.model_classes = entries.size() + 1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (std::optional<char> const c = ascii_for_entry(entries[i])) {
            alphabet.classes.push_back(static_cast<std::uint32_t>(i + 1));
            alphabet.characters.push_back(*c);
        }
    }
    return alphabet;
}

std::optional<DecodedLine> decode_ctc(float const* scores, std::size_t steps, RecognitionAlphabet const& alphabet)
{
    DecodedLine line;
    std::string& text = line.text;
    int previous = -1; // the character of the previous step; -1 for the blank
    for (std::size_t t = 0; t < steps; ++t) {
        float const* step = scores + t * alphabet.model_classes;
        // A character's score is the sum over the classes that stand for it: the model's scores are
        // probabilities, and a curly quote and a straight one are one character to us.
        std::array<float, 128> by_character {};
        for (std::size_t k = 0; k < alphabet.classes.size(); ++k) {
            by_character[static_cast<unsigned char>(alphabet.characters[k])] += step[alphabet.classes[k]];
        }
        float best_score = step[0];
        int best = -1;
        for (int c = 0; c < 128; ++c) {
            if (by_character[static_cast<std::size_t>(c)] > best_score) {
                best_score = by_character[static_cast<std::size_t>(c)];
                best = c;
            }
        }
        // In the game's small fonts some capitals are their small letters drawn a pixel or two taller, and the
        // model, seeing one line without a baseline to compare with, often takes the small letter. Names begin
        // their words with capitals, so at the start of a word the capital wins whenever the model gives it a
        // hundredth of the small letter's score: the model is so sure of the small letter that the capital rarely
        // gets more, and a fifth was measured to leave most of them small.
        bool const word_start = text.empty() || text.back() == ' ' || text.back() == '"' || text.back() == '\'';
        if (word_start && best >= 'a' && best <= 'z'
            && kSameShapeLetters.find(static_cast<char>(best)) != std::string_view::npos) {
            std::size_t const capital = static_cast<std::size_t>(best - 'a' + 'A');
            if (by_character[capital] > 0.0f && by_character[capital] >= kCapitalShare * best_score) {
                best = static_cast<int>(capital);
            }
        }
        // A character's score is its shape's best over the steps it spans.
        float const shape_score = best >= 0 ? shape_sum(by_character, static_cast<char>(best)) : 0.0f;
        if (best >= 0 && best != previous) {
            text.push_back(static_cast<char>(best));
            line.scores.push_back(shape_score);
        } else if (best >= 0) {
            line.scores.back() = std::max(line.scores.back(), shape_score);
        }
        previous = best;
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return line;
}

namespace {

// The name that a line gives and where it starts in the line's text, or nothing.
std::optional<std::pair<std::string, std::size_t>> name_in(std::string const& text)
{
    std::span<std::string const> const one(&text, 1);
    std::optional<std::string> name = event_name_from_lines(EventKind::Achievement, one);
    if (!name) {
        name = event_name_from_lines(EventKind::BestiaryUnlocked, one);
    }
    if (!name) {
        return std::nullopt;
    }
    // The name is the capture after the anchor, trimmed, so it stands in the line; the text before it holds the
    // anchor, which no name repeats.
    std::size_t const start = text.rfind(*name);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    return std::pair { std::move(*name), start };
}

// Whether the line's anchor begins a word: the client writes "You earned the achievement" and "the details for
// the creature", so an anchor glued to letters before it ("learned the achievement") is another sentence, which
// the name patterns, searching anywhere in the line, would take all the same.
bool anchor_begins_a_word(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    auto blanks = [&](std::size_t at) {
        std::size_t end = at;
        while (end < lower.size() && std::isspace(static_cast<unsigned char>(lower[end])) != 0) {
            ++end;
        }
        return end > at ? end : std::string::npos;
    };
    for (auto const& words : { std::array<std::string_view, 4> { "earned", "the", "achievement", "" },
             std::array<std::string_view, 4> { "details", "for", "the", "creature" } }) {
        for (std::size_t at = lower.find(words[0]); at != std::string::npos; at = lower.find(words[0], at + 1)) {
            std::size_t end = at + words[0].size();
            bool whole = true;
            for (std::size_t k = 1; k < words.size() && whole && !words[k].empty(); ++k) {
                end = blanks(end);
                whole = end != std::string::npos && lower.compare(end, words[k].size(), words[k]) == 0;
                end = whole ? end + words[k].size() : end;
            }
            if (whole && (at == 0 || std::isalpha(static_cast<unsigned char>(lower[at - 1])) == 0)) {
                return true;
            }
        }
    }
    return false;
}

// Whether the text is a roman numeral in its standard form, in capitals: "II", "IV", "XII", "MMXXVI".
bool is_roman_numeral(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    // Thousands, hundreds, tens and ones, each written with its own three letters.
    auto digit = [&](char one, char five, char ten) {
        std::size_t n = 0;
        auto take = [&](std::string_view form) {
            if (text.substr(0, form.size()) == form) {
                text.remove_prefix(form.size());
                return true;
            }
            return false;
        };
        std::string const nine { one, ten };
        std::string const four { one, five };
        if (take(nine) || take(four)) {
            return;
        }
        take(std::string_view(&five, 1));
        while (n < 3 && take(std::string_view(&one, 1))) {
            ++n;
        }
    };
    std::size_t thousands = 0;
    while (thousands < 3 && !text.empty() && text.front() == 'M') {
        text.remove_prefix(1);
        ++thousands;
    }
    digit('C', 'D', 'M');
    digit('X', 'L', 'C');
    digit('I', 'V', 'X');
    return text.empty();
}

} // namespace

void settle_name(std::string& text)
{
    // Quotes first, since the name's bounds depend on them; only in a line that holds a name then.
    std::string quoted = text;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '*') {
            continue;
        }
        auto name_character
            = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '!' || c == '?'; };
        bool const opens = i > 0 && quoted[i - 1] == ' ' && i + 1 < quoted.size() && name_character(quoted[i + 1]);
        bool const closes = i > 0 && name_character(quoted[i - 1])
            && (i + 1 == quoted.size() || quoted[i + 1] == '.' || quoted[i + 1] == ' ');
        if (opens || closes) {
            quoted[i] = '"';
        }
    }
    if (name_in(quoted)) {
        text = std::move(quoted);
    }
    auto const found = name_in(text);
    if (!found) {
        return;
    }
    auto const& [name, start] = *found;
    std::size_t const end = start + name.size();
    auto small = [](char c) { return c >= 'a' && c <= 'z'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Letters that the small fonts draw as digits are drawn alike: "o", "O" and "0", "l", "I" and "1".
    auto digit_shaped = [](char c) { return c == 'o' || c == 'O' || c == 'l' || c == 'I'; };
    auto is_consonant
        = [&](char c) { return small(c) && std::string_view("aeiouyl").find(c) == std::string_view::npos; };
    for (std::size_t i = start; i < end;) {
        std::size_t const word_end = std::min(text.find(' ', i), end);
        std::string_view word(text.data() + i, word_end - i);
        // An ordinal's ending ("1st", "100th") is letters after a number.
        std::size_t figures_end = word.size();
        for (std::string_view ending : { "st", "nd", "rd", "th" }) {
            if (word.size() > ending.size() && word.ends_with(ending)) {
                figures_end = word.size() - ending.size();
            }
        }
        std::string_view const figures = word.substr(0, figures_end);
        auto const digits = std::count_if(word.begin(), word.end(), digit);
        bool const all_figures = !figures.empty()
            && std::all_of(figures.begin(), figures.end(), [&](char c) { return digit(c) || digit_shaped(c); });
        // A number: figures with a real digit among them ("1ooo", "lO0l"). Letters of a digit's shape alone are
        // letters: "III", "Ill" and "Ooo" are words of names as often as they are misread figures.
        bool const number = all_figures && digits > 0;
        // A lone digit among letters is the letter of its shape ("0rc", "G0lem"), unless it ends the word: a
        // digit at a word's end ("B1") and digits that come two or more to a word ("1v1", "10k", "101b") are
        // what the name says.
        bool const plain_letter = std::any_of(word.begin(), word.end(),
            [&](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 && !digit_shaped(c); });
        std::size_t const last = word.find_last_not_of("!?,'.-");
        bool const lone_digit
            = !number && plain_letter && digits == 1 && last != std::string_view::npos && !digit(word[last]);
        if (number) {
            for (std::size_t k = i; k < i + figures_end; ++k) {
                char& c = text[k];
                c = c == 'o' || c == 'O' ? '0' : c == 'l' || c == 'I' ? '1' : c;
            }
        } else if (lone_digit) {
            for (std::size_t k = i; k < word_end; ++k) {
                char& c = text[k];
                bool const first = k == i;
                c = c == '0' ? (first ? 'O' : 'o') : c == '1' ? (first ? 'I' : 'l') : c;
            }
        } else if (digits >= 2) {
            // Among two or more digits, a letter of a digit's shape that touches a digit is one: the "0" of
            // "10Ok" and the "1" of "1l0k" were read with their letter's shape. Letters apart from the digits
            // stay ("1v1", "101b").
            for (bool changed = true; changed;) {
                changed = false;
                for (std::size_t k = i; k < word_end; ++k) {
                    char& c = text[k];
                    bool const touches = (k > i && digit(text[k - 1])) || (k + 1 < word_end && digit(text[k + 1]));
                    if (digit_shaped(c) && touches) {
                        c = c == 'o' || c == 'O' ? '0' : '1';
                        changed = true;
                    }
                }
            }
        } else if (word.size() >= 2 && word.front() == 'l' && is_consonant(word[1])) {
            // The sans fonts draw "I" and "l" alike. English words begin with "l" only before a vowel, a "y" or
            // another "l" ("lion", "lynx", "llama"), so an "l" before any other consonant is an "I" ("lron",
            // "lce").
            text[i] = 'I';
        } else if (i == start && !word.empty() && small(word.front())
            && kSameShapeLetters.find(word.front()) != std::string_view::npos) {
            text[i] = static_cast<char>(word.front() - 'a' + 'A');
        }
        // Nor does a word of small letters hold a capital past its first letter, so an "I" there is an "l"
        // ("TrolIs", "HiII", "IIlusionist"). Words of capitals alone ("III", "AI") keep theirs.
        if (std::any_of(text.begin() + static_cast<std::ptrdiff_t>(i),
                text.begin() + static_cast<std::ptrdiff_t>(word_end), small)) {
            for (std::size_t k = i + 1; k < word_end; ++k) {
                if (text[k] == 'I') {
                    text[k] = 'l';
                }
            }
        }
        i = word_end + 1;
    }
}

void drop_closing_tick(DecodedLine& line)
{
    auto const found = name_in(line.text);
    if (!found || line.scores.size() != line.text.size()) {
        return;
    }
    std::size_t const end = found->second + found->first.size();
    std::string_view const text = line.text;
    bool const closing = end < text.size()
        && (text[end] == '"' || text.substr(end, 3) == "\xE2\x80\x9D" || text.substr(end, 3) == "\xE2\x80\x9C");
    if (found->first.size() >= 2 && text[end - 1] == '\'' && closing) {
        line.text.erase(end - 1, 1);
        line.scores.erase(line.scores.begin() + static_cast<std::ptrdiff_t>(end - 1));
    }
}

bool is_sure(
    DecodedLine const& line, int letters, bool middle_strokes_missed, float sure_character, bool full_stop_borne_out)
{
    auto const found = name_in(line.text);
    if (!found) {
        return true;
    }
    if (line.scores.size() != line.text.size()) {
        return false;
    }
    // Each glyph of the client's fonts is one piece but for the dots of "i", "j", "!" and "?", which are not
    // letters to the line finder; the bar of "!" and the hook of "?" are.
    auto const glyphs = std::count_if(line.text.begin(), line.text.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '!' || c == '?'; });
    if (letters >= 0 && glyphs < letters) {
        return false;
    }
    if (!anchor_begins_a_word(line.text)) {
        return false;
    }
    std::string const* const name = &found->first;
    std::size_t const start = found->second;
    if (middle_strokes_missed && name->find_first_of("nuH") != std::string::npos) {
        return false;
    }
    for (std::size_t i = start; i < start + name->size(); ++i) {
        if (line.scores[i] < sure_character) {
            return false;
        }
    }
    auto letter_or_digit = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    // Names are written in letters, digits, blanks and a few marks; "I@k Gold" was misread.
    if (!std::all_of(name->begin(), name->end(), [&](char c) {
            return letter_or_digit(c) || std::string_view(" '-,.!?:&").find(c) != std::string_view::npos;
        })) {
        return false;
    }
    auto small = [](char c) { return c >= 'a' && c <= 'z'; };
    auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    // A name ends in a letter, a digit, "!" or "?". An apostrophe before the closing quote is that quote read as
    // two marks ("Clockwork Heart'" of a curly quote), not a name's last letter.
    char const last = name->back();
    if (!letter_or_digit(name->front()) || !(letter_or_digit(last) || last == '!' || last == '?')) {
        return false;
    }
    // A name that follows an opening quote ends at its closing one. When the line stops first, detection has
    // cut the message, and what the line holds is the start of the name: "Mutated" of "Mutated Tiger".
    // Quotes straight or curly: U+2018, U+2019, U+201C and U+201D are three bytes of UTF-8 each.
    std::string_view const text = line.text;
    auto curly_at = [&](std::size_t i) {
        return i + 3 <= text.size() && text.compare(i, 2, "\xE2\x80") == 0
            && std::string_view("\x98\x99\x9C\x9D").find(text[i + 2]) != std::string_view::npos;
    };
    auto quote_ends_at = [&](std::size_t end) {
        return (end > 0 && (text[end - 1] == '"' || text[end - 1] == '\'')) || (end >= 3 && curly_at(end - 3));
    };
    auto quote_starts_at = [&](std::size_t i) {
        return (i < text.size() && (text[i] == '"' || text[i] == '\'')) || curly_at(i);
    };
    // An opening quote may stand a blank away from the name where the font sets it apart ("\" Ill Omen\""); a
    // blank before the closing one is where thin glyphs were lost ("\"Slayer \"" of "Slayer III").
    auto skip_blanks = [&](std::size_t i) {
        while (i < text.size() && text[i] == ' ') {
            ++i;
        }
        return i;
    };
    std::size_t before = start;
    while (before > 0 && text[before - 1] == ' ') {
        --before;
    }
    if (quote_ends_at(before)) {
        std::size_t after = start + name->size();
        if (after < text.size() && text[after] == '.') {
            ++after;
        }
        if (!quote_starts_at(after)) {
            return false;
        }
    } else if (!full_stop_borne_out && last != '!' && last != '?') {
        // A name without quotes ends at the message's full stop. When the line stops first, it holds the start of
        // the name: "De" of "Deepling Warrior".
        std::size_t const after = skip_blanks(start + name->size());
        if (after >= text.size() || text[after] != '.') {
            return false;
        }
    }
    // Names capitalise their words but for a few short ones ("Veteran of the Long Night"), or, written as a
    // sentence, only the first ("Who let the dogs out?"). A sentence has two words or more after the first that
    // begin small and no capital after its first word: one word that begins small among capitals is a capital
    // misread ("Rust nonster").
    constexpr std::array<std::string_view, 14> kSmallWords
        = { "of", "the", "and", "or", "a", "an", "to", "in", "for", "on", "at", "with", "from", "by" };
    int begun_small = 0;
    int begun_capital = 0;
    std::string_view rest = *name;
    for (bool first = true; !rest.empty(); first = false) {
        std::size_t const end = std::min(rest.find(' '), rest.size());
        std::string_view const word = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (word.empty()) {
            continue;
        }
        if (first && small(word.front())) {
            return false;
        }
        if (!first && small(word.front())
            && std::find(kSmallWords.begin(), kSmallWords.end(), word) == kSmallWords.end()) {
            ++begun_small;
        }
        if (!first && capital(word.front())) {
            ++begun_capital;
        }
        for (std::size_t i = 1; i < word.size(); ++i) {
            if (small(word[i - 1]) && capital(word[i])) {
                return false;
            }
        }
        // Each part of a word between apostrophes and hyphens ("Mooh'Tah", "Jack-of-All-Trades") has one capital
        // at most, unless it is a roman numeral written in capitals ("XII"); a part that is a numeral in other
        // letter cases ("Iv", "IIl") or that holds capitals otherwise ("ILL", "VWalker") was misread.
        for (std::string_view part = word; !part.empty();) {
            std::size_t const cut = std::min(part.find_first_of("'-"), part.size());
            std::string_view const piece = part.substr(0, cut);
            part.remove_prefix(std::min(cut + 1, part.size()));
            auto const capitals = std::count_if(piece.begin(), piece.end(), capital);
            std::string upper(piece);
            std::transform(upper.begin(), upper.end(), upper.begin(),
                [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
            // The numerals that recognisers write in mixed case begin with "I", "V" or "X"; "Mix" is a word.
            bool const numeral
                = upper.size() >= 2 && std::string_view("IVX").find(upper[0]) != std::string_view::npos
                && is_roman_numeral(upper);
            if ((capitals >= 2 && !(numeral && upper == piece)) || (numeral && capitals >= 1 && upper != piece)) {
                return false;
            }
        }
    }
    return begun_small == 0 || (begun_small >= 2 && begun_capital == 0);
}

} // namespace herald::core::ocr_detail
