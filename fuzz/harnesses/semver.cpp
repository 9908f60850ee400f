// Semantic versions: a version that parses is written back as the same text (less a leading "v") and has
// the precedence of itself.

#include "harness.hpp"

#include "updater/semver.hpp"

#include <string>

namespace herald::fuzz {

void semver(Bytes data)
{
    // `as_text` gives a view, so dropping the "v" further down moves only the view and leaves the
    // input bytes as they are.
    std::string_view text = as_text(data);
    auto const version = desktop::updater::parse_semver(text);
    if (!version)
        return;
    std::string written = std::to_string(version->major) + "." + std::to_string(version->minor) + "."
        + std::to_string(version->patch);
    // The first identifier follows a hyphen and the others a dot, so {"rc", "1"} becomes "-rc.1".
    for (std::size_t i = 0; i < version->pre_release.size(); ++i)
        written += (i == 0 ? "-" : ".") + version->pre_release[i];
    if (!version->build.empty())
        written += "+" + version->build;
    if (text.starts_with('v'))
        text.remove_prefix(1);
    // Equality also rules out lenient number parsing: if "01.2.3" parsed, it would be written as
    // "1.2.3" and fail here.
    check(written == text, "a parsed version is its text in the strict form");
    auto const again = desktop::updater::parse_semver(written);
    check(again.has_value(), "a written version parses");
    check(desktop::updater::compare_precedence(*version, *again) == 0, "a version has the precedence of itself");
    if (!version->pre_release.empty()) {
        // The copy keeps numbers and build, so only the pre-release differs: 1.0.0-rc.1 against
        // 1.0.0. Both orders are checked, since a comparison that is negative both ways would pass
        // one.
        desktop::updater::SemVer release = *version;
        release.pre_release.clear();
        check(desktop::updater::compare_precedence(*version, release) < 0, "a pre-release sorts before its release");
        check(desktop::updater::compare_precedence(release, *version) > 0, "and the release after it");
    }
}

} // namespace herald::fuzz
