/*
 * Builds a GTK menu from the item list, hangs it on an app indicator and routes activations back
 * to the caller's handler by item id. The id travels on the widget itself, so on_activate needs no
 * table. The Tray owns one reference to the indicator and one to the menu until it is destroyed.
 */
#include "shell/tray.hpp"

#include "shell/guard.hpp"
#include "shell/icon.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace herald::desktop::shell {

namespace {
constexpr const char* kIconName = "emberlane-herald";
constexpr const char* kItemIdKey = "herald-item-id";
} // namespace

Result<std::unique_ptr<Tray>> Tray::create(const std::string& indicator_id, const std::filesystem::path& icon_dir,
    const std::string& tooltip, const std::vector<MenuItem>& items, MenuHandler on_menu, IconHandler on_icon)
{
    // Owned from the start, so each early return below destroys a half-built tray; the destructor
    // therefore tests both pointers.
    std::unique_ptr<Tray> tray(new Tray());
    tray->m_on_menu = std::move(on_menu);
    tray->m_on_icon = std::move(on_icon);

    tray->m_menu = gtk_menu_new();
    if (!tray->m_menu) {
        return fail(ErrorCode::Internal, "could not create the tray menu");
    }
    // A new widget's reference is floating; sinking it makes it ours, to be dropped in the
    // destructor.
    g_object_ref_sink(tray->m_menu);
    GtkWidget* first = nullptr;
    for (const auto& item : items) {
        GtkWidget* widget
            = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
        if (!widget) {
            return fail(ErrorCode::Internal, "could not create the tray menu item " + item.id);
        }
        if (!item.id.empty()) {
            // The widget keeps its own copy of the id and frees it with itself, so `items` need
            // not outlive this call.
            g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
            gtk_widget_set_sensitive(widget, item.enabled);
            g_signal_connect(widget, "activate", G_CALLBACK(on_activate), tray.get());
            // For the ids "", "open", "quit" this picks "open": separators are passed over,
            // disabled items are not.
            if (!first) {
                first = widget;
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->m_menu), widget);
    }
    gtk_widget_show_all(tray->m_menu);

    tray->m_indicator = app_indicator_new(indicator_id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!tray->m_indicator) {
        return fail(ErrorCode::Internal, "could not create the tray icon");
    }
    // If the logo cannot be written the tray is still created, just without the icon folder and
    // the tooltip as icon description.
    if (write_logo_png(icon_dir, kIconName, 64)) {
        app_indicator_set_icon_theme_path(tray->m_indicator, icon_dir.c_str());
        app_indicator_set_icon_full(tray->m_indicator, kIconName, tooltip.c_str());
    }
    app_indicator_set_title(tray->m_indicator, tooltip.c_str());
    app_indicator_set_menu(tray->m_indicator, GTK_MENU(tray->m_menu));
    // A StatusNotifierItem host opens the menu on a click; the middle click (the indicator's secondary
    // activation) goes to the first item, which shows the main window.
    if (first) {
        app_indicator_set_secondary_activate_target(tray->m_indicator, first);
    }
    // An indicator starts out passive, which hides it, so it is activated last, once icon and menu
    // are in place.
    app_indicator_set_status(tray->m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

Tray::~Tray()
{
    if (m_indicator) {
        g_object_unref(m_indicator);
    }
    if (m_menu) {
        // Destroying detaches the menu and its items even if others still hold references; our own
        // reference keeps the pointer valid until the unref.
        gtk_widget_destroy(m_menu);
        g_object_unref(m_menu);
    }
}

void Tray::on_activate(GtkWidget* item, void* self)
{
    auto* tray = static_cast<Tray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id && tray->m_on_menu) {
        guarded("the tray menu handler", [&] { tray->m_on_menu(id); });
    }
}

} // namespace herald::desktop::shell
