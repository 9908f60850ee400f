#pragma once

// The program's shell on GTK 3 and WebKitGTK: the event loop, the web-view windows that show the embedded
// page, the bridge to the program's commands, the tray, and the small system services of the Shell seam.

#include "shell/bridge.hpp"
#include "shell/embedded_asset.hpp"
#include "shell/pages.hpp"
#include "shell_interface.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace herald::desktop::shell {

class Tray;
class BlockingPool;

struct Identity {
    std::string product_name = "Emberlane Herald";
    std::string version = "0.2.1";
    std::string identifier = "app.emberlane.herald";
    std::string package_name = "emberlane-herald";
};

struct MainWindowConfig {
    WindowProps props;
    bool centered = true;
};

// The shell configuration built once at start: identity, the window `main`, the page.
struct ShellConfig {
    Identity identity;
    MainWindowConfig main_window;
    std::span<const EmbeddedAsset> assets;
    std::vector<std::string> arguments;
    // Lets WebKitWebDriver drive the windows; only test builds ever turn it on.
    bool automation = false;
    // A hidden window that is the only window lets its web process go after this long, which returns the
    // process's memory; showing the window loads its page again. The main window, built hidden, gets no page
    // until it is shown. Neither while automation drives the views.
    std::optional<std::chrono::milliseconds> unload_hidden_after = std::chrono::seconds(5);
    // Builds the web views when the first page is shown: the module of pages.hpp in the program; tests that
    // link the views put make_page_host here.
    PageHostFactory pages;
};

// The configuration of this program: `main` 440 x 660, hidden, centred, not resizable or maximizable.
ShellConfig default_shell_config(std::span<const EmbeddedAsset> assets, std::vector<std::string> arguments);

enum class WindowEventKind {
    CloseRequested,
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::CloseRequested;
    bool prevent_default = false; // set by the handler to keep the window open
};

using WindowEventHandler = std::function<void(std::string_view label, WindowEvent& event)>;

class GtkShell final : public Shell {
public:
    // gtk_init must have run. Creates the window `main` from the configuration.
    static Result<std::shared_ptr<GtkShell>> create(ShellConfig config);
    ~GtkShell() override;

    void set_command_handler(CommandHandler handler) { m_command_handler = std::move(handler); }
    void set_window_event_handler(WindowEventHandler handler) { m_window_handler = std::move(handler); }

    // Runs the GTK main loop on the calling (main) thread until exit(). Never returns.
    [[noreturn]] void run_event_loop();

    // For tests: whether a window has no page while it is hidden (none built yet, or let go).
    bool page_unloaded(std::string_view label);
    // For tests: the web view of a window, or null.
    WebKitWebView* web_view(std::string_view label);
    GtkWidget* gtk_window(std::string_view label);
    const ShellConfig& config() const { return m_config; }

    Result<void> post_to_main(std::function<void()> work) override;
    void spawn_blocking(std::function<void()> work) override;
    void emit_to_all(std::string_view event) override;

    bool has_window(std::string_view label) override;
    Result<void> build_window(const WindowProps& props) override;
    Result<void> unminimize_window(std::string_view label) override;
    Result<void> show_window(std::string_view label) override;
    Result<void> focus_window(std::string_view label) override;
    Result<void> hide_window(std::string_view label) override;
    Result<std::optional<MonitorInfo>> window_monitor(std::string_view label) override;
    Result<void> set_window_position(std::string_view label, std::int32_t x, std::int32_t y) override;
    Result<void> close_window(std::string_view label) override;

    Result<void> set_tray(const std::string& tooltip, const std::vector<MenuItem>& items,
        std::function<void(const std::string& id)> on_menu, std::function<void(TrayIconEvent)> on_icon) override;

    Result<void> open_url(const std::string& url) override;
    Result<void> open_path(const std::filesystem::path& folder) override;
    std::optional<std::filesystem::path> pick_folder() override;

    Result<void> enable_autostart() override;
    Result<void> disable_autostart() override;
    Result<bool> autostart_enabled() override;

    void exit(int code) override;

    std::string version() const override { return m_config.identity.version; }
    std::filesystem::path resource_dir() const override;
    std::optional<std::filesystem::path> app_data_dir() const override;
    std::vector<std::string> arguments() const override { return m_config.arguments; }

private:
    explicit GtkShell(ShellConfig config);

    struct Window {
        std::string label;
        GtkWidget* window = nullptr; // owned by GTK's toplevel list until destroyed
        GtkWidget* view = nullptr; // the web view, owned by the window; none while the page is unloaded
        std::string uri;
        WindowProps props;
        bool unloaded = false; // no page: never built while hidden, or let go since; showing builds it
        unsigned unload_timer = 0;
    };

    Result<void> init();
    Result<Window*> find(std::string_view label);
    // With `page_now` the page is built with the window even while it is hidden, and a window whose page
    // cannot be built is destroyed again.
    Result<void> create_window(const WindowProps& props, bool centered, bool page_now);
    // The web views' host, loaded with the first page.
    Result<PageHost*> ensure_pages();
    // Puts a new web view into the window and loads its page.
    Result<void> attach_view(Window& window);
    // Whether hidden windows do without their pages (never while automation drives the views).
    bool unloads_hidden_pages() const;
    void schedule_unload(const std::string& label);
    void unload_if_idle(const std::string& label);
    // Lets the web context go while no window has a page.
    void release_pages_if_unused();
    static void on_web_process_terminated(GtkWidget* view, int reason, void* self);
    static int on_delete(GtkWidget* widget, void* event, void* self);
    static void on_destroy(GtkWidget* widget, void* self);

    ShellConfig m_config;
    CommandHandler m_command_handler;
    WindowEventHandler m_window_handler;
    std::map<std::string, Window, std::less<>> m_windows;
    // Built with the first page; the destructor lets it go after the windows and their views.
    std::unique_ptr<PageHost> m_pages;
    std::unique_ptr<Tray> m_tray;
    std::unique_ptr<BlockingPool> m_pool;
    std::atomic<bool> m_loop_gone {false};
    std::thread::id m_main_thread = std::this_thread::get_id(); // the thread that built the shell
};

} // namespace herald::desktop::shell
