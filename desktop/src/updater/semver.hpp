#pragma once

// Semantic versions (semver 2.0.0) and their precedence, for deciding whether a release is newer.

#include "herald/core/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace herald::desktop::updater {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Dot-separated pre-release identifiers ("rc", "1" of "1.0.0-rc.1"); empty for a release.
    std::vector<std::string> pre_release;
    // Build metadata takes no part in precedence; it is kept only to print the version back.
    std::string build;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" strictly (no leading zeros in numbers or numeric identifiers,
// no empty identifiers). A single leading "v" is accepted, as release tags often carry one.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a pre-release sorts before its release; pre-release identifiers compare
// one by one, numeric ones as numbers and below alphanumeric ones, and a shorter list sorts first.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

} // namespace herald::desktop::updater
