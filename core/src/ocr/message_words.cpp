#include "ocr/message_words.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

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

} // namespace herald::core::message_words
