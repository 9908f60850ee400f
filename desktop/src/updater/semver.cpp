/*
 * Reads a version string into a SemVer and orders two of them. parse_semver cuts the text from the
 * back, build metadata first, then the pre-release, and then splits what is left into three
 * numbers. compare_precedence relies on the parser having refused leading zeros, because it
 * compares numeric identifiers as text without converting them.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace herald::desktop::updater {

namespace {

bool is_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Digits alone are not enough: a value beyond 64 bits, such as 18446744073709551616, makes
// from_chars report an error and is refused instead of wrapping. The whole text is passed along
// just for the message.
Result<std::uint64_t> parse_number(std::string_view s, std::string_view whole)
{
    if (!is_digits(s) || (s.size() > 1 && s.front() == '0'))
        return fail(ErrorCode::Parse, "not a semantic version: " + std::string(whole));
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return fail(ErrorCode::Parse, "not a semantic version: " + std::string(whole));
    return value;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// The callers' checks then refuse them.
std::vector<std::string_view> split(std::string_view s, char sep)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos)
            return parts;
        start = pos + 1;
    }
}

} // namespace

Result<SemVer> parse_semver(std::string_view text)
{
    const std::string_view whole = text;
    auto bad = [&] { return fail(ErrorCode::Parse, "not a semantic version: " + std::string(whole)); };
    if (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);

    SemVer version;
    // The plus is looked for before the dash because build metadata may contain dashes:
    // "1.0.0+a-b" has no pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto id : split(build, '.'))
            if (!is_identifier(id))
                return bad();
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // The first dash splits, since identifiers may hold dashes too: "1.0.0-rc-1" has the single
    // identifier "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            // Only purely numeric identifiers may not start with zero: "01" is refused, "0a"
            // passes. Build identifiers above have no such rule.
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id.front() == '0'))
                return bad();
            version.pre_release.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3)
        return bad();
    auto major = parse_number(core[0], whole);
    auto minor = parse_number(core[1], whole);
    auto patch = parse_number(core[2], whole);
    if (!major || !minor || !patch)
        return bad();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// An equal result does not mean equal text, as versions that differ only in build metadata compare
// equal.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    if (a.pre_release.empty() && b.pre_release.empty())
        return std::strong_ordering::equal;
    if (a.pre_release.empty())
        return std::strong_ordering::greater;
    if (b.pre_release.empty())
        return std::strong_ordering::less;
    const auto n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto& x = a.pre_release[i];
        const auto& y = b.pre_release[i];
        const bool xn = is_digits(x);
        const bool yn = is_digits(y);
        // For "rc.2" against "rc.10" the second identifiers have lengths 1 and 2, so 2 sorts
        // first, where a plain text comparison would put "10" before "2".
        if (xn && yn) {
            // Equal-length digit strings without leading zeros compare like their numbers, whatever their size.
            if (auto c = x.size() <=> y.size(); c != 0)
                return c;
            if (auto c = x.compare(y) <=> 0; c != 0)
                return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x.compare(y) <=> 0; c != 0) {
            // Byte order decides, so upper case sorts before lower case: "RC" comes before "rc".
            return c;
        }
    }
    // Reached when all shared identifiers are equal: "1.0.0-rc" sorts before "1.0.0-rc.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

} // namespace herald::desktop::updater
