#pragma once

// Starting a downloaded (and already verified) installer: the bytes become an executable file in a private
// temporary folder, started detached, without a shell, with the given arguments and the environment that
// the program was started with.

#include "herald/core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace herald::desktop::updater {

// Returns the installer's path once the new process runs it (exec succeeded). The folder and the file are
// created for this call only (mode 0700) and left behind: the installer is still using them when the
// program exits. When the installer cannot be written or started, both are removed again.
Result<std::filesystem::path> start_installer(std::string_view bytes, const std::vector<std::string>& arguments);

} // namespace herald::desktop::updater
