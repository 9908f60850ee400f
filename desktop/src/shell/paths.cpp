/*
 * Works out the per-user folders from the environment, with the home folder as fallback. Each
 * folder function asks xdg_dir for a base and appends its own tail. Nothing is created or
 * remembered here, so a changed environment shows at the next call, and an unknown home travels up
 * as an empty optional.
 */
#include "shell/paths.hpp"

#include "shell/executable.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace herald::desktop::shell {

namespace {

std::optional<std::filesystem::path> home_dir()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        return std::filesystem::path(home);
    }
    // Reached when HOME is unset, empty or relative. The password entry lies in storage that the C
    // library reuses, so its folder is copied into a path at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') {
        return std::filesystem::path(pw->pw_dir);
    }
    return std::nullopt;
}

// An XDG variable counts only when it holds an absolute path, as the base-directory rules say.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback_below_home)
{
    // With the value "data" the first character is not a slash, so HOME=/home/u gives
    // /home/u/.local/share for the data folder.
    if (const char* value = std::getenv(variable); value && *value == '/') {
        return std::filesystem::path(value);
    }
    auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / fallback_below_home;
}

} // namespace

std::optional<std::filesystem::path> executable_path() { return program_executable(program_invocation_name); }

std::optional<std::filesystem::path> user_data_dir(std::string_view identifier)
{
    auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!base) {
        return std::nullopt;
    }
    return *base / std::string(identifier);
}

std::optional<std::filesystem::path> log_dir(std::string_view identifier)
{
    auto base = xdg_dir("XDG_STATE_HOME", ".local/state");
    if (!base) {
        return std::nullopt;
    }
    return *base / std::string(identifier) / "logs";
}

std::optional<std::filesystem::path> autostart_dir()
{
    auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!base) {
        return std::nullopt;
    }
    return *base / "autostart";
}

} // namespace herald::desktop::shell
