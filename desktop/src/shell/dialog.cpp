/*
 * Asks for a folder in a GTK chooser and returns its path, or nothing if the user cancels or
 * closes it.
 */
#include "shell/dialog.hpp"

#include "shell/gobject_ptr.hpp"

#include <gtk/gtk.h>

namespace herald::desktop::shell {

std::optional<std::filesystem::path> pick_folder_dialog(GtkWindow* parent)
{
    GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        "Cancelar", GTK_RESPONSE_CANCEL, "Selecionar", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    std::optional<std::filesystem::path> picked;
    // Closing the window gives another response than ACCEPT, so it counts as cancelling.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (name) {
            picked = std::filesystem::path(name.get());
        }
    }
    // Runs on both outcomes, after the name was copied into picked.
    gtk_widget_destroy(dialog);
    return picked;
}

} // namespace herald::desktop::shell
