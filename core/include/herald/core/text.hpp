#pragma once

#include <cstddef>
#include <string_view>

namespace herald::core::text {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// True for the code points of the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Removes White_Space characters at both ends of UTF-8 text. Bytes that do not decode stop the trimming,
// so the result is always a sub-view of the input.
std::string_view trim_white_space(std::string_view text);

// Gives the next line of `text` from `pos` and moves `pos` past its line feed. A carriage return right
// before the line feed belongs to the break; a lone one stays in the line. The caller stops once `pos`
// reaches the end of the text.
std::string_view next_line(std::string_view text, std::size_t& pos);

} // namespace herald::core::text
