#pragma once

// What the platform engine changes in the text that Tesseract gives it, apart from Tesseract so that it can be
// checked on plain strings.

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace herald::core::tesseract_text {

// Tesseract writes an apostrophe as a typographic quote (U+2019, and now and then U+2018 or both together),
// whatever the glyph's shape; the client's names hold the straight one ("Mooh'Tah Warrior"), so one between two
// letters becomes straight again. Quotes around a name are left as they are: the name rule takes curly ones.
// `sources`, when given, gets the position in `text` of each character of the result.
inline std::string straighten_apostrophes(std::string_view text, std::vector<int>* sources = nullptr)
{
    auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    // The single curly quotes that start at `i`, one after the other, and where they end.
    auto curly_end = [&](std::size_t i) {
        while (i + 3 <= text.size() && text.compare(i, 2, "\xE2\x80") == 0
            && (text[i + 2] == '\x98' || text[i + 2] == '\x99')) {
            i += 3;
        }
        return i;
    };
    std::string out;
    out.reserve(text.size());
    if (sources) {
        sources->clear();
    }
    for (std::size_t i = 0; i < text.size();) {
        std::size_t const after = curly_end(i);
        if (sources) {
            sources->push_back(static_cast<int>(i));
        }
        if (after > i && i > 0 && letter(text[i - 1]) && after < text.size() && letter(text[after])) {
            out.push_back('\'');
            i = after;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

} // namespace herald::core::tesseract_text
