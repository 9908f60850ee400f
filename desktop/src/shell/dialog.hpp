#pragma once

#include <filesystem>
#include <optional>

typedef struct _GtkWindow GtkWindow;

namespace herald::desktop::shell {

// The folder chooser, modal over `parent` (may be null); blocks in a nested loop until the user picks a
// folder or cancels. Main thread only.
std::optional<std::filesystem::path> pick_folder_dialog(GtkWindow* parent);

} // namespace herald::desktop::shell
