#pragma once

#include <herald/core/result.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace herald::desktop {

// The user's settings, one member per key of settings.json, in file order. The in-memory copy in the
// runtime state is the truth; every change is written through at once.
struct Settings {
    std::optional<std::filesystem::path> screenshotsDir; // none: the default screenshot folder
    bool clipboardEnabled = true;
    bool paused = false;
    bool backfillOffered = false;
    bool autostartInitialized = false;
    std::optional<std::string> lastPartyId;
    std::optional<std::string> lastCharacter;
    std::optional<std::string> preferredPartyHuntName;
    std::optional<std::string> preferredSoloHuntName;
    std::optional<std::string> serverUrl;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// Reads settings from JSON text: an object (unknown keys skipped, missing keys at their defaults) or an
// array of the values in file order. Any error at all gives all ten defaults at once; never fails, logs
// nothing.
Settings settings_from_json_text(std::string_view text);

// The file's exact form: "{", one line per key with two blanks of indentation, "}" without a final line
// break. Fails only when the screenshot folder is not valid Unicode.
[[nodiscard]] Result<std::string> settings_to_json_text(const Settings& settings);

// Reads `path`; a missing, unreadable or invalid file gives the defaults.
Settings read_settings_file(const std::filesystem::path& path);

// Creates the folder, writes the text to a temporary file beside `path`, flushes it and renames it over
// `path`, so that a crash mid-write never leaves a torn file and two saves never mix. The caller logs a
// failure.
[[nodiscard]] Result<void> write_settings_file(const std::filesystem::path& path, const Settings& settings);

} // namespace herald::desktop
