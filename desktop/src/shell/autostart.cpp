/*
 * Switches start with the session on and off through one desktop entry file, whose presence and
 * content are the only record of the setting. autostart_entry_for gathers the file's place, the
 * executable and the name, and the other functions work from that value alone. Enabling builds the
 * whole text before it touches the disk, so an entry that cannot be expressed leaves an existing
 * file as it was. Disabling deletes the file, and the query reads it afresh each time.
 */
#include "shell/autostart.hpp"

#include "shell/paths.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace herald::desktop::shell {

namespace {

// The Exec key quotes an argument with double quotes, escapes the four reserved characters inside them, and
// is itself a string value whose backslashes are escaped again; a literal percent sign is doubled.
std::string exec_quoted(const std::string& argument)
{
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    std::string value;
    // This pass must run over the output of the first, so that the backslashes added there are
    // doubled too: a dollar sign ends up as \\$, and a single backslash in the path as four.
    for (char c : quoted) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '%') {
            value += "%%";
        } else {
            value += c;
        }
    }
    return value;
}

} // namespace

AutostartEntry autostart_entry_for(std::string_view identifier, std::string_view product_name)
{
    auto dir = autostart_dir().value_or(std::filesystem::path(".config/autostart"));
    // An unknown executable becomes an empty path here, which desktop_entry_text later refuses;
    // disabling and querying need only the file and still work.
    return AutostartEntry {dir / (std::string(identifier) + ".desktop"),
        executable_path().value_or(std::filesystem::path()), std::string(product_name)};
}

Result<std::string> desktop_entry_text(const AutostartEntry& entry)
{
    const std::string exe = entry.executable.string();
    if (exe.empty()) {
        return fail(ErrorCode::NotFound, "the program's executable is not known");
    }
    // A line break in either value would end its line early and let the rest be read as further
    // keys.
    if (exe.find_first_of("\r\n") != std::string::npos || entry.product_name.find_first_of("\r\n") != std::string::npos) {
        return fail(ErrorCode::Invalid, "the executable path cannot be written into an autostart entry");
    }
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Version=1.0\n"
         << "Name=" << entry.product_name << "\n"
         << "Exec=" << exec_quoted(exe) << " --minimized\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

Result<void> enable_autostart_entry(const AutostartEntry& entry)
{
    auto text = desktop_entry_text(entry);
    if (!text) {
        return tl::unexpected(text.error());
    }
    std::error_code ec;
    std::filesystem::create_directories(entry.file.parent_path(), ec);
    if (ec) {
        return fail(ErrorCode::Io, "cannot create " + entry.file.parent_path().string() + ": " + ec.message());
    }
    // The temporary file lies beside the entry, so the rename stays within one file system and
    // replaces the old entry in one step.
    auto temporary = entry.file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << *text;
        // A failed open or write leaves the stream in a failed state, so this one test covers both
        // as well as the flush.
        if (!out.flush()) {
            return fail(ErrorCode::Io, "cannot write " + temporary.string());
        }
    }
    std::filesystem::rename(temporary, entry.file, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return fail(ErrorCode::Io, "cannot write " + entry.file.string());
    }
    return {};
}

Result<void> disable_autostart_entry(const AutostartEntry& entry)
{
    std::error_code ec;
    // For a missing file, remove returns false and leaves ec clear.
    std::filesystem::remove(entry.file, ec);
    if (ec) {
        return fail(ErrorCode::Io, "cannot remove " + entry.file.string() + ": " + ec.message());
    }
    return {};
}

Result<bool> autostart_entry_enabled(const AutostartEntry& entry)
{
    std::ifstream in(entry.file);
    if (!in) {
        if (errno == ENOENT || !std::filesystem::exists(entry.file)) {
            return false;
        }
        return fail(ErrorCode::Io, "cannot read " + entry.file.string() + ": " + std::strerror(errno));
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") {
            return false;
        }
    }
    // A readable file without either line counts as on, even an empty one.
    return true;
}

} // namespace herald::desktop::shell
