// The shell's event loop, threads and windows.

#include "herald/core/log.hpp"
#include "shell/assets.hpp"
#include "shell/autostart.hpp"
#include "shell/dialog.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/guard.hpp"
#include "shell/icon.hpp"
#include "shell/opener.hpp"
#include "shell/pages.hpp"
#include "shell/paths.hpp"
#include "shell/tray.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <malloc.h>
#include <unistd.h>

namespace herald::desktop::shell {

// The blocking pool behind spawn_blocking: a few detached workers that take jobs in order. They are never
// joined, like every worker of the program; the process ends from the event loop.
class BlockingPool {
public:
    explicit BlockingPool(unsigned workers)
        : m_shared(std::make_shared<Shared>())
    {
        for (unsigned i = 0; i < workers; ++i) {
            std::thread([shared = m_shared] {
                for (;;) {
                    std::function<void()> job;
                    {
                        std::unique_lock lock(shared->mutex);
                        shared->ready.wait(lock, [&] { return !shared->jobs.empty(); });
                        job = std::move(shared->jobs.front());
                        shared->jobs.pop_front();
                    }
                    guarded("a blocking job", job);
                }
            }).detach();
        }
    }

    void push(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->jobs.push_back(std::move(job));
        }
        m_shared->ready.notify_one();
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> jobs;
    };
    std::shared_ptr<Shared> m_shared;
};

namespace {

Error window_missing(std::string_view label) { return Error {ErrorCode::NotFound, "no window " + std::string(label)}; }

void set_background(PageHost& pages, GtkWidget* window, GtkWidget* view, const std::string& colour)
{
    GdkRGBA rgba {};
    if (!gdk_rgba_parse(&rgba, colour.c_str())) {
        return;
    }
    pages.set_background(view, rgba.red, rgba.green, rgba.blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    const std::string css = "window { background-color: " + colour + "; }";
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

} // namespace

ShellConfig default_shell_config(std::span<const EmbeddedAsset> assets, std::vector<std::string> arguments)
{
    ShellConfig config;
    config.assets = assets;
    config.arguments = std::move(arguments);
    auto& props = config.main_window.props;
    props.label = "main";
    props.page = "index.html";
    props.title = config.identity.product_name;
    props.width = 440;
    props.height = 660;
    props.resizable = false;
    props.maximizable = false;
    props.minimizable = true;
    props.visible = false;
    props.background = "#0d0e10";
    config.main_window.centered = true;
    config.pages = load_page_module;
    return config;
}

GtkShell::GtkShell(ShellConfig config)
    : m_config(std::move(config))
    , m_pool(std::make_unique<BlockingPool>(4))
{
}

GtkShell::~GtkShell()
{
    m_tray.reset();
    for (auto& [label, window] : m_windows) {
        if (window.unload_timer) {
            g_source_remove(window.unload_timer);
        }
        g_signal_handlers_disconnect_by_data(window.window, this);
        gtk_widget_destroy(window.window);
    }
    m_windows.clear();
    m_pages.reset();
}

Result<std::shared_ptr<GtkShell>> GtkShell::create(ShellConfig config)
{
    std::shared_ptr<GtkShell> shell(new GtkShell(std::move(config)));
    if (auto ok = shell->init(); !ok) {
        return tl::unexpected(ok.error());
    }
    return shell;
}

Result<void> GtkShell::init()
{
    g_set_prgname(m_config.identity.package_name.c_str());
    g_set_application_name(m_config.identity.product_name.c_str());
    if (GdkPixbuf* logo = draw_logo(32)) {
        gtk_window_set_default_icon(logo);
        g_object_unref(logo);
    }

    return create_window(m_config.main_window.props, m_config.main_window.centered, false);
}

Result<PageHost*> GtkShell::ensure_pages()
{
    if (m_pages) {
        return m_pages.get();
    }
    if (!m_config.pages) {
        return fail(ErrorCode::Unsupported, "this shell has no web views");
    }
    PageHostOptions options;
    options.assets = m_config.assets;
    options.commands = &m_command_handler;
    options.automation = m_config.automation;
    options.automation_view = [this]() -> GtkWidget* {
        auto it = m_windows.find("main");
        return it == m_windows.end() ? nullptr : it->second.view;
    };
    auto pages = m_config.pages(options);
    if (!pages) {
        return tl::unexpected(pages.error());
    }
    m_pages = std::move(*pages);
    return m_pages.get();
}

Result<void> GtkShell::create_window(const WindowProps& props, bool centered, bool page_now)
{
    if (m_windows.count(props.label)) {
        return fail(ErrorCode::Invalid, "a window labelled " + props.label + " exists already");
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) {
        return fail(ErrorCode::Internal, "could not create a window");
    }
    gtk_window_set_title(GTK_WINDOW(window), props.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window), props.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(props.width), static_cast<int>(props.height));
    gtk_window_set_resizable(GTK_WINDOW(window), props.resizable);
    gtk_window_set_keep_above(GTK_WINDOW(window), props.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), props.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), props.skip_taskbar);
    if (centered) {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }

    // The window manager learns which buttons to offer from the window's functions.
    gtk_widget_realize(window);
    if (GdkWindow* gdk = gtk_widget_get_window(window)) {
        int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
        if (props.resizable) {
            functions |= GDK_FUNC_RESIZE;
        }
        if (props.minimizable) {
            functions |= GDK_FUNC_MINIMIZE;
        }
        if (props.maximizable && props.resizable) {
            functions |= GDK_FUNC_MAXIMIZE;
        }
        gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
    }

    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
    const std::string uri = std::string(kAppOrigin) + "/" + props.page;
    auto entry = m_windows.emplace(props.label, Window {props.label, window, nullptr, uri, props}).first;
    if (props.visible || page_now || !unloads_hidden_pages()) {
        if (auto attached = attach_view(entry->second); !attached) {
            if (page_now) {
                // A window that cannot show its page is not left behind to be shown empty.
                gtk_widget_destroy(window);
            } else {
                // The window stays; showing it tries its page again.
                entry->second.unloaded = true;
            }
            return attached;
        }
    } else {
        // A page that would be let go a few seconds after it loaded is not built at all: the window gets it
        // when it is first shown, and WebKit stays out of the process until then.
        entry->second.unloaded = true;
    }
    if (props.visible) {
        gtk_widget_show(window);
    }
    return {};
}

Result<void> GtkShell::attach_view(Window& window)
{
    auto pages = ensure_pages();
    if (!pages) {
        return tl::unexpected(pages.error());
    }
    GtkWidget* related = nullptr;
    for (auto& [label, other] : m_windows) {
        if (other.view) {
            related = other.view;
            break;
        }
    }
    // Every window shares one web process, that of the first page shown, which saves one process's worth of
    // memory.
    GtkWidget* view = (*pages)->create_view(related);
    gtk_widget_set_size_request(view, static_cast<int>(window.props.width), static_cast<int>(window.props.height));
    gtk_container_add(GTK_CONTAINER(window.window), view);
    set_background(**pages, window.window, view, window.props.background);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);
    gtk_widget_show(view);
    window.view = view;
    (*pages)->load(view, window.uri);
    return {};
}

bool GtkShell::unloads_hidden_pages() const { return !m_config.automation && m_config.unload_hidden_after; }

void GtkShell::schedule_unload(const std::string& label)
{
    if (!unloads_hidden_pages()) {
        return;
    }
    auto it = m_windows.find(label);
    if (it == m_windows.end() || it->second.unloaded) {
        return;
    }
    if (it->second.unload_timer) {
        g_source_remove(it->second.unload_timer);
    }
    struct Pending {
        GtkShell* shell;
        std::string label;
    };
    it->second.unload_timer = g_timeout_add_full(
        G_PRIORITY_LOW, static_cast<guint>(m_config.unload_hidden_after->count()),
        [](gpointer p) -> gboolean {
            auto* pending = static_cast<Pending*>(p);
            if (auto found = pending->shell->m_windows.find(pending->label); found != pending->shell->m_windows.end()) {
                found->second.unload_timer = 0;
            }
            pending->shell->unload_if_idle(pending->label);
            return G_SOURCE_REMOVE;
        },
        new Pending {this, label}, [](gpointer p) { delete static_cast<Pending*>(p); });
}

void GtkShell::unload_if_idle(const std::string& label)
{
    auto it = m_windows.find(label);
    // Every window shares one web process, so it can only go while this hidden window is the only one.
    if (it == m_windows.end() || it->second.unloaded || gtk_widget_get_visible(it->second.window)
        || m_windows.size() != 1) {
        return;
    }
    it->second.unloaded = true;
    // The view goes with its page: its web process ends, and once no view is left the web context goes too,
    // and with it WebKit's network process, which would otherwise wait for a page that is not there. Showing
    // the window builds both anew.
    g_signal_handlers_disconnect_by_data(it->second.view, this);
    gtk_container_remove(GTK_CONTAINER(it->second.window), it->second.view);
    it->second.view = nullptr;
    release_pages_if_unused();
}

void GtkShell::release_pages_if_unused()
{
    if (!m_pages) {
        return;
    }
    for (const auto& [label, window] : m_windows) {
        if (window.view) {
            return;
        }
    }
    // No window has a page: the web context goes, and with it WebKit's network process once the last view
    // that held it is gone (at once, or when the window being destroyed has let its view go). The next page
    // that is shown makes a new one.
    m_pages->release_context();
    // What the pages' objects held on this side goes back to the system too, once the processes have gone.
    g_timeout_add_seconds_full(G_PRIORITY_LOW, 2, [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
}

void GtkShell::on_web_process_terminated(GtkWidget* view, int reason, void* data)
{
    auto* self = static_cast<GtkShell*>(data);
    for (auto& [label, window] : self->m_windows) {
        if (window.view != view) {
            continue;
        }
        // A crashed page comes back at once when it can be seen, else the next time the window shows.
        if (reason != kPageEndedByProgram) {
            herald::log::get("emberlane_herald_lib::shell")->warn("the page of the window {} ended; reloading", label);
            if (gtk_widget_get_visible(window.window)) {
                self->m_pages->load(view, window.uri);
            } else {
                window.unloaded = true;
            }
        }
    }
}

bool GtkShell::page_unloaded(std::string_view label)
{
    auto it = m_windows.find(label);
    return it != m_windows.end() && it->second.unloaded;
}

int GtkShell::on_delete(GtkWidget* widget, void*, void* data)
{
    auto* self = static_cast<GtkShell*>(data);
    for (auto& [label, window] : self->m_windows) {
        if (window.window == widget) {
            WindowEvent event {WindowEventKind::CloseRequested, false};
            if (self->m_window_handler) {
                const std::string name = label; // the handler may touch the window map
                guarded("the window event handler", [&] { self->m_window_handler(name, event); });
            }
            return event.prevent_default ? TRUE : FALSE;
        }
    }
    return FALSE;
}

void GtkShell::on_destroy(GtkWidget* widget, void* data)
{
    auto* self = static_cast<GtkShell*>(data);
    for (auto it = self->m_windows.begin(); it != self->m_windows.end(); ++it) {
        if (it->second.window == widget) {
            if (it->second.unload_timer) {
                g_source_remove(it->second.unload_timer);
            }
            self->m_windows.erase(it);
            break;
        }
    }
    // The last window left may be a hidden one whose page can go now, or one that has none: the main window
    // hidden in the tray when the hunt window closes. Then nothing needs WebKit's processes any more.
    for (auto& [label, window] : self->m_windows) {
        if (!gtk_widget_get_visible(window.window)) {
            self->schedule_unload(label);
        }
    }
    if (self->unloads_hidden_pages()) {
        self->release_pages_if_unused();
    }
}

void GtkShell::run_event_loop()
{
    gtk_main();
    exit(0);
    ::_exit(0);
}

WebKitWebView* GtkShell::web_view(std::string_view label)
{
    auto it = m_windows.find(label);
    // A WebKitWebView is the GtkWidget that the page host built.
    return it == m_windows.end() ? nullptr : reinterpret_cast<WebKitWebView*>(it->second.view);
}

GtkWidget* GtkShell::gtk_window(std::string_view label)
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.window;
}

Result<GtkShell::Window*> GtkShell::find(std::string_view label)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end()) {
        return tl::unexpected(window_missing(label));
    }
    return &it->second;
}

Result<void> GtkShell::post_to_main(std::function<void()> work)
{
    if (m_loop_gone) {
        return fail(ErrorCode::Internal, "the event loop has ended");
    }
    auto* heap = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            guarded("work posted to the main thread", *static_cast<std::function<void()>*>(p));
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    return {};
}

void GtkShell::spawn_blocking(std::function<void()> work) { m_pool->push(std::move(work)); }

void GtkShell::emit_to_all(std::string_view event)
{
    auto script = emit_script(event);
    auto emit = [this, script] {
        for (auto& [label, window] : m_windows) {
            // An unloaded page reads the state afresh when it is shown again.
            if (window.view) {
                m_pages->run_script(window.view, script);
            }
        }
    };
    // Any thread may emit; the views are touched only on the main thread.
    if (std::this_thread::get_id() == m_main_thread) {
        emit();
    } else {
        (void)post_to_main(std::move(emit));
    }
}

bool GtkShell::has_window(std::string_view label) { return m_windows.count(label) != 0; }

// A window built in code is shown next (the hunt window), so its page is built with it: a window whose page
// cannot be built is not built at all.
Result<void> GtkShell::build_window(const WindowProps& props) { return create_window(props, false, true); }

Result<void> GtkShell::unminimize_window(std::string_view label)
{
    auto window = find(label);
    if (!window) {
        return tl::unexpected(window.error());
    }
    gtk_window_deiconify(GTK_WINDOW((*window)->window));
    return {};
}

Result<void> GtkShell::show_window(std::string_view label)
{
    auto window = find(label);
    if (!window) {
        return tl::unexpected(window.error());
    }
    if ((*window)->unloaded) {
        if ((*window)->view) {
            m_pages->load((*window)->view, (*window)->uri);
        } else if (auto attached = attach_view(**window); !attached) {
            // The window stays hidden: an empty one would be of no use.
            herald::log::get("emberlane_herald_lib::shell")
                ->error("the window {} cannot show its page: {}", (*window)->label, attached.error().message);
            return attached;
        }
        (*window)->unloaded = false;
    }
    if ((*window)->unload_timer) {
        g_source_remove((*window)->unload_timer);
        (*window)->unload_timer = 0;
    }
    gtk_widget_show((*window)->window);
    return {};
}

Result<void> GtkShell::focus_window(std::string_view label)
{
    auto window = find(label);
    if (!window) {
        return tl::unexpected(window.error());
    }
    // Presenting a hidden window would show it, and only show_window knows whether it has a page to show.
    if (!gtk_widget_get_visible((*window)->window)) {
        return fail(ErrorCode::Invalid, "the window " + std::string(label) + " is not shown");
    }
    gtk_window_present_with_time(GTK_WINDOW((*window)->window), GDK_CURRENT_TIME);
    if ((*window)->view) {
        gtk_widget_grab_focus((*window)->view);
    }
    return {};
}

Result<void> GtkShell::hide_window(std::string_view label)
{
    auto window = find(label);
    if (!window) {
        return tl::unexpected(window.error());
    }
    gtk_widget_hide((*window)->window);
    schedule_unload((*window)->label);
    return {};
}

Result<std::optional<MonitorInfo>> GtkShell::window_monitor(std::string_view label)
{
    auto window = find(label);
    if (!window) {
        return tl::unexpected(window.error());
    }
    GtkWidget* widget = (*window)->window;
    gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor) {
        monitor = gdk_display_get_primary_monitor(display);
    }
    if (!monitor) {
        return std::optional<MonitorInfo> {};
    }
    GdkRectangle area {};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // GDK gives application pixels; the program places windows in physical ones.
    MonitorInfo info;
    info.x = area.x * scale;
    info.y = area.y * scale;
    info.width = static_cast<std::uint32_t>(area.width * scale);
    info.height = static_cast<std::uint32_t>(area.height * scale);
    info.scale = scale;
    return std::optional<MonitorInfo> {info};
}

Result<void> GtkShell::set_window_position(std::string_view label, std::int32_t x, std::int32_t y)
{
    auto window = find(label);
    if (!window) {
        return tl::unexpected(window.error());
    }
    GtkWidget* widget = (*window)->window;
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    gtk_window_set_gravity(GTK_WINDOW(widget), GDK_GRAVITY_NORTH_WEST);
    gtk_window_move(GTK_WINDOW(widget), x / scale, y / scale);
    return {};
}

Result<void> GtkShell::close_window(std::string_view label)
{
    auto close = [this, name = std::string(label)] {
        if (auto window = find(name)) {
            gtk_window_close(GTK_WINDOW((*window)->window));
        }
    };
    if (std::this_thread::get_id() == m_main_thread) {
        if (!has_window(label)) {
            return tl::unexpected(window_missing(label));
        }
        close();
        return {};
    }
    return post_to_main(std::move(close));
}

Result<void> GtkShell::set_tray(const std::string& tooltip, const std::vector<MenuItem>& items,
    std::function<void(const std::string& id)> on_menu, std::function<void(TrayIconEvent)> on_icon)
{
    const auto icon_dir = user_data_dir(m_config.identity.identifier).value_or(std::filesystem::temp_directory_path())
        / "icons";
    auto tray = Tray::create(m_config.identity.package_name, icon_dir, tooltip, items, std::move(on_menu), std::move(on_icon));
    if (!tray) {
        return tl::unexpected(tray.error());
    }
    m_tray = std::move(*tray);
    return {};
}

Result<void> GtkShell::open_url(const std::string& url) { return open_web_url(url); }

Result<void> GtkShell::open_path(const std::filesystem::path& folder) { return open_folder(folder); }

std::optional<std::filesystem::path> GtkShell::pick_folder()
{
    GtkWidget* parent = gtk_window("main");
    return pick_folder_dialog(parent && gtk_widget_get_visible(parent) ? GTK_WINDOW(parent) : nullptr);
}

Result<void> GtkShell::enable_autostart()
{
    return enable_autostart_entry(autostart_entry_for(m_config.identity.identifier, m_config.identity.product_name));
}

Result<void> GtkShell::disable_autostart()
{
    return disable_autostart_entry(autostart_entry_for(m_config.identity.identifier, m_config.identity.product_name));
}

Result<bool> GtkShell::autostart_enabled()
{
    return autostart_entry_enabled(autostart_entry_for(m_config.identity.identifier, m_config.identity.product_name));
}

void GtkShell::exit(int code)
{
    // Detached workers may be inside the runtime at this moment; ending the process without running static
    // destructors keeps them from touching torn-down objects. Everything durable was written when it changed.
    m_loop_gone = true;
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(stdout);
    ::_exit(code);
}

std::filesystem::path GtkShell::resource_dir() const
{
    // The resources lie at the same place relative to the executable in the build tree and in an installed
    // tree (cmake/HeraldLayout.cmake), so the program finds its models wherever the tree was put.
    // An unknown executable gives no folder, never one relative to the current folder.
    const auto executable = executable_path();
    return executable ? (executable->parent_path() / HERALD_RESOURCES_FROM_EXECUTABLE).lexically_normal()
                      : std::filesystem::path();
}

std::optional<std::filesystem::path> GtkShell::app_data_dir() const { return user_data_dir(m_config.identity.identifier); }

} // namespace herald::desktop::shell
