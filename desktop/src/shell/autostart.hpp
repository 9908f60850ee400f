#pragma once

// Start with the session: an XDG autostart entry whose Exec starts this executable with the single argument
// "--minimized".

#include "herald/core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace herald::desktop::shell {

struct AutostartEntry {
    std::filesystem::path file; // ~/.config/autostart/IDENTIFIER.desktop
    std::filesystem::path executable;
    std::string product_name;
};

AutostartEntry autostart_entry_for(std::string_view identifier, std::string_view product_name);

// The entry's text. Fails for an executable path that no Exec line can carry (a line break in it).
Result<std::string> desktop_entry_text(const AutostartEntry& entry);

Result<void> enable_autostart_entry(const AutostartEntry& entry);
// Removing an entry that is not there is no failure.
Result<void> disable_autostart_entry(const AutostartEntry& entry);
// True when the entry exists and is not switched off by Hidden=true or X-GNOME-Autostart-enabled=false.
Result<bool> autostart_entry_enabled(const AutostartEntry& entry);

} // namespace herald::desktop::shell
