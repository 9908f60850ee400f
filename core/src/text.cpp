/*
 * Checks that text is well-formed UTF-8, trims Unicode white space from both ends and cuts text
 * into lines. The check and the trimming share one decoder that yields nothing for a malformed
 * sequence, so bad bytes make the check fail and stop the trimming where they stand. Trimmed text
 * and lines are views into the caller's buffer, which has to outlive them.
 */
#include <herald/core/text.hpp>

#include <cstdint>
#include <optional>

namespace herald::core::text {

namespace {

    struct Decoded {
        char32_t code_point;
        std::size_t length;
    };

    // Decodes the UTF-8 sequence starting at `pos`, or nothing when it is malformed.
    std::optional<Decoded> decode_at(std::string_view text, std::size_t pos)
    {
        auto const byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
        std::uint8_t const lead = byte(pos);
        if (lead < 0x80)
            return Decoded {lead, 1};
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // The high bits of the lead byte give the length, its low bits start the code point, and
        // min is the smallest value that needs this length. E2 82 AC goes 0x02, 0x82, 0x20AC.
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
            min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
            min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
            min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (pos + length > text.size())
            return std::nullopt;
        for (std::size_t i = 1; i < length; ++i) {
            std::uint8_t const b = byte(pos + i);
            if ((b & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to
        // 0, below its minimum of 0x80.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        return Decoded {cp, length};
    }

} // namespace

bool is_valid_utf8(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Plain ASCII runs are by far the common case; skip them without decoding.
        if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        auto const decoded = decode_at(text, pos);
        if (!decoded)
            return false;
        pos += decoded->length;
    }
    return true;
}

bool is_white_space(char32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto const decoded = decode_at(text, begin);
        if (!decoded || !is_white_space(decoded->code_point))
            break;
        begin += decoded->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence: at most four bytes, past continuation bytes.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
            --start;
        auto const decoded = decode_at(text, start);
        // The sequence must end exactly at end. For a space followed by a stray 0x80, the space
        // decodes with length 1 and stops one byte short, so both bytes stay.
        if (!decoded || start + decoded->length != end || !is_white_space(decoded->code_point))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Needs pos no larger than the text's size, since substr throws beyond it. "a\r\nb" gives "a" with
// pos 3, then "b" with pos 4. At the end it returns an empty line and pos stays, so the caller has
// to test pos to stop.
std::string_view next_line(std::string_view text, std::size_t& pos)
{
    std::size_t const feed = text.find('\n', pos);
    std::size_t const end = feed == std::string_view::npos ? text.size() : feed;
    std::string_view line = text.substr(pos, end - pos);
    pos = feed == std::string_view::npos ? text.size() : feed + 1;
    if (feed != std::string_view::npos && line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

} // namespace herald::core::text
