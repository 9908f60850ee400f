/*
 * Draws the logo with cairo at a requested pixel size and can save it as a PNG. The helpers only
 * add outlines to the current path; draw_logo sets the colours and fills, background first. All
 * measures are fractions of the size, so the picture scales as a whole.
 */
#include "shell/icon.hpp"

#include <cairo.h>
#include <gdk/gdk.h>

#include <cmath>

namespace herald::desktop::shell {

namespace {

void rounded_square(cairo_t* cr, double size, double radius)
{
    // Starts without a current point, so no line leads in from an earlier path. Cairo joins the
    // four corner arcs with the straight edges.
    cairo_new_sub_path(cr);
    cairo_arc(cr, size - radius, radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, size - radius, size - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, radius, size - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void sparkle(cairo_t* cr, double cx, double cy, double r)
{
    // Control points near the centre pull the sides inward: with r = 10, w is 2.8, and the curve
    // from the top tip (0, -10) bends towards (0.56, -2.8).
    const double w = r * 0.28;
    cairo_move_to(cr, cx, cy - r);
    cairo_curve_to(cr, cx + w * 0.2, cy - w, cx + w, cy - w * 0.2, cx + r, cy);
    cairo_curve_to(cr, cx + w, cy + w * 0.2, cx + w * 0.2, cy + w, cx, cy + r);
    cairo_curve_to(cr, cx - w * 0.2, cy + w, cx - w, cy + w * 0.2, cx - r, cy);
    cairo_curve_to(cr, cx - w, cy - w * 0.2, cx - w * 0.2, cy - w, cx, cy - r);
    cairo_close_path(cr);
}

} // namespace

GdkPixbuf* draw_logo(int size)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const double s = size;
    rounded_square(cr, s, s * 0.22);
    cairo_set_source_rgb(cr, 0x8C / 255.0, 0x8D / 255.0, 0xFF / 255.0);
    cairo_fill(cr);

    // The monogram "E" from three bars and a stem, so no font is needed.
    cairo_set_source_rgb(cr, 0x0D / 255.0, 0x0E / 255.0, 0x10 / 255.0);
    // At size 100 the stem starts at (24, 22) and is 56 high; the 11-high bars start at y = 22,
    // 44.5 and 67.
    const double left = s * 0.24, top = s * 0.22, height = s * 0.56, stem = s * 0.12, bar = s * 0.11;
    cairo_rectangle(cr, left, top, stem, height);
    cairo_rectangle(cr, left, top, s * 0.36, bar);
    cairo_rectangle(cr, left, top + height / 2 - bar / 2, s * 0.30, bar);
    cairo_rectangle(cr, left, top + height - bar, s * 0.36, bar);
    cairo_fill(cr);
    sparkle(cr, s * 0.74, s * 0.66, s * 0.13);
    cairo_fill(cr);

    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // The pixbuf holds its own copy of the pixels, so the surface can go.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}

std::optional<std::filesystem::path> write_logo_png(const std::filesystem::path& folder, const char* name, int size)
{
    std::error_code ec;
    // The error is not checked here: a folder that could not be made shows up as a failed save.
    std::filesystem::create_directories(folder, ec);
    GdkPixbuf* pixbuf = draw_logo(size);
    if (!pixbuf) {
        return std::nullopt;
    }
    auto file = folder / (std::string(name) + ".png");
    bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        return std::nullopt;
    }
    return file;
}

} // namespace herald::desktop::shell
