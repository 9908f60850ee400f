// Renders game-like achievement and bestiary screenshots for the OCR tests and the benchmark: light text on a
// dark, noisy scene with other interface text around the message, in a few fonts and sizes, at 1280x720 and
// 1920x1080. Writes the PNG files and a manifest (file, kind, expected name) into the folder given as argument.
//
// The set is deterministic: the same program writes the same images, so results can be compared between runs.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

namespace fs = std::filesystem;

namespace {

struct Message {
    char const* kind; // the event kind's wire name
    char const* before; // the text before the name
    char const* open; // the quote before the name, may be empty
    char const* name;
    char const* close; // the quote after the name, may be empty
    char const* after; // the text after the closing quote
};

// Names in the style of the game, with the three ways the client writes them: straight double quotes, curly
// double quotes, or no quotes at the end of the sentence.
Message const kMessages[] = {
    { "ACHIEVEMENT", "Congratulations! You earned the achievement ", "\"", "Allow Cookies?", "\"", "." },
    { "BESTIARY_UNLOCKED", "You unlocked the details for the creature ", "\"", "Demon Skeleton", "\"", "." },
    { "ACHIEVEMENT", "Congratulations! You earned the achievement ", "\u201C", "Ember Warden", "\u201D", "." },
    { "BESTIARY_COMPLETED", "You completed the details for the creature ", "", "Frost Giantess", "", "." },
    { "ACHIEVEMENT", "You earned the achievement ", "\"", "Master of the Nexus", "\"", "!" },
    { "BESTIARY_UNLOCKED", "You unlocked the details for the creature ", "\u201C", "Rotworm", "\u201D", "." },
    { "ACHIEVEMENT", "Congratulations! You earned the achievement ", "", "Honour Among Thieves", "", "." },
    { "BESTIARY_COMPLETED", "You completed the details for the creature ", "\"", "Sea Serpent", "\"", "." },
    { "ACHIEVEMENT", "Congratulations! You earned the achievement ", "\"", "Bane of the Deep", "\"", "." },
    { "BESTIARY_UNLOCKED", "You unlocked the details for the creature ", "\"", "Lizard Chosen", "\"", "." },
    { "ACHIEVEMENT", "You earned the achievement ", "\u201C", "Twin Sun Herald", "\u201D", "." },
    { "BESTIARY_COMPLETED", "You completed the details for the creature ", "\u201C", "Crypt Shambler", "\u201D", "." },
    { "ACHIEVEMENT", "Congratulations! You earned the achievement ", "\"", "Ashen Pilgrim", "\"", "." },
    { "BESTIARY_UNLOCKED", "You unlocked the details for the creature ", "", "Gloom Wolf", "", "." },
    { "ACHIEVEMENT", "Congratulations! You earned the achievement ", "\"", "King of the Hill", "\"", "." },
    { "BESTIARY_COMPLETED", "You completed the details for the creature ", "\"", "Dragon Lord Hatchling", "\"", "." },
};

char const* const kFonts[] = { "DejaVu Sans", "Liberation Sans", "Noto Sans", "DejaVu Sans Condensed" };

// The files behind the families above. Fontconfig would otherwise pick among whatever the machine has installed:
// with both releases of Liberation present it takes the newer one, whose hinting draws other pixels, and the
// tests' images would change from one machine to the next.
char const* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
};

// Makes the files above the only fonts that Pango can choose from, keeping the system's rendering rules (hinting,
// anti-aliasing) so that the glyphs are drawn as on a desktop.
bool use_only_the_set_fonts()
{
    FcConfig* config = FcConfigCreate();
    auto const rules = reinterpret_cast<FcChar8 const*>(
        "<fontconfig><include ignore_missing=\"yes\">/etc/fonts/conf.d</include>"
        "<cachedir prefix=\"xdg\">fontconfig</cachedir></fontconfig>");
    bool ok = config != nullptr && FcConfigParseAndLoadFromMemory(config, rules, FcTrue);
    for (char const* file : kFontFiles) {
        if (ok && !FcConfigAppFontAddFile(config, reinterpret_cast<FcChar8 const*>(file))) {
            std::fprintf(stderr, "make_screenshots: cannot load the font %s\n", file);
            ok = false;
        }
    }
    // The current configuration takes over the reference.
    if (!ok || !FcConfigSetCurrent(config)) {
        if (config != nullptr) {
            FcConfigDestroy(config);
        }
        return false;
    }
    return true;
}

// Interface text that stands around the message on a real screenshot: status bars, chat, a server log.
char const* const kChatLines[] = {
    "12:41 Aelric [245]: anyone for the dragon lair?",
    "12:42 Mirva [198]: selling rope, shovel and 3 mana potions",
    "12:42 You see a wooden chest. It weighs 40.00 oz.",
    "12:43 Loot of a dragon: 97 gold coins, dragon ham, a steel shield",
    "12:43 You lose 312 hitpoints due to an attack by a dragon.",
    "12:44 Server: The server will save the world in 5 minutes.",
};
char const* const kSideLines[] = { "Hit Points 1834 / 1834", "Mana 5120 / 6400", "Level 245", "Experience 98,211,400",
    "Capacity 2140", "Soul Points 200", "Stamina 41:59" };

void fill_background(cairo_surface_t* surface, std::mt19937& rng)
{
    int const width = cairo_image_surface_get_width(surface);
    int const height = cairo_image_surface_get_height(surface);
    int const stride = cairo_image_surface_get_stride(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    // A cheap generator for the per-pixel noise: millions of samples per image.
    std::uint32_t state = static_cast<std::uint32_t>(rng()) | 1u;
    auto noise = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<int>(state % 37) - 18;
    };
    // A dim ground of 32 px tiles in greens and browns, each with per-pixel noise, like the game's map.
    std::uniform_int_distribution<int> tile(0, 3);
    int const palette[4][3] = { { 34, 48, 26 }, { 46, 38, 28 }, { 28, 32, 40 }, { 52, 50, 44 } };
    std::vector<int> tiles(static_cast<std::size_t>((width / 32 + 1) * (height / 32 + 1)));
    for (int& t : tiles) {
        t = tile(rng);
    }
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            int const* base = palette[tiles[static_cast<std::size_t>((y / 32) * (width / 32 + 1) + x / 32)]];
            int const n = noise();
            auto channel = [&](int v) { return static_cast<std::uint32_t>(std::clamp(v + n, 0, 255)); };
            row[x] = 0xFF000000u | (channel(base[0]) << 16) | (channel(base[1]) << 8) | channel(base[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
}

void draw_props(cairo_t* cr, int width, int height, std::mt19937& rng)
{
    // Scattered sprites: dark blobs and a few brighter specks that are not text.
    std::uniform_real_distribution<double> px(0, width);
    std::uniform_real_distribution<double> py(0, height);
    std::uniform_real_distribution<double> size(6, 40);
    std::uniform_real_distribution<double> shade(0.05, 0.35);
    for (int i = 0; i < 60; ++i) {
        double const s = shade(rng);
        cairo_set_source_rgba(cr, s, s * 0.9, s * 0.7, 0.8);
        cairo_arc(cr, px(rng), py(rng), size(rng), 0, 6.283);
        cairo_fill(cr);
    }
    // Side panel and chat box, as the client draws them.
    cairo_set_source_rgba(cr, 0.08, 0.08, 0.09, 0.92);
    cairo_rectangle(cr, width - 220, 0, 220, height);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, height - 150, width - 220, 150);
    cairo_fill(cr);
}

void draw_text(cairo_t* cr, char const* font, int size_px, bool outline, double x, double y, double r, double g,
    double b, std::string const& text)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string(font);
    pango_font_description_set_absolute_size(description, size_px * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cr, x, y);
    if (outline) {
        // The game draws its on-screen messages with a dark outline.
        pango_cairo_layout_path(cr, layout);
        cairo_set_source_rgb(cr, 0.02, 0.02, 0.02);
        cairo_set_line_width(cr, 2.5);
        cairo_stroke(cr);
        cairo_move_to(cr, x, y);
    }
    cairo_set_source_rgb(cr, r, g, b);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(description);
    g_object_unref(layout);
}

int text_width(cairo_t* cr, char const* font, int size_px, std::string const& text)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string(font);
    pango_font_description_set_absolute_size(description, size_px * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, text.c_str(), -1);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    pango_font_description_free(description);
    g_object_unref(layout);
    return w;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    if (!use_only_the_set_fonts()) {
        return 1;
    }
    fs::path const out = argv[1];
    fs::create_directories(out);
    std::ofstream manifest(out / "manifest.tsv");
    struct Resolution {
        int width;
        int height;
    };
    Resolution const resolutions[] = { { 1280, 720 }, { 1920, 1080 } };
    std::mt19937 rng(20261216);
    int index = 0;
    for (Resolution const res : resolutions) {
        for (std::size_t m = 0; m < std::size(kMessages); ++m, ++index) {
            Message const& message = kMessages[m];
            char const* font = kFonts[(m + static_cast<std::size_t>(res.width == 1920)) % std::size(kFonts)];
            int const size_px = 11 + static_cast<int>((m / 2 + (res.width == 1920 ? 1 : 0)) % 4);
            bool const outline = m % 3 != 1;

            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, res.width, res.height);
            fill_background(surface, rng);
            cairo_t* cr = cairo_create(surface);
            draw_props(cr, res.width, res.height, rng);

            // Interface text around the message.
            for (std::size_t i = 0; i < std::size(kSideLines); ++i) {
                draw_text(cr, "DejaVu Sans", 12, false, res.width - 205, 20 + 22.0 * static_cast<double>(i), 0.78,
                    0.78, 0.74, kSideLines[i]);
            }
            for (std::size_t i = 0; i < std::size(kChatLines); ++i) {
                bool const server = i == 5;
                draw_text(cr, "DejaVu Sans Mono", 11, false, 10, res.height - 140 + 20.0 * static_cast<double>(i),
                    server ? 0.95 : 0.75, server ? 0.55 : 0.75, server ? 0.35 : 0.72, kChatLines[i]);
            }
            std::mt19937 place(static_cast<unsigned>(index));
            std::uniform_int_distribution<int> jitter(-60, 60);
            draw_text(cr, "DejaVu Sans", 13, true, 40 + jitter(place), 60, 0.95, 0.95, 0.95, "Ancient Temple");

            // The event message: light green or white, centred a little above the middle, as the client shows it.
            std::string const text = std::string(message.before) + message.open + message.name + message.close
                + message.after;
            int const w = text_width(cr, font, size_px, text);
            double const x = (res.width - 220 - w) / 2.0 + jitter(place);
            double const y = res.height * 0.38 + jitter(place);
            bool const green = m % 2 == 0;
            draw_text(cr, font, size_px, outline, x, y, green ? 0.55 : 0.96, green ? 0.96 : 0.96, green ? 0.55 : 0.96,
                text);
            // A second on-screen line below it, like the client's own follow-up messages.
            draw_text(cr, font, size_px, outline, x + 20, y + size_px * 2.0, 0.96, 0.96, 0.96,
                "You advanced from Level 244 to Level 245.");

            cairo_destroy(cr);
            char file[64];
            std::snprintf(file, sizeof file, "shot-%dx%d-%02zu.png", res.width, res.height, m);
            if (cairo_surface_write_to_png(surface, (out / file).c_str()) != CAIRO_STATUS_SUCCESS) {
                std::fprintf(stderr, "cannot write %s\n", file);
                return 1;
            }
            cairo_surface_destroy(surface);
            manifest << file << '\t' << message.kind << '\t' << message.name << '\n';
        }
    }
    return manifest.good() ? 0 : 1;
}
