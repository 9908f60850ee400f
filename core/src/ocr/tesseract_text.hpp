#pragma once

// What the platform engine changes in the text that Tesseract gives it, apart from Tesseract so that it can be
// checked on plain strings.

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace herald::core::tesseract_text {

// Tesseract writes every apostrophe as the typographic one (U+2019), whatever the glyph's shape; the client's
// names hold the straight one ("Mooh'Tah Warrior"), so one between two letters becomes straight again. Quotes
// around a name are left as they are: the name rule takes curly ones.
// `sources`, when given, gets the position in `text` of each character of the result.
inline std::string straighten_apostrophes(std::string_view text, std::vector<int>* sources = nullptr)
{
    constexpr std::string_view kRightSingleQuote = "\xE2\x80\x99";
    auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    out.reserve(text.size());
    if (sources) {
        sources->clear();
    }
    for (std::size_t i = 0; i < text.size();) {
        std::size_t const after = i + kRightSingleQuote.size();
        if (sources) {
            sources->push_back(static_cast<int>(i));
        }
        if (text.compare(i, kRightSingleQuote.size(), kRightSingleQuote) == 0 && i > 0 && letter(text[i - 1])
            && after < text.size() && letter(text[after])) {
            out.push_back('\'');
            i = after;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

} // namespace herald::core::tesseract_text
