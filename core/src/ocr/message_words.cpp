#include "ocr/message_words.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace herald::core::message_words {

namespace {

constexpr std::array<std::string_view, 10> kWords = { "congratulations", "you", "earned", "the", "achievement",
    "unlocked", "completed", "details", "for", "creature" };
// A message word is joined from at most this many pieces ("Co ngratu latio ns").
constexpr std::size_t kMaxPieces = 4;

bool is_word(std::string_view text)
{
    return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view w) {
        return w.size() == text.size() && std::equal(w.begin(), w.end(), text.begin(), [](char x, char y) {
            return x == std::tolower(static_cast<unsigned char>(y));
        });
    });
}

bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// The words of the two anchors that the name patterns look for, in order.
constexpr std::array<std::string_view, 3> kAchievementAnchor = { "earned", "the", "achievement" };
constexpr std::array<std::string_view, 4> kCreatureAnchor = { "details", "for", "the", "creature" };
// Misread letters an anchor may hold in all, four, and in one word of n letters at most (n + 3) / 4: one in "the",
// two in "earned" or "creature", three in "achievement". The recognisers' usual slips in the client's small
// fonts are a letter or two: "rn" for "m" ("achievernent"), "n" for "m", "m" for "rn" ("eamed"), a capital or
// a doubled first letter ("Cveature", "Ccreature").
constexpr std::size_t kAnchorSlips = 4;

// Whether a word as read is a lower-case word with letters put before or after it: another English word
// ("learned", "achievements"), not a slip of the recogniser, whose slips fall inside a word ("eamed") or double
// its first letter ("Ccreature").
bool extends(std::string_view read, std::string_view word)
{
    if (read.size() <= word.size()) {
        return false;
    }
    std::string lower(read);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    bool const doubled_first = lower.size() == word.size() + 1 && lower[0] == word[0];
    return lower.starts_with(word) || (lower.ends_with(word) && !doubled_first);
}

// A Latin letter with a mark over it, two bytes of UTF-8 ("\xC3\xA9" of "\xC3\xA9arned"), stands as this one
// character in a word held against an anchor's: the client writes its messages in ASCII, so such a letter is
// one letter misread (a speck over a small font's letter taken for an accent), never two.
constexpr char kMarkedLetter = '\x01';

std::string fold_marked_letters(std::string_view read)
{
    std::string folded;
    folded.reserve(read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        auto const lead = static_cast<unsigned char>(read[i]);
        if (lead >= 0xC3 && lead <= 0xC5 && i + 1 < read.size()
            && (static_cast<unsigned char>(read[i + 1]) & 0xC0) == 0x80) {
            folded.push_back(kMarkedLetter);
            ++i;
        } else {
            folded.push_back(read[i]);
        }
    }
    return folded;
}

// The edit distance between a word as read (compared without letter case) and a lower-case word.
std::size_t distance(std::string_view read, std::string_view word)
{
    std::vector<std::size_t> row(word.size() + 1);
    for (std::size_t j = 0; j <= word.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= read.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        char const c = static_cast<char>(std::tolower(static_cast<unsigned char>(read[i - 1])));
        for (std::size_t j = 1; j <= word.size(); ++j) {
            std::size_t const above = row[j];
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (c == word[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[word.size()];
}

// One blank-separated token of the line by positions: [begin, end) in all, its letters and the marks between them
// in [core_begin, core_end), marks before and after around them.
struct Token {
    std::size_t begin = 0;
    std::size_t core_begin = 0;
    std::size_t core_end = 0;
    std::size_t end = 0;

    bool bare_start() const { return core_begin == begin; }
    bool bare_end() const { return core_end == end; }
};

// Writes every run of words in `line` that is an anchor with a few misread letters as the anchor itself, in lower
// case, and drops a full stop or comma read right after its last word when more follows. Only whole words of
// letters count, so a name, which follows the anchor, is never touched. `from` follows each character, as in
// `mend`; a rewritten word's characters come from nowhere (-1). The first such run is rewritten, and true
// returned; a line holds one message.
template <std::size_t N>
bool settle_anchors(std::string& line, std::vector<int>& from, std::array<std::string_view, N> const& anchor)
{
    struct Word {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::vector<Word> words;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t const end = std::min(line.find(' ', i), line.size());
        if (end > i) {
            words.push_back(Word { i, end });
        }
        i = end + 1;
    }
    for (std::size_t start = 0; start + N <= words.size(); ++start) {
        std::size_t slips = 0;
        bool fits = true;
        std::size_t last_end = 0; // where the last word's letters end, before a mark after them
        for (std::size_t k = 0; k < N && fits; ++k) {
            Word const& word = words[start + k];
            std::size_t letters_end = word.end;
            if (k + 1 == N && start + N < words.size()) {
                while (letters_end > word.begin && (line[letters_end - 1] == '.' || line[letters_end - 1] == ',')) {
                    --letters_end;
                }
            }
            std::string const read
                = fold_marked_letters(std::string_view(line.data() + word.begin, letters_end - word.begin));
            // Smoothed text's shadow leaves specks that are read as ticks inside a word ("earn'ed th'e"); such a
            // mark between letters counts as a misread letter.
            auto const inner_mark = [&](std::size_t at) {
                return at > 0 && at + 1 < read.size()
                    && std::string_view("'`,.").find(read[at]) != std::string_view::npos;
            };
            bool letters_and_inner_marks = !read.empty();
            for (std::size_t at = 0; at < read.size() && letters_and_inner_marks; ++at) {
                letters_and_inner_marks = is_letter(read[at]) || read[at] == kMarkedLetter || inner_mark(at);
            }
            fits = letters_and_inner_marks && !extends(read, anchor[k]);
            if (fits) {
                std::size_t const d = distance(read, anchor[k]);
                fits = d <= (anchor[k].size() + 3) / 4;
                slips += d;
            }
            last_end = letters_end;
        }
        if (!fits || slips > kAnchorSlips) {
            continue;
        }
        bool const same = slips == 0 && last_end == words[start + N - 1].end;
        if (same) {
            continue;
        }
        // Rebuild the line with the anchor's words in place of what was read.
        std::string rebuilt = line.substr(0, words[start].begin);
        std::vector<int> sources(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(words[start].begin));
        for (std::size_t k = 0; k < N; ++k) {
            if (k > 0) {
                rebuilt.push_back(' ');
                sources.push_back(-1);
            }
            rebuilt += anchor[k];
            sources.insert(sources.end(), anchor[k].size(), -1);
        }
        std::size_t const tail = words[start + N - 1].end;
        rebuilt += line.substr(tail);
        sources.insert(sources.end(), from.begin() + static_cast<std::ptrdiff_t>(tail), from.end());
        line = std::move(rebuilt);
        from = std::move(sources);
        return true;
    }
    return false;
}

} // namespace

std::string mend(std::string_view line, std::vector<int>* sources)
{
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t const end = std::min(line.find(' ', i), line.size());
        if (end > i) {
            Token token { i, i, end, end };
            while (token.core_begin < end && !is_letter(line[token.core_begin])) {
                ++token.core_begin;
            }
            while (token.core_end > token.core_begin && !is_letter(line[token.core_end - 1])) {
                --token.core_end;
            }
            tokens.push_back(token);
        }
        i = end + 1;
    }
    auto core = [&](Token const& t) { return line.substr(t.core_begin, t.core_end - t.core_begin); };

    std::string out;
    std::vector<int> from;
    auto append = [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            out.push_back(line[k]);
            from.push_back(static_cast<int>(k));
        }
    };
    auto blank = [&] {
        if (!out.empty()) {
            out.push_back(' ');
            from.push_back(-1);
        }
    };
    bool changed = false;
    for (std::size_t i = 0; i < tokens.size();) {
        Token const& first = tokens[i];
        std::string_view const first_core = core(first);
        // Pieces of one word: no marks between them, none of them a word of its own.
        std::size_t joined = 0;
        if (!first_core.empty() && !is_word(first_core)) {
            std::string letters(first_core);
            for (std::size_t j = i + 1; j < tokens.size() && j - i < kMaxPieces; ++j) {
                if (!tokens[j - 1].bare_end() || !tokens[j].bare_start() || core(tokens[j]).empty()
                    || is_word(core(tokens[j]))) {
                    break;
                }
                letters += core(tokens[j]);
                if (is_word(letters)) {
                    joined = j;
                    break;
                }
            }
        }
        blank();
        if (joined > 0) {
            for (std::size_t k = i; k <= joined; ++k) {
                append(tokens[k].begin, tokens[k].end);
            }
            changed = true;
            i = joined + 1;
            continue;
        }
        // Two words run together, with perhaps a "." or "," where they meet.
        std::size_t cut = 0;
        std::size_t skip = 0;
        if (!is_word(first_core)) {
            for (std::size_t c = 1; c < first_core.size() && cut == 0; ++c) {
                std::size_t const mark = first_core[c] == '.' || first_core[c] == ',' ? 1 : 0;
                if (is_word(first_core.substr(0, c)) && is_word(first_core.substr(c + mark))) {
                    cut = c;
                    skip = mark;
                }
            }
        }
        // The anchor's last word run into the name, with a mark between them where the client writes a blank
        // ("creature,\"Infernalist\"", "Creature/Burning"): the name is cut off, the mark dropped unless it is
        // the name's opening quote.
        if (cut == 0) {
            for (std::string_view last : { std::string_view("achievement"), std::string_view("creature") }) {
                std::size_t const c = last.size();
                if (first_core.size() > c + 1 && !is_letter(first_core[c])
                    && std::equal(last.begin(), last.end(), first_core.begin(),
                        [](char w, char read) { return w == std::tolower(static_cast<unsigned char>(read)); })) {
                    cut = c;
                    skip = std::string_view(",./;:").find(first_core[c]) != std::string_view::npos ? 1 : 0;
                }
            }
        }
        if (cut > 0) {
            append(first.begin, first.core_begin + cut);
            blank();
            append(first.core_begin + cut + skip, first.end);
            changed = true;
        } else {
            append(first.begin, first.end);
        }
        ++i;
    }
    changed = settle_anchors(out, from, kAchievementAnchor) || changed;
    changed = settle_anchors(out, from, kCreatureAnchor) || changed;
    if (!changed) {
        out.assign(line);
        from.clear();
        for (std::size_t k = 0; k < line.size(); ++k) {
            from.push_back(static_cast<int>(k));
        }
    }
    if (sources) {
        *sources = std::move(from);
    }
    return out;
}

std::optional<std::string_view> message_word_read_as(std::string_view letters)
{
    for (std::string_view word : kWords) {
        if (word.size() == letters.size()
            && std::equal(word.begin(), word.end(), letters.begin(), [](char w, char read) {
                   char const c = static_cast<char>(std::tolower(static_cast<unsigned char>(read)));
                   return c == w || (w == 'm' && c == 'n');
               })) {
            return word;
        }
    }
    return std::nullopt;
}

namespace {

// The letters of each blank-separated word of the line, in small letters, marks and digits left out.
std::vector<std::string> words_letters(std::string_view line)
{
    std::vector<std::string> words;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t const end = std::min(line.find(' ', i), line.size());
        std::string letters;
        for (std::size_t k = i; k < end; ++k) {
            if (is_letter(line[k])) {
                letters.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(line[k]))));
            }
        }
        words.push_back(std::move(letters));
        i = end + 1;
    }
    return words;
}

} // namespace

bool may_hold_message(std::string_view line)
{
    constexpr std::array<std::string_view, 7> kLongWords = { "congratulations", "earned", "achievement", "unlocked",
        "completed", "details", "creature" };
    for (std::string const& letters : words_letters(line)) {
        for (std::string_view word : kLongWords) {
            // The fewest edits that make the word of some stretch of the read word, so that a message word run
            // together with its neighbour ("earnedthe") is found in it too.
            std::vector<std::size_t> row(letters.size() + 1, 0);
            for (std::size_t w = 1; w <= word.size(); ++w) {
                std::size_t diagonal = row[0];
                row[0] = w;
                for (std::size_t k = 1; k <= letters.size(); ++k) {
                    std::size_t const above = row[k];
                    row[k] = std::min({ row[k] + 1, row[k - 1] + 1, diagonal + (letters[k - 1] == word[w - 1] ? 0 : 1) });
                    diagonal = above;
                }
            }
            if (*std::min_element(row.begin(), row.end()) <= word.size() / 4) {
                return true;
            }
        }
    }
    return false;
}

bool misses_middle_strokes(std::string_view line)
{
    for (std::string const& letters : words_letters(line)) {
        std::optional<std::string_view> const word = message_word_read_as(letters);
        if (word && *word != letters) {
            return true;
        }
    }
    return false;
}

} // namespace herald::core::message_words
