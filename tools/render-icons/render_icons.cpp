// Renders the program's logo, the same drawing the tray uses, as the PNG files of an icon theme, so the
// desktop entry shows what the running program shows.
//
// Usage: render-icons THEME_DIR ICON_NAME SIZE...   (writes THEME_DIR/SIZExSIZE/apps/ICON_NAME.png)

#include "shell/icon.hpp"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s THEME_DIR ICON_NAME SIZE...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path theme = argv[1];
    for (int i = 3; i < argc; ++i) {
        const std::string_view text = argv[i];
        int size = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
        if (error != std::errc() || end != text.data() + text.size() || size <= 0) {
            std::fprintf(stderr, "render-icons: %s is not a size in pixels\n", argv[i]);
            return 2;
        }
        const auto folder = theme / (std::string(text) + "x" + std::string(text)) / "apps";
        if (!herald::desktop::shell::write_logo_png(folder, argv[2], size)) {
            std::fprintf(stderr, "render-icons: cannot write the %d pixel icon into %s\n", size, folder.c_str());
            return 1;
        }
    }
    return 0;
}
