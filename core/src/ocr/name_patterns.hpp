#pragma once

#include <memory>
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

} // namespace herald::core::ocr_detail
