// The settings file: whatever is read is written and read back the same, and a key given twice gives the
// defaults.

#include "harness.hpp"
#include "json_checks.hpp"

#include <herald/core/strict_json.hpp>

#include "settings.hpp"

namespace herald::fuzz {

void settings(Bytes data)
{
    std::string_view const text = as_text(data);
    desktop::Settings const read = desktop::settings_from_json_text(text);
    if (auto const tree = core::json::parse(text);
        tree
        && has_duplicate_key(*tree,
            {"screenshotsDir", "clipboardEnabled", "paused", "backfillOffered", "autostartInitialized", "lastPartyId",
                "lastCharacter", "preferredPartyHuntName", "preferredSoloHuntName", "serverUrl"})) {
        check(read == desktop::Settings {}, "settings with a key twice are all defaults");
    }
    auto const written = desktop::settings_to_json_text(read);
    check(written.has_value(), "settings that were read can be written");
    check(desktop::settings_from_json_text(*written) == read, "written settings read back the same");
}

} // namespace herald::fuzz
