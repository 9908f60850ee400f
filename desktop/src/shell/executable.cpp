#include "shell/executable.hpp"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace herald::desktop::shell {

namespace {

    std::optional<std::filesystem::path> resolved(const std::filesystem::path& path)
    {
        std::error_code ec;
        auto canonical = std::filesystem::canonical(path, ec);
        if (ec) {
            return std::nullopt;
        }
        return canonical;
    }

    bool executable_file(const std::filesystem::path& path)
    {
        struct stat info { };
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    }

} // namespace

std::optional<std::filesystem::path> locate_executable(
    const std::optional<std::filesystem::path>& proc_exe, std::string_view argv0, const char* path_variable)
{
    if (proc_exe && proc_exe->is_absolute()) {
        return proc_exe;
    }
    if (argv0.empty()) {
        return std::nullopt;
    }
    if (argv0.find('/') != std::string_view::npos) {
        return resolved(std::filesystem::path(argv0));
    }
    // Without PATH, the folders that execvp searches then.
    const std::string_view folders = path_variable ? path_variable : "/bin:/usr/bin";
    for (std::size_t begin = 0; begin <= folders.size();) {
        std::size_t end = folders.find(':', begin);
        if (end == std::string_view::npos) {
            end = folders.size();
        }
        const std::filesystem::path folder(folders.substr(begin, end - begin));
        if (folder.is_absolute()) {
            if (const auto candidate = folder / argv0; executable_file(candidate)) {
                return resolved(candidate);
            }
        }
        begin = end + 1;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> program_executable(std::string_view argv0)
{
    std::optional<std::filesystem::path> proc_exe;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The kernel loads the dynamic loader for a program and tells the process where (AT_BASE); when the
    // loader itself was started with the program as its argument, there is none, and /proc/self/exe names
    // the loader.
    if (!ec && getauxval(AT_BASE) != 0) {
        proc_exe = std::move(self);
    }
    return locate_executable(proc_exe, argv0, std::getenv("PATH"));
}

} // namespace herald::desktop::shell
