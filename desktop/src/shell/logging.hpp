#pragma once

// The program's log: level Info, standard output and a rotating file of at most 2,000,000 bytes in the log
// folder, in the shared line layout with UTC times.

#include "herald/core/result.hpp"

#include <cstddef>
#include <filesystem>

namespace herald::desktop::shell {

inline constexpr std::size_t kLogFileLimit = 2'000'000;
inline constexpr const char* kLogFileName = "emberlane-herald.log";

// Installs the sinks; returns the file's path. When the file cannot be opened the log goes to standard
// output alone and the failure is returned.
Result<std::filesystem::path> install_logging(const std::filesystem::path& folder, std::size_t limit = kLogFileLimit);

} // namespace herald::desktop::shell
