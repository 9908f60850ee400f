#pragma once

// The tray icon and its menu through libayatana-appindicator (StatusNotifierItem with a dbusmenu; without a
// tray host it falls back to an X11 status icon, and with neither it simply shows nothing).

#include "herald/core/result.hpp"
#include "shell_interface.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace herald::desktop::shell {

class Tray {
public:
    using MenuHandler = std::function<void(const std::string& id)>;
    using IconHandler = std::function<void(TrayIconEvent)>;

    // Main thread. `icon_dir` receives the logo file the indicator shows.
    static Result<std::unique_ptr<Tray>> create(const std::string& indicator_id, const std::filesystem::path& icon_dir,
        const std::string& tooltip, const std::vector<MenuItem>& items, MenuHandler on_menu, IconHandler on_icon);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // The menu as GTK holds it (tests activate its items).
    GtkWidget* menu() const { return m_menu; }

private:
    Tray() = default;
    static void on_activate(GtkWidget* item, void* self);

    AppIndicator* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
    MenuHandler m_on_menu;
    IconHandler m_on_icon;
};

} // namespace herald::desktop::shell
