#pragma once

// The per-user folders the shell derives from the application identifier, after the XDG base directories.

#include <filesystem>
#include <optional>
#include <string_view>

namespace herald::desktop::shell {

// The running executable (shell/executable.hpp); nothing when it cannot be known for sure.
std::optional<std::filesystem::path> executable_path();
// $XDG_DATA_HOME/IDENTIFIER (else ~/.local/share/IDENTIFIER); nothing when no home is known.
std::optional<std::filesystem::path> user_data_dir(std::string_view identifier);
// $XDG_STATE_HOME/IDENTIFIER/logs (else ~/.local/state/IDENTIFIER/logs).
std::optional<std::filesystem::path> log_dir(std::string_view identifier);
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart).
std::optional<std::filesystem::path> autostart_dir();

} // namespace herald::desktop::shell
