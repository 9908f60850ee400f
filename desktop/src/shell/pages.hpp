#pragma once

// The web views that show the program's page in its windows, behind an interface that names no WebKit type.
//
// WebKitGTK is the heaviest thing the program loads: with its JavaScript engine, GStreamer, the speech
// synthesiser's voices and the GL driver that it asks for when it starts a page, it weighs about 60 MB in
// the program's own process, and none of that can be unloaded again. A program that starts hidden in the
// tray and may never be opened before the user logs off should not carry it. So the shell's library links
// no WebKit at all; the views come from a module of their own (kPageModule, beside the program's library)
// that the shell loads when it builds its first page, which is when a window is first shown.

#include "herald/core/result.hpp"
#include "shell/bridge.hpp"
#include "shell/embedded_asset.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace herald::desktop::shell {

inline constexpr const char* kPageModule = "libemberlane-herald-pages.so";
inline constexpr const char* kPageModuleEntry = "herald_make_page_host";

// The reason that WebKit's "web-process-terminated" signal gives when the program itself ended the page's
// process (WEBKIT_WEB_PROCESS_TERMINATED_BY_API; the views' module checks that the numbers agree).
inline constexpr int kPageEndedByProgram = 2;

struct PageHostOptions {
    // The embedded files served from the app origin; they outlive the host.
    std::span<const EmbeddedAsset> assets;
    // The program's commands, called from the pages' bridge; it outlives the host.
    const CommandHandler* commands = nullptr;
    // Lets WebKitWebDriver drive the views (test builds only); the driver is handed automation_view().
    bool automation = false;
    std::function<GtkWidget*()> automation_view;
};

// Owns WebKit's settings and web context for every view it builds. Main thread only.
class PageHost {
public:
    virtual ~PageHost() = default;

    // A new view, floating as GTK widgets are; pages of the app origin only, and they open no windows.
    // Every view shares the web process of `related` when one is given, and WebKit's processes are started
    // with the first load of a view.
    virtual GtkWidget* create_view(GtkWidget* related) = 0;
    virtual void set_background(GtkWidget* view, double red, double green, double blue) = 0;
    virtual void load(GtkWidget* view, const std::string& uri) = 0;
    virtual void run_script(GtkWidget* view, const std::string& script) = 0;
    // Lets the web context go once no view is left, and WebKit's network process with it; the next view
    // makes a new one.
    virtual void release_context() = 0;
};

using PageHostFactory = std::function<Result<std::unique_ptr<PageHost>>(const PageHostOptions&)>;

// The views of WebKitGTK, built in this process; the module's entry calls it, and tests that link the
// views directly use it in place of the module.
std::unique_ptr<PageHost> make_page_host(const PageHostOptions& options);

// Loads kPageModule from the folder of the library that holds this function (the program's library; see
// cmake/HeraldLayout.cmake) and builds its host. A module that is missing or does not load is an error.
Result<std::unique_ptr<PageHost>> load_page_module(const PageHostOptions& options);

} // namespace herald::desktop::shell
