#pragma once

// The seam between the runtime and the desktop shell. The runtime, the commands and the hunt window's
// hand-off use only this interface, so they run in tests against a shell that records what they did;
// the GTK/WebKitGTK shell in desktop/src/shell/ implements it for the real program.

#include "herald/core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace herald::desktop {

// A monitor in physical pixels with its scale factor.
struct MonitorInfo {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;
};

// A web-view window built in code. The page is a path of the embedded application, with its query
// ("index.html?view=hunt").
struct WindowProps {
    std::string label;
    std::string page;
    std::string title;
    double width = 0;  // inner size in logical pixels
    double height = 0;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible = true;
    std::string background = "#0d0e10";
};

// One entry of the tray menu; an empty id is a separator.
struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

// The tray icon's events the program cares about.
enum class TrayIconEvent {
    LeftClick,
};

class Shell {
public:
    virtual ~Shell() = default;

    // --- Threads. Every method below marked "main thread" must be called there; the rest are safe anywhere.

    // Runs the closure on the main thread soon; fails when the event loop is gone.
    [[nodiscard]] virtual Result<void> post_to_main(std::function<void()> work) = 0;
    // Runs blocking work on the shell's pool of worker threads (the two save commands use it).
    virtual void spawn_blocking(std::function<void()> work) = 0;

    // --- Events to the pages. Emits the named event without data to every window. Any thread.
    virtual void emit_to_all(std::string_view event) = 0;

    // --- Windows (main thread).
    [[nodiscard]] virtual bool has_window(std::string_view label) = 0;
    [[nodiscard]] virtual Result<void> build_window(const WindowProps& props) = 0;
    [[nodiscard]] virtual Result<void> unminimize_window(std::string_view label) = 0;
    [[nodiscard]] virtual Result<void> show_window(std::string_view label) = 0;
    [[nodiscard]] virtual Result<void> focus_window(std::string_view label) = 0;
    [[nodiscard]] virtual Result<void> hide_window(std::string_view label) = 0;
    [[nodiscard]] virtual Result<std::optional<MonitorInfo>> window_monitor(std::string_view label) = 0;
    [[nodiscard]] virtual Result<void> set_window_position(std::string_view label, std::int32_t x, std::int32_t y)
        = 0;
    // Asks the window to close; callable from any thread, the shell carries the request to the main thread.
    [[nodiscard]] virtual Result<void> close_window(std::string_view label) = 0;

    // --- Tray (main thread). Replaces the menu's items; the handlers run on the main thread.
    [[nodiscard]] virtual Result<void> set_tray(const std::string& tooltip, const std::vector<MenuItem>& items,
        std::function<void(const std::string& id)> on_menu, std::function<void(TrayIconEvent)> on_icon)
        = 0;

    // --- Opener: hands a web address or a folder path to the system's default handler, never a shell.
    [[nodiscard]] virtual Result<void> open_url(const std::string& url) = 0;
    [[nodiscard]] virtual Result<void> open_path(const std::filesystem::path& folder) = 0;

    // --- Folder picker: blocks until the user picks a folder (its path) or cancels (nothing).
    [[nodiscard]] virtual std::optional<std::filesystem::path> pick_folder() = 0;

    // --- Autostart: the entry that starts the program with the session, with the single argument
    // "--minimized".
    [[nodiscard]] virtual Result<void> enable_autostart() = 0;
    [[nodiscard]] virtual Result<void> disable_autostart() = 0;
    [[nodiscard]] virtual Result<bool> autostart_enabled() = 0;

    // --- Process.
    virtual void exit(int code) = 0;

    // --- Facts of the installation.
    [[nodiscard]] virtual std::string version() const = 0;
    // The program's read-only resources (the OCR models under "models/"); empty when the program cannot tell
    // where it lies.
    [[nodiscard]] virtual std::filesystem::path resource_dir() const = 0;
    // The per-user data folder (settings.json, queue.jsonl); nothing when it cannot be named.
    [[nodiscard]] virtual std::optional<std::filesystem::path> app_data_dir() const = 0;
    // The command line, the program path first.
    [[nodiscard]] virtual std::vector<std::string> arguments() const = 0;
};

} // namespace herald::desktop
