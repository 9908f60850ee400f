#pragma once

// Where the running program's executable lies. The launcher finds the program's library relative to it and
// the program its page module and its models, so it must be the program's own file and never a guess that
// leads into the folder the user happens to stand in.

#include <filesystem>
#include <optional>
#include <string_view>

namespace herald::desktop::shell {

// The running executable as an absolute path, from /proc/self/exe, or else from `argv0` (the first argument
// of the command line) as locate_executable resolves it; nothing when neither names it for sure.
std::optional<std::filesystem::path> program_executable(std::string_view argv0);

// The rule of program_executable with its facts given. `proc_exe` is what /proc/self/exe names, or nothing
// when it cannot be read or names the dynamic loader that was started with the program as its argument.
// Without it, an `argv0` that holds a "/" names the file the system started, relative to the current folder
// when it is relative; a bare name is looked up as a shell looks it up, in the folders of `path_variable` in
// order (without PATH, in /bin and /usr/bin), the first executable regular file of that name. Only absolute folders are
// tried: an empty or relative entry of PATH would lead into whatever folder the user stands in, and code from there
// must never be loaded. The result has its links resolved, as /proc/self/exe gives it.
std::optional<std::filesystem::path> locate_executable(
    const std::optional<std::filesystem::path>& proc_exe, std::string_view argv0, const char* path_variable);

} // namespace herald::desktop::shell
