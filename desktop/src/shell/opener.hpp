#pragma once

// Hands web addresses and folders to the desktop's default handler through GIO, never through a shell.

#include "herald/core/result.hpp"

#include <filesystem>
#include <string>

namespace herald::desktop::shell {

// Only http and https addresses are opened: the program has no reason to hand anything else to a browser.
Result<void> open_web_url(const std::string& url);
Result<void> open_folder(const std::filesystem::path& folder);

} // namespace herald::desktop::shell
