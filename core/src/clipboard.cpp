/*
 * Classifies hunt report text as a solo or party session and tidies an optional hunt name, keeping
 * no state between calls.
 */
#include <herald/core/clipboard.hpp>
#include <herald/core/text.hpp>

namespace herald::core {

namespace {

    constexpr std::string_view kSessionData = "Session data";
    constexpr std::string_view kLeader = "(Leader)";

} // namespace

std::string_view capture_kind_name(CaptureKind kind) { return kind == CaptureKind::PartySession ? "party" : "solo"; }

std::optional<CaptureKind> hunt_report_kind(std::string_view report)
{
    std::size_t pos = 0;
    bool header_seen = false;
    while (pos < report.size()) {
        std::string_view const line = text::trim_white_space(text::next_line(report, pos));
        // Blank lines are skipped until the first line with text, which must start with "Session
        // data"; otherwise the report has no kind.
        if (!header_seen) {
            if (line.empty())
                continue;
            if (!line.starts_with(kSessionData))
                return std::nullopt;
            header_seen = true;
            continue;
        }
        // One such line after the header settles the kind, so the rest goes unread. Trimming
        // beforehand keeps trailing spaces from hiding the marker.
        if (line.ends_with(kLeader))
            return CaptureKind::PartySession;
    }
    if (!header_seen)
        return std::nullopt;
    return CaptureKind::SoloSession;
}

std::optional<std::string> preferred_hunt_name(const std::optional<std::string>& hunt_name, bool preferred)
{
    if (!hunt_name)
        return std::nullopt;
    std::string_view const trimmed = text::trim_white_space(*hunt_name);
    if (!preferred || trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

} // namespace herald::core
