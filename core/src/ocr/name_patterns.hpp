#pragma once

#include <memory>
#include <string>
#include <string_view>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace herald::core::ocr_detail {

struct Pcre2CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Pattern = std::unique_ptr<pcre2_code, Pcre2CodeDeleter>;

// The two forms of one anchor: a name between double quotes after it, tried first, and everything after it to
// the end of the line, tried when the quoted form finds nothing.
struct NamePatterns {
    Pattern quoted;
    Pattern trailing;
};

// Built once, on first use, and shared read-only by every thread for the life of the process.
NamePatterns const& achievement_patterns();
NamePatterns const& creature_patterns();

// The pattern texts are fixed, so building cannot fail for the program's anchors; an anchor that does not
// compile is a programming error and aborts.
Pattern quoted_name_pattern(std::string_view anchor);
Pattern trailing_name_pattern(std::string_view anchor);

// Whether `other`, another recogniser's name on a line, is the name `read` that the line model read there, but for
// what the client's small fonts leave to chance: word gaps barely wider than the gaps between letters, so that a
// recogniser misses one ("Zeroto Hero"; a blank between two digits parts two numbers, though), small letters that
// are the capitals drawn smaller ("Bane Of the Deep"), and the line model's own slip where two glyphs stand close,
// a letter or mark too many ("Sevenn", "Mor'e"). Any other letter makes it another name.
bool reads_as_same_name(std::string const& read, std::string const& other);

} // namespace herald::core::ocr_detail
