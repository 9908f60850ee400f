// The clipboard's hunt-report rules on copied text and on the hunt name typed beside it.

#include "harness.hpp"

#include <herald/core/clipboard.hpp>
#include <herald/core/text.hpp>

#include <string>

namespace herald::fuzz {

void hunt_report(Bytes data)
{
    std::string_view const text = as_text(data);
    auto const kind = core::hunt_report_kind(text);
    // Blank lines before the report and a final line break do not change what it is.
    check(core::hunt_report_kind("\n \r\n" + std::string(text)) == kind, "leading blank lines change nothing");
    if (kind) {
        check(text.find("Session data") != std::string_view::npos, "a report holds its header");
        if (*kind == core::CaptureKind::PartySession)
            check(text.find("(Leader)") != std::string_view::npos, "a party report names its leader");
    }

    for (bool preferred : {false, true}) {
        auto const name = core::preferred_hunt_name(std::string(text), preferred);
        if (!name)
            continue;
        check(preferred, "a name is remembered only when asked");
        check(!name->empty() && core::text::trim_white_space(*name) == *name, "a remembered name is trimmed");
        check(text.find(*name) != std::string_view::npos, "a remembered name comes from the typed one");
        check(core::preferred_hunt_name(*name, true) == name, "trimming again changes nothing");
    }
}

} // namespace herald::fuzz
