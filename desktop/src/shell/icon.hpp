#pragma once

// The program's logo, drawn rather than shipped: a lavender rounded square with the monogram and a small
// four-pointed sparkle in the page's dark colour.

#include <filesystem>
#include <optional>

typedef struct _GdkPixbuf GdkPixbuf;

namespace herald::desktop::shell {

// A new reference to the logo at `size` pixels; null when drawing fails.
GdkPixbuf* draw_logo(int size);

// Writes the logo as NAME.png into `folder` for the tray (which takes icons by theme path and name).
std::optional<std::filesystem::path> write_logo_png(const std::filesystem::path& folder, const char* name, int size);

} // namespace herald::desktop::shell
