#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace herald::core {

// The kind of a copied hunt report: a party session is saved as a hunt session, a solo session as a
// profit entry. The numbers are stable.
enum class CaptureKind : std::uint8_t {
    PartySession = 0,
    SoloSession = 1,
};

// "party" or "solo", as the interface shows the kind.
std::string_view capture_kind_name(CaptureKind kind);

// The hunt-report test applied to every copied text: none unless the first non-blank line begins with
// "Session data"; PartySession when a later line ends with "(Leader)", else SoloSession. Pure.
std::optional<CaptureKind> hunt_report_kind(std::string_view text);

// The hunt name to remember after a save: the trimmed name when the user asked for it and it is not
// blank, else none (which clears the remembered name). Pure.
std::optional<std::string> preferred_hunt_name(const std::optional<std::string>& hunt_name, bool preferred);

} // namespace herald::core
