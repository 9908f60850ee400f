// Renders screenshots drawn the way the game's client draws them, for the OCR benchmark and tests: text in small
// bitmap fonts (or small vector fonts rendered monochrome with full hinting), usually with a one-pixel dark
// outline or drop shadow, over a scene of 32 px pixel-art tiles scaled without smoothing, with the client's side
// panel, console and status text around it. The interface text keeps its size at every resolution; only the game
// view is scaled.
//
// Writes these sets, each into a folder of its own with manifest.tsv beside the images:
//   tuning/       the set the engines are tuned on;
//   heldout/      drawn from another seed with names that are never seen in the tuning set: reported, never
//                 tuned on;
//   fresh/        a larger second held-out set from a third seed, with the held-out names: added once the
//                 engines' developers had seen some of the first held-out set's misses, so that one set stays
//                 unseen;
//   tests/        a small fixed plan of positives and negatives for the test suite, with the tuning set's names;
// and, for the benchmark only, the font zoo (font_zoo.hpp), the same screenshots with the message and the
// console drawn in many more fonts, anti-aliased ones among them, with outlines of eight or four neighbours,
// shadows or nothing, and the fonts' own spacing or one more column:
//   zoo-tuning/   the tuning families with the tuning names, old and new;
//   zoo-heldout/  the held-out families with the held-out names, old and new: never tuned on;
//   zoo-clean/    the message line alone on a plain dark screen, white with an outline, in the four bitmap fonts
//                 of a review (6x13, 7x13B, helvB12, Terminus Bold 14), each with the same 200 tuning names;
//   zoo-specimens/  (only when named) a sheet per family with a sample line in every member, for a person.
// The manifest has a header line starting with "#" and one line per image: file, kind, expected name (empty when
// the right answer is no name), set, case, resolution, placement, font, effect, colour, the console's font, the
// quoting of the name, the message lines as they can be seen, joined by " | ", and the font's family, spacing
// ("min-gap", "own" or "extra") and rendering ("bitmap", "mono" or "smooth"). Font, effect and colour are the
// centred message's, or the console line's when the message stands in the console only.
//
// How a centred message wraps: the client centres its messages in a box narrower than the game view. A message
// that does not fit is first broken after its opening sentence ("Congratulations!"); a sentence that still does
// not fit is broken at spaces, but never inside the name, so that every image has exactly one right answer. A
// wrap that puts the name on a line without the whole anchor makes the image a "cut-off" negative: the name
// patterns look at one line at a time, so no name is the right answer, even though a person could read it.
//
// The negatives: no message at all; another message where the event would stand (a level or skill advance, loot,
// "You see ...", a finished quest or task, or the other kind's event message, which this kind's patterns must not
// take); and cut-off lines, where the anchor can be seen but not the name: a centred message whose box is just
// too narrow for the name, or a console line hidden from just after the anchor by a window dragged over it.
//
// Usage: make_game_screenshots OUTPUT_FOLDER [SET]...   (no set named: tuning, heldout, fresh and tests)
// The output is deterministic: the same program writes the same images, whatever the thread count.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// clang-format off
#include <ft2build.h>
#include FT_FREETYPE_H
// clang-format on
#include <png.h>

#include "font_zoo.hpp"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------------------------
// Randomness of our own, so that the images are the same with every standard library (splitmix64).
class Rng {
public:
    explicit Rng(std::uint64_t seed)
        : m_state(seed)
    {
    }
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 0 ? 0 : static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    int range(int low, int high) { return low + below(high - low + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <class Container>
    auto pick(Container const& items)
    {
        return items[static_cast<std::size_t>(below(static_cast<int>(std::size(items))))];
    }
    template <class T>
    void shuffle(std::vector<T>& items)
    {
        for (std::size_t i = items.size(); i > 1; --i) {
            std::swap(items[i - 1], items[static_cast<std::size_t>(below(static_cast<int>(i)))]);
        }
    }

private:
    std::uint64_t m_state;
};

// ---------------------------------------------------------------------------------------------------------------
// Pixels.
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

constexpr Rgb rgb(int r, int g, int b)
{
    return Rgb { static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b) };
}

Rgb shade(Rgb c, int delta)
{
    auto channel = [delta](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(v + delta, 0, 255)); };
    return Rgb { channel(c.r), channel(c.g), channel(c.b) };
}

class Canvas {
public:
    Canvas(int width, int height, Rgb fill_colour = {})
        : m_width(width)
        , m_height(height)
        , m_pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
    {
        fill(0, 0, width, height, fill_colour);
    }
    int width() const { return m_width; }
    int height() const { return m_height; }
    std::uint8_t const* row(int y) const { return m_pixels.data() + offset(0, y); }

    void set(int x, int y, Rgb c)
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
            return;
        }
        std::uint8_t* p = m_pixels.data() + offset(x, y);
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    Rgb at(int x, int y) const
    {
        std::uint8_t const* p = m_pixels.data() + offset(std::clamp(x, 0, m_width - 1), std::clamp(y, 0, m_height - 1));
        return Rgb { p[0], p[1], p[2] };
    }
    void fill(int x, int y, int w, int h, Rgb c)
    {
        for (int yy = std::max(y, 0); yy < std::min(y + h, m_height); ++yy) {
            for (int xx = std::max(x, 0); xx < std::min(x + w, m_width); ++xx) {
                set(xx, yy, c);
            }
        }
    }
    // Puts a colour over a pixel at `alpha` of 255: 255 sets it, 0 leaves it.
    void mix(int x, int y, Rgb c, int alpha)
    {
        if (alpha >= 255) {
            set(x, y, c);
            return;
        }
        Rgb const old = at(x, y);
        auto channel = [alpha](int a, int b) { return (a * alpha + b * (255 - alpha) + 127) / 255; };
        set(x, y, rgb(channel(c.r, old.r), channel(c.g, old.g), channel(c.b, old.b)));
    }
    // Fills with a colour at `alpha` of 256, as the client darkens the backgrounds of its floating windows.
    void blend(int x, int y, int w, int h, Rgb c, int alpha)
    {
        for (int yy = std::max(y, 0); yy < std::min(y + h, m_height); ++yy) {
            for (int xx = std::max(x, 0); xx < std::min(x + w, m_width); ++xx) {
                Rgb const old = at(xx, yy);
                auto mix = [alpha](int a, int b) { return (a * alpha + b * (256 - alpha)) >> 8; };
                set(xx, yy, rgb(mix(c.r, old.r), mix(c.g, old.g), mix(c.b, old.b)));
            }
        }
    }
    // A one-pixel bevel: light on the top and left edges, dark on the bottom and right ones.
    void bevel(int x, int y, int w, int h, Rgb light, Rgb dark)
    {
        fill(x, y, w, 1, light);
        fill(x, y, 1, h, light);
        fill(x, y + h - 1, w, 1, dark);
        fill(x + w - 1, y, 1, h, dark);
    }
    // Nearest-neighbour scaling, as the client scales its game view: no smoothing, uneven pixel widths when the
    // factor is not whole.
    void blit_scaled(Canvas const& source, int x, int y, int w, int h)
    {
        for (int yy = 0; yy < h; ++yy) {
            int const sy = yy * source.height() / h;
            for (int xx = 0; xx < w; ++xx) {
                set(x + xx, y + yy, source.at(xx * source.width() / w, sy));
            }
        }
    }
    void blit(Canvas const& source, int x, int y)
    {
        for (int yy = 0; yy < source.height(); ++yy) {
            for (int xx = 0; xx < source.width(); ++xx) {
                set(x + xx, y + yy, source.at(xx, yy));
            }
        }
    }

private:
    std::size_t offset(int x, int y) const
    {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(m_width) + static_cast<std::size_t>(x)) * 3;
    }

    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_pixels;
};

// ---------------------------------------------------------------------------------------------------------------
// Text: fonts loaded through FreeType, glyphs kept as one-bit masks.
std::u32string utf32(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto const lead = static_cast<unsigned char>(text[i]);
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1Fu) : extra == 2 ? (lead & 0x0Fu) : (lead & 0x07u);
        for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3Fu);
        }
        out.push_back(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// How far apart the glyphs of a line stand.
enum class Spacing {
    // The font's advances, a glyph moved right where it would touch the one before, until one blank column
    // stands between them, as the game's own pixel fonts always leave one: some fonts join letters at small
    // sizes ("rn" of Helvetica Bold 12 becomes "m"), which no reader could tell apart.
    MinGap,
    // The font's advances, but where the ink of two glyphs would touch or overlap, side by side or at a corner,
    // the second moves right until they no longer do: small faces join "rn" into "m", which no reader could then
    // tell apart. Glyphs that only come near each other keep their places.
    Own,
    Extra, // as Own, with one more blank column after every glyph
};

char const* spacing_name(Spacing spacing)
{
    return spacing == Spacing::MinGap ? "min-gap" : spacing == Spacing::Own ? "own" : "extra";
}

struct FontSpec {
    std::string id; // the name in the manifest
    std::string family;
    std::string path;
    int size = 0; // a vector font's pixel size, or the height of a bitmap font's strike (0: its only strike)
    bool smooth = false; // a vector font rendered anti-aliased (8-bit coverage) rather than monochrome
    Spacing spacing = Spacing::MinGap;

    // The font's key among the loaded fonts: the same file drawn with another spacing is a font of its own (the
    // zoo has members that the project's own sets also use, with the glyphs at least one column apart).
    std::string key() const
    {
        return spacing == Spacing::MinGap ? id : spacing == Spacing::Own ? id + "|own" : id + "|extra";
    }
};

#define HERALD_X75 "/usr/share/fonts/X11/75dpi/"
#define HERALD_X100 "/usr/share/fonts/X11/100dpi/"
#define HERALD_MISC "/usr/share/fonts/X11/misc/"
#define HERALD_OTB "/usr/share/fonts/opentype/terminus/"
#define HERALD_TTF "/usr/share/fonts/truetype/"

// Bitmap fonts of xfonts-75dpi, xfonts-100dpi, xfonts-base and fonts-terminus-otb, and small vector fonts that
// are rendered monochrome (the client's own font is close to a small bold Verdana). Cap heights run from 7 to
// 11 pixels, line heights from 11 to 16. DejaVu Sans Condensed Bold is left out: rendered monochrome at 12 px it
// joins the dot of an "i" to its stem, so that "details" reads "detalls" to any reader.
std::vector<FontSpec> const kFonts = {
    { "helvB12", "helvetica", HERALD_X75 "helvB12.pcf.gz", 0 },
    { "helvB10", "helvetica", HERALD_X75 "helvB10.pcf.gz", 0 },
    { "helvR12", "helvetica", HERALD_X75 "helvR12.pcf.gz", 0 },
    { "helvR10", "helvetica", HERALD_X75 "helvR10.pcf.gz", 0 },
    { "luBS12", "lucida", HERALD_X75 "luBS12.pcf.gz", 0 },
    { "luBS10", "lucida", HERALD_X75 "luBS10.pcf.gz", 0 },
    { "luRS12", "lucida", HERALD_X75 "luRS12.pcf.gz", 0 },
    { "helvB10-100dpi", "helvetica", HERALD_X100 "helvB10.pcf.gz", 0 },
    { "luBS08-100dpi", "lucida", HERALD_X100 "luBS08.pcf.gz", 0 },
    { "fixed-7x13B", "misc-fixed", HERALD_MISC "7x13B.pcf.gz", 0 },
    { "fixed-6x13", "misc-fixed", HERALD_MISC "6x13.pcf.gz", 0 },
    { "terminus-bold-14", "terminus", HERALD_OTB "terminus-bold.otb", 14 },
    { "terminus-12", "terminus", HERALD_OTB "terminus-normal.otb", 12 },
    { "dejavu-sans-bold-11", "dejavu", HERALD_TTF "dejavu/DejaVuSans-Bold.ttf", 11 },
    { "dejavu-sans-11", "dejavu", HERALD_TTF "dejavu/DejaVuSans.ttf", 11 },
    { "liberation-sans-bold-12", "liberation", HERALD_TTF "liberation/LiberationSans-Bold.ttf", 12 },
    { "dejavu-sans-bold-10", "dejavu", HERALD_TTF "dejavu/DejaVuSans-Bold.ttf", 10 },
};

// The fonts of centred messages (mostly bold, as the client's) and of the console and panels.
char const* const kCentreFonts[] = { "helvB12", "helvB10", "luBS12", "luBS10", "helvB10-100dpi", "terminus-bold-14",
    "dejavu-sans-bold-11", "liberation-sans-bold-12", "dejavu-sans-bold-10", "helvR12", "luBS08-100dpi" };
char const* const kLogFonts[] = { "helvR10", "helvR12", "luRS12", "fixed-6x13", "fixed-7x13B", "terminus-12",
    "dejavu-sans-11", "helvB10", "luBS10" };

struct Glyph {
    int width = 0;
    int rows = 0;
    int left = 0;
    int top = 0;
    int advance = 0;
    int ink_left = -1; // the first and last columns with any coverage, or -1 for a blank glyph
    int ink_right = -1;
    std::vector<int> row_left; // per row, the first and last columns with visible ink, or -1 for a blank row
    std::vector<int> row_right;
    std::vector<std::uint8_t> coverage; // width * rows, 0 to 255; only 0 and 255 unless the font is smooth
};

class FreeType {
public:
    FreeType()
    {
        if (FT_Init_FreeType(&m_library) != 0) {
            throw std::runtime_error("FreeType does not start");
        }
    }
    ~FreeType() { FT_Done_FreeType(m_library); }
    FreeType(FreeType const&) = delete;
    FreeType& operator=(FreeType const&) = delete;
    FT_Library get() const { return m_library; }

private:
    FT_Library m_library = nullptr;
};

// A font at one size with every glyph the images use rendered up front, so that the workers only read it.
class Font {
public:
    Font(FT_Library library, FontSpec const& font_file)
        : m_id(font_file.id)
        , m_family(font_file.family)
        , m_spacing(font_file.spacing)
    {
        FT_Face face = nullptr;
        if (FT_New_Face(library, font_file.path.c_str(), 0, &face) != 0) {
            throw std::runtime_error("cannot open the font " + font_file.path
                + " (scripts/install-deps.sh installs the font packages)");
        }
        m_bitmap = face->num_fixed_sizes > 0 && (face->face_flags & FT_FACE_FLAG_SCALABLE) == 0;
        if (face->num_fixed_sizes > 0 && (m_bitmap || font_file.size == 0)) {
            int strike = 0;
            for (int i = 0; i < face->num_fixed_sizes; ++i) {
                if (face->available_sizes[i].height == font_file.size) {
                    strike = i;
                }
            }
            FT_Select_Size(face, strike);
        } else {
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font_file.size));
        }
        m_smooth = font_file.smooth && !m_bitmap;
        m_ascent = static_cast<int>(face->size->metrics.ascender >> 6);
        m_line_height = static_cast<int>(face->size->metrics.height >> 6);
        // Smooth text is hinted lightly, as desktops draw it; monochrome text fully, which keeps strokes whole.
        FT_Int32 const flags
            = m_smooth ? FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT : FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME;
        auto load = [&](char32_t c) {
            Glyph glyph;
            if (FT_Get_Char_Index(face, c) == 0 || FT_Load_Char(face, c, flags) != 0) {
                return false;
            }
            FT_GlyphSlot const slot = face->glyph;
            FT_Bitmap const& bitmap = slot->bitmap;
            glyph.width = static_cast<int>(bitmap.width);
            glyph.rows = static_cast<int>(bitmap.rows);
            glyph.left = slot->bitmap_left;
            glyph.top = slot->bitmap_top;
            glyph.advance = static_cast<int>(slot->advance.x >> 6);
            glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * static_cast<std::size_t>(glyph.rows));
            for (int y = 0; y < glyph.rows; ++y) {
                unsigned char const* line = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
                for (int x = 0; x < glyph.width; ++x) {
                    int value = 0;
                    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
                        value = ((line[x >> 3] >> (7 - (x & 7))) & 1) != 0 ? 255 : 0;
                    } else {
                        value = m_smooth ? line[x] : line[x] > 127 ? 255 : 0;
                    }
                    glyph.coverage[static_cast<std::size_t>(y * glyph.width + x)] = static_cast<std::uint8_t>(value);
                    if (value > 0) {
                        glyph.ink_left = glyph.ink_left < 0 ? x : std::min(glyph.ink_left, x);
                        glyph.ink_right = std::max(glyph.ink_right, x);
                    }
                    // Faint anti-aliased edges do not join letters to the eye; a third of full coverage does.
                    if (value >= 80) {
                        glyph.row_left.resize(static_cast<std::size_t>(glyph.rows), -1);
                        glyph.row_right.resize(static_cast<std::size_t>(glyph.rows), -1);
                        int& row_left = glyph.row_left[static_cast<std::size_t>(y)];
                        row_left = row_left < 0 ? x : row_left;
                        glyph.row_right[static_cast<std::size_t>(y)] = x;
                    }
                }
            }
            m_glyphs.emplace(c, std::move(glyph));
            return true;
        };
        for (char32_t c = 0x20; c < 0x7F; ++c) {
            load(c);
        }
        for (char32_t c : { U'\u2018', U'\u2019', U'\u201C', U'\u201D' }) {
            load(c);
        }
        FT_Done_Face(face);
        // Some small vector faces leave two columns or fewer for a space, which an outline then fills: no reader
        // could tell "of the" from "ofthe". A client that draws them widens its spaces, so the zoo does too: at
        // least three columns and half an "n". (The project's own fonts keep theirs, so that their images stay.)
        auto const space = m_glyphs.find(U' ');
        auto const n = m_glyphs.find(U'n');
        if (m_spacing != Spacing::MinGap && space != m_glyphs.end() && n != m_glyphs.end()) {
            space->second.advance = std::max({ space->second.advance, 3, (n->second.advance + 1) / 2 });
        }
        if (m_glyphs.find(U'?') == m_glyphs.end()) {
            throw std::runtime_error("the font " + font_file.path + " has no question mark");
        }
    }

    std::string const& id() const { return m_id; }
    std::string const& family() const { return m_family; }
    Spacing spacing() const { return m_spacing; }
    // "bitmap" for a font of strikes, else how the vector outlines are rendered: "mono" or "smooth".
    char const* render() const { return m_bitmap ? "bitmap" : m_smooth ? "smooth" : "mono"; }
    int ascent() const { return m_ascent; }
    int line_height() const { return m_line_height; }
    bool has(char32_t c) const { return m_glyphs.count(c) != 0; }
    Glyph const& glyph(char32_t c) const
    {
        auto const found = m_glyphs.find(c);
        return found != m_glyphs.end() ? found->second : m_glyphs.at(U'?');
    }
    // The pen position of each glyph of a line, and the line's end, by the font's spacing.
    std::vector<int> pens(std::u32string_view text) const
    {
        std::vector<int> pens;
        int pen = 0;
        int ink_end = -1000; // the last inked column so far
        constexpr int kRows = 128; // rows from 64 above the baseline to 64 below it
        std::vector<int> row_end(m_spacing == Spacing::MinGap ? 0 : kRows, -1000); // the same, per row
        for (char32_t c : text) {
            Glyph const& g = glyph(c);
            if (m_spacing == Spacing::MinGap && g.ink_left >= 0) {
                pen += std::max(0, ink_end + 2 - (pen + g.left + g.ink_left));
                ink_end = pen + g.left + g.ink_right;
            } else if (m_spacing != Spacing::MinGap && !g.row_left.empty()) {
                int shift = 0;
                for (int y = 0; y < g.rows; ++y) {
                    int const row = std::clamp(y - g.top + kRows / 2, 0, kRows - 1);
                    if (g.row_left[static_cast<std::size_t>(y)] >= 0) {
                        // The rows above and below count too: ink that meets only at a corner still joins.
                        int const end = std::max({ row_end[static_cast<std::size_t>(std::max(row - 1, 0))],
                            row_end[static_cast<std::size_t>(row)],
                            row_end[static_cast<std::size_t>(std::min(row + 1, kRows - 1))] });
                        shift = std::max(shift, end + 2 - (pen + g.left + g.row_left[static_cast<std::size_t>(y)]));
                    }
                }
                pen += shift;
                for (int y = 0; y < g.rows; ++y) {
                    int const row = std::clamp(y - g.top + kRows / 2, 0, kRows - 1);
                    if (g.row_right[static_cast<std::size_t>(y)] >= 0) {
                        int& end = row_end[static_cast<std::size_t>(row)];
                        end = std::max(end, pen + g.left + g.row_right[static_cast<std::size_t>(y)]);
                    }
                }
            }
            pens.push_back(pen);
            pen += g.advance + (m_spacing == Spacing::Extra ? 1 : 0);
        }
        pens.push_back(pen);
        return pens;
    }
    int width(std::u32string_view text) const { return pens(text).back(); }

private:
    std::string m_id;
    std::string m_family;
    Spacing m_spacing = Spacing::MinGap;
    bool m_bitmap = false;
    bool m_smooth = false;
    int m_ascent = 0;
    int m_line_height = 0;
    std::map<char32_t, Glyph> m_glyphs;
};

class Fonts {
public:
    explicit Fonts(std::vector<FontSpec> const& specs)
    {
        for (FontSpec const& font_file : specs) {
            if (!m_fonts.emplace(font_file.key(), Font(m_freetype.get(), font_file)).second) {
                throw std::runtime_error("two fonts have the key " + font_file.key());
            }
        }
    }
    Font const& get(std::string const& key) const { return m_fonts.at(key); }

private:
    FreeType m_freetype;
    std::map<std::string, Font> m_fonts;
};

// Outlines with the eight neighbours or with the four next to a pixel (which leaves the corners of strokes
// open), a shadow one pixel down and right, or the glyphs alone.
enum class Effect { Plain, Outline, Outline4, Shadow };

char const* effect_name(Effect effect)
{
    return effect == Effect::Outline ? "outline"
        : effect == Effect::Outline4 ? "outline4"
        : effect == Effect::Shadow   ? "shadow"
                                     : "plain";
}

// Draws one line of text with its top at `top`: the glyphs in `colour`, under them the effect in near-black.
// Both are blended over the scene by their coverage: the effect's coverage at a pixel is the most that the
// glyphs cover of the neighbours it looks at. A monochrome font covers a pixel wholly or not at all, so its
// every pixel is then the text's, the outline's or the scene's.
void draw_text(Canvas& canvas, Font const& font, int x, int top, std::u32string_view text, Rgb colour, Effect effect)
{
    int const w = font.width(text) + 4;
    int const h = font.line_height() + 6;
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    std::vector<int> const pens = font.pens(text);
    int const baseline = 2 + font.ascent();
    for (std::size_t i = 0; i < text.size(); ++i) {
        Glyph const& glyph = font.glyph(text[i]);
        int const pen = 2 + pens[i];
        for (int gy = 0; gy < glyph.rows; ++gy) {
            for (int gx = 0; gx < glyph.width; ++gx) {
                int const mx = pen + glyph.left + gx;
                int const my = baseline - glyph.top + gy;
                std::uint8_t const value = glyph.coverage[static_cast<std::size_t>(gy * glyph.width + gx)];
                if (value != 0 && mx >= 0 && mx < w && my >= 0 && my < h) {
                    std::uint8_t& cell = mask[static_cast<std::size_t>(my * w + mx)];
                    cell = std::max(cell, value);
                }
            }
        }
    }
    Rgb const dark = rgb(8, 8, 8);
    auto cover = [&](int mx, int my) -> int {
        return mx >= 0 && my >= 0 && mx < w && my < h ? mask[static_cast<std::size_t>(my * w + mx)] : 0;
    };
    int const ox = x - 2;
    int const oy = top - 2;
    if (effect != Effect::Plain) {
        for (int my = -1; my <= h; ++my) {
            for (int mx = -1; mx <= w; ++mx) {
                if (cover(mx, my) == 255) {
                    continue;
                }
                int near = 0;
                if (effect == Effect::Outline) {
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            near = std::max(near, cover(mx + dx, my + dy));
                        }
                    }
                } else if (effect == Effect::Outline4) {
                    near = std::max({ cover(mx - 1, my), cover(mx + 1, my), cover(mx, my - 1), cover(mx, my + 1) });
                } else {
                    near = cover(mx - 1, my - 1);
                }
                if (near > 0) {
                    canvas.mix(ox + mx, oy + my, dark, near);
                }
            }
        }
    }
    for (int my = 0; my < h; ++my) {
        for (int mx = 0; mx < w; ++mx) {
            if (int const value = cover(mx, my); value > 0) {
                canvas.mix(ox + mx, oy + my, colour, value);
            }
        }
    }
}

void draw_text(Canvas& canvas, Font const& font, int x, int top, std::string_view text, Rgb colour, Effect effect)
{
    draw_text(canvas, font, x, top, utf32(text), colour, effect);
}

int text_width(Font const& font, std::string_view text) { return font.width(utf32(text)); }

// ---------------------------------------------------------------------------------------------------------------
// The message colours of the client.
struct NamedColour {
    char const* name;
    Rgb colour;
};
NamedColour const kMessageColours[] = {
    { "white", rgb(244, 244, 244) },
    { "green", rgb(0, 224, 0) },
    { "light-green", rgb(120, 248, 120) },
    { "yellow", rgb(244, 244, 0) },
    { "orange", rgb(250, 150, 30) },
};

// ---------------------------------------------------------------------------------------------------------------
// The game scene: 15 x 11 tiles of 32 px, drawn at 480 x 352 and scaled into the game view.
constexpr int kTile = 32;
constexpr int kViewTilesX = 15;
constexpr int kViewTilesY = 11;

enum class Terrain { Grass, Sand, Cobble, Snow, Water, Dirt, Swamp, Cave, Wall, Count };

struct Palette {
    Rgb base;
    Rgb dark;
    Rgb light;
    Rgb accent;
};

Palette palette(Terrain terrain)
{
    switch (terrain) {
    case Terrain::Grass:
        return { rgb(52, 116, 40), rgb(38, 92, 30), rgb(72, 136, 52), rgb(30, 76, 24) };
    case Terrain::Sand:
        return { rgb(204, 180, 120), rgb(186, 160, 102), rgb(222, 202, 142), rgb(150, 128, 88) };
    case Terrain::Cobble:
        return { rgb(116, 114, 108), rgb(98, 96, 92), rgb(134, 132, 126), rgb(70, 68, 66) };
    case Terrain::Snow:
        return { rgb(232, 236, 244), rgb(212, 220, 234), rgb(246, 248, 252), rgb(184, 196, 218) };
    case Terrain::Water:
        return { rgb(36, 74, 158), rgb(28, 60, 136), rgb(48, 92, 178), rgb(124, 164, 222) };
    case Terrain::Dirt:
        return { rgb(112, 80, 48), rgb(94, 66, 40), rgb(130, 94, 58), rgb(74, 52, 32) };
    case Terrain::Swamp:
        return { rgb(58, 74, 42), rgb(46, 60, 38), rgb(74, 90, 50), rgb(40, 56, 66) };
    case Terrain::Cave:
        return { rgb(74, 62, 52), rgb(60, 50, 42), rgb(88, 74, 62), rgb(44, 36, 30) };
    case Terrain::Wall:
    case Terrain::Count:
        break;
    }
    return { rgb(104, 98, 92), rgb(84, 80, 74), rgb(124, 118, 110), rgb(56, 52, 48) };
}

// One 32 x 32 ground tile in the look of hand-drawn pixel art: clusters of a few colours, no gradients.
Canvas make_tile(Terrain terrain, Rng& rng)
{
    Palette const p = palette(terrain);
    Canvas tile(kTile, kTile, p.base);
    for (int y = 0; y < kTile; y += 2) {
        for (int x = 0; x < kTile; x += 2) {
            int const roll = rng.below(10);
            Rgb const c = roll < 2 ? p.dark : roll < 4 ? p.light : p.base;
            tile.fill(x, y, 2, 2, c);
            if (rng.chance(20)) {
                tile.set(x + rng.below(2), y + rng.below(2), rng.chance(50) ? p.dark : p.light);
            }
        }
    }
    switch (terrain) {
    case Terrain::Grass:
    case Terrain::Swamp:
        for (int i = 0; i < 7; ++i) { // tufts
            int const x = rng.below(kTile);
            int const y = rng.range(3, kTile - 1);
            tile.set(x, y, p.accent);
            tile.set(x, y - 1, p.accent);
            tile.set(x + 1, y - 2, p.accent);
        }
        if (terrain == Terrain::Swamp && rng.chance(60)) {
            tile.fill(rng.below(20), rng.below(20), rng.range(6, 12), rng.range(4, 8), p.accent);
        }
        break;
    case Terrain::Sand:
    case Terrain::Snow:
    case Terrain::Dirt:
    case Terrain::Cave:
        for (int i = 0; i < 5; ++i) { // pebbles
            int const x = rng.below(kTile - 2);
            int const y = rng.below(kTile - 2);
            tile.fill(x, y, 2, 2, p.accent);
            tile.set(x, y, p.light);
        }
        break;
    case Terrain::Water:
        for (int i = 0; i < 6; ++i) { // wave crests
            int const x = rng.below(kTile - 6);
            int const y = rng.below(kTile);
            tile.fill(x, y, rng.range(3, 6), 1, p.accent);
        }
        break;
    case Terrain::Cobble:
    case Terrain::Wall:
        for (int row = 0; row < 4; ++row) { // stones or bricks with mortar between them
            int const y = row * 8;
            tile.fill(0, y, kTile, 1, p.accent);
            int const offset = (row % 2) * 8 + (terrain == Terrain::Cobble ? rng.below(4) : 0);
            for (int x = offset; x < kTile; x += 16) {
                tile.fill(x, y, 1, 8, p.accent);
            }
            tile.fill(0, y + 1, kTile, 1, p.light);
        }
        if (terrain == Terrain::Wall) {
            tile.fill(0, 0, kTile, 2, shade(p.light, 30));
            tile.fill(0, kTile - 3, kTile, 3, shade(p.dark, -30));
        }
        break;
    case Terrain::Count:
        break;
    }
    return tile;
}

// A filled blob with a one-pixel dark outline, lit from the top left: trees, rocks, bushes, creature bodies.
void draw_blob(Canvas& canvas, int cx, int cy, int rx, int ry, Rgb body, Rng& rng, int speckle = 25)
{
    Rgb const outline = shade(body, -90);
    for (int y = -ry - 1; y <= ry + 1; ++y) {
        for (int x = -rx - 1; x <= rx + 1; ++x) {
            double const d = (x * x) / double((rx + 0.5) * (rx + 0.5)) + (y * y) / double((ry + 0.5) * (ry + 0.5));
            double const edge = (x * x) / double((rx + 1.5) * (rx + 1.5)) + (y * y) / double((ry + 1.5) * (ry + 1.5));
            if (d <= 1.0) {
                Rgb c = body;
                if (x + y < -(rx + ry) / 3) {
                    c = shade(body, 28);
                } else if (x + y > (rx + ry) / 3) {
                    c = shade(body, -28);
                }
                if (rng.chance(speckle)) {
                    c = shade(c, rng.chance(50) ? 18 : -18);
                }
                canvas.set(cx + x, cy + y, c);
            } else if (edge <= 1.0) {
                canvas.set(cx + x, cy + y, outline);
            }
        }
    }
}

struct CreatureLook {
    char const* name;
    Rgb body;
    int size; // radius of the body in scene pixels
};

CreatureLook const kCreatureLooks[] = {
    { "Rat", rgb(120, 100, 80), 7 },
    { "Cave Rat", rgb(104, 88, 70), 7 },
    { "Rotworm", rgb(170, 120, 110), 8 },
    { "Dragon", rgb(60, 140, 60), 15 },
    { "Dragon Lord", rgb(180, 40, 30), 15 },
    { "Demon Skeleton", rgb(224, 220, 200), 10 },
    { "Giant Spider", rgb(64, 54, 52), 12 },
    { "Swamp Troll", rgb(100, 122, 62), 10 },
    { "Orc Berserker", rgb(96, 124, 64), 10 },
    { "Ghoul", rgb(150, 160, 130), 9 },
    { "Wolf", rgb(130, 130, 136), 9 },
    { "Cyclops", rgb(160, 120, 90), 13 },
    { "Frost Troll", rgb(160, 190, 220), 10 },
    { "Scarab", rgb(60, 70, 110), 9 },
    { "Slime", rgb(90, 180, 90), 8 },
    { "Hydra", rgb(60, 110, 120), 14 },
};

char const* const kPlayerNames[]
    = { "Aelric", "Mirva Stonehand", "Brannoc", "Tessaly", "Korrin the Bold", "Ysolde", "Dunmar", "Quillon" };

struct Actor {
    std::string name;
    Rgb name_colour;
    int health; // percent
    int x; // the centre of the sprite in scene pixels
    int y; // the top of the sprite in scene pixels
    bool own = false; // the player's own character, in the middle of the view
};

Rgb health_colour(int health)
{
    return health > 92 ? rgb(0, 192, 0)
        : health > 60  ? rgb(96, 192, 96)
        : health > 30  ? rgb(192, 192, 0)
        : health > 10  ? rgb(192, 48, 48)
                       : rgb(96, 0, 0);
}

struct Scene {
    Canvas pixels { kViewTilesX * kTile, kViewTilesY* kTile };
    std::vector<Actor> actors;
    std::vector<std::pair<int, int>> effects; // scene positions of damage numbers
};

enum class Biome { Meadow, Desert, Winter, Swamp, Cave, Town };

Scene make_scene(Rng& rng)
{
    Scene scene;
    Biome const biome = static_cast<Biome>(rng.below(6));
    std::vector<Terrain> ground;
    switch (biome) {
    case Biome::Meadow:
        ground = { Terrain::Grass, Terrain::Grass, Terrain::Dirt, Terrain::Water };
        break;
    case Biome::Desert:
        ground = { Terrain::Sand, Terrain::Sand, Terrain::Cobble, Terrain::Dirt };
        break;
    case Biome::Winter:
        ground = { Terrain::Snow, Terrain::Snow, Terrain::Water, Terrain::Cobble };
        break;
    case Biome::Swamp:
        ground = { Terrain::Swamp, Terrain::Grass, Terrain::Water, Terrain::Swamp };
        break;
    case Biome::Cave:
        ground = { Terrain::Cave, Terrain::Cave, Terrain::Dirt, Terrain::Cobble };
        break;
    case Biome::Town:
        ground = { Terrain::Cobble, Terrain::Grass, Terrain::Cobble, Terrain::Dirt };
        break;
    }
    // Four variants of each ground, so that the tiling shows as it does in the game.
    std::vector<std::vector<Canvas>> tiles;
    for (int t = 0; t < static_cast<int>(Terrain::Count); ++t) {
        std::vector<Canvas> variants;
        for (int v = 0; v < 4; ++v) {
            variants.push_back(make_tile(static_cast<Terrain>(t), rng));
        }
        tiles.push_back(std::move(variants));
    }
    // Patches of the second to fourth grounds on the first, from a coarse noise interpolated between points
    // four tiles apart, so that lakes, paths and fields have the irregular shapes of a drawn map.
    std::array<std::array<int, kViewTilesX / 4 + 2>, kViewTilesY / 4 + 2> coarse {};
    for (auto& line : coarse) {
        for (int& value : line) {
            value = rng.below(100);
        }
    }
    auto noise_at = [&](int tx, int ty) {
        double const fx = tx / 4.0;
        double const fy = ty / 4.0;
        auto const x0 = static_cast<std::size_t>(fx);
        auto const y0 = static_cast<std::size_t>(fy);
        double const ax = fx - static_cast<double>(x0);
        double const ay = fy - static_cast<double>(y0);
        double const top = coarse[y0][x0] * (1 - ax) + coarse[y0][x0 + 1] * ax;
        double const bottom = coarse[y0 + 1][x0] * (1 - ax) + coarse[y0 + 1][x0 + 1] * ax;
        return top * (1 - ay) + bottom * ay;
    };
    std::vector<Terrain> map(static_cast<std::size_t>(kViewTilesX * kViewTilesY));
    for (int ty = 0; ty < kViewTilesY; ++ty) {
        for (int tx = 0; tx < kViewTilesX; ++tx) {
            double const n = noise_at(tx, ty) + rng.range(-8, 8);
            Terrain const t = n < 48 ? ground[0] : n < 62 ? ground[1] : n < 72 ? ground[2] : ground[3];
            map[static_cast<std::size_t>(ty * kViewTilesX + tx)] = t;
        }
    }
    // Walls: a house in town, rock walls at the edge of a cave.
    if (biome == Biome::Town || biome == Biome::Cave || rng.chance(25)) {
        int const x0 = rng.range(0, 9);
        int const y0 = rng.range(0, 6);
        int const w = rng.range(3, 6);
        int const h = rng.range(2, 4);
        for (int ty = y0; ty < std::min(y0 + h, kViewTilesY); ++ty) {
            for (int tx = x0; tx < std::min(x0 + w, kViewTilesX); ++tx) {
                if (ty == y0 || tx == x0 || tx == x0 + w - 1) {
                    map[static_cast<std::size_t>(ty * kViewTilesX + tx)] = Terrain::Wall;
                }
            }
        }
    }
    for (int ty = 0; ty < kViewTilesY; ++ty) {
        for (int tx = 0; tx < kViewTilesX; ++tx) {
            Terrain const t = map[static_cast<std::size_t>(ty * kViewTilesX + tx)];
            scene.pixels.blit(
                tiles[static_cast<std::size_t>(t)][static_cast<std::size_t>(rng.below(4))], tx * kTile, ty * kTile);
        }
    }
    // Where two grounds meet, the one drawn over the other frays into it by a few pixels, as the game's border
    // tiles do.
    auto terrain_at = [&](int tx, int ty) { return map[static_cast<std::size_t>(ty * kViewTilesX + tx)]; };
    for (int ty = 0; ty < kViewTilesY; ++ty) {
        for (int tx = 0; tx < kViewTilesX; ++tx) {
            Terrain const here = terrain_at(tx, ty);
            for (auto [dx, dy] : { std::pair { 1, 0 }, std::pair { 0, 1 } }) {
                if (tx + dx >= kViewTilesX || ty + dy >= kViewTilesY) {
                    continue;
                }
                Terrain const there = terrain_at(tx + dx, ty + dy);
                if (there == here || here == Terrain::Wall || there == Terrain::Wall) {
                    continue;
                }
                bool const here_over = static_cast<int>(here) < static_cast<int>(there);
                Palette const over = palette(here_over ? here : there);
                for (int k = 0; k < kTile; k += 2) {
                    int const depth = rng.range(1, 5);
                    for (int d = 0; d < depth; ++d) {
                        int const edge_x = dx == 1 ? (tx + 1) * kTile + (here_over ? d : -1 - d) : tx * kTile + k;
                        int const edge_y = dy == 1 ? (ty + 1) * kTile + (here_over ? d : -1 - d) : ty * kTile + k;
                        Rgb const c = d + 1 == depth ? over.dark : over.base;
                        scene.pixels.fill(edge_x, edge_y, dx == 1 ? 1 : 2, dy == 1 ? 1 : 2, c);
                    }
                }
            }
        }
    }
    auto free_tile = [&](int tx, int ty) {
        Terrain const t = map[static_cast<std::size_t>(ty * kViewTilesX + tx)];
        return t != Terrain::Wall && t != Terrain::Water;
    };
    // Ground items: coins, potions, bones and blood.
    for (int i = 0; i < 10; ++i) {
        int const x = rng.below(kViewTilesX * kTile);
        int const y = rng.below(kViewTilesY * kTile);
        switch (rng.below(4)) {
        case 0:
            scene.pixels.fill(x, y, 4, 3, rgb(236, 196, 40));
            scene.pixels.set(x + 1, y, rgb(255, 240, 120));
            break;
        case 1:
            scene.pixels.fill(x, y, 3, 5, rng.chance(50) ? rgb(200, 30, 40) : rgb(40, 60, 210));
            scene.pixels.set(x + 1, y - 1, rgb(180, 180, 180));
            break;
        case 2:
            scene.pixels.fill(x, y, 6, 2, rgb(230, 226, 210));
            break;
        default:
            for (int k = 0; k < 8; ++k) {
                scene.pixels.set(x + rng.range(-3, 3), y + rng.range(-2, 2), rgb(140, 10, 10));
            }
            break;
        }
    }
    // Trees, firs, rocks and bushes, drawn larger than a tile and up from their tile as the game does.
    int const props = rng.range(4, 12);
    for (int i = 0; i < props; ++i) {
        int const tx = rng.below(kViewTilesX);
        int const ty = rng.range(1, kViewTilesY - 1);
        if (!free_tile(tx, ty)) {
            continue;
        }
        int const cx = tx * kTile + 16;
        int const bottom = ty * kTile + 30;
        int const kind = biome == Biome::Cave || biome == Biome::Desert ? 2 + rng.below(2) : rng.below(4);
        if (kind == 0) {
            scene.pixels.fill(cx - 3, bottom - 14, 6, 14, rgb(92, 60, 30));
            draw_blob(scene.pixels, cx - 4, bottom - 32, 20, 17,
                biome == Biome::Winter ? rgb(60, 90, 70) : rgb(40, 110 + rng.below(30), 36), rng, 40);
            if (biome == Biome::Winter) {
                for (int k = 0; k < 40; ++k) {
                    scene.pixels.set(cx - 20 + rng.below(34), bottom - 48 + rng.below(16), rgb(240, 244, 250));
                }
            }
        } else if (kind == 1) {
            draw_blob(scene.pixels, cx, bottom - 8, 11, 8, rgb(44, 120, 40), rng, 35);
        } else if (kind == 2) {
            draw_blob(scene.pixels, cx, bottom - 9, 13, 9, rgb(118, 112, 104), rng, 30);
        } else {
            draw_blob(scene.pixels, cx - 8, bottom - 20, 14, 20, rgb(96, 88, 80), rng, 30);
        }
    }
    // Creatures and players, each with the name and health bar that the client draws above it.
    int const creatures = rng.range(2, 7);
    for (int i = 0; i < creatures; ++i) {
        int const tx = rng.below(kViewTilesX);
        int const ty = rng.range(1, kViewTilesY - 1);
        if (!free_tile(tx, ty)) {
            continue;
        }
        CreatureLook const& look = rng.pick(kCreatureLooks);
        int const cx = tx * kTile + 16;
        int const cy = ty * kTile + 32 - look.size - 2;
        draw_blob(scene.pixels, cx, cy, look.size + 2, look.size, look.body, rng);
        scene.pixels.fill(cx - look.size / 2, cy - look.size / 3, 2, 2, rgb(250, 250, 250));
        scene.pixels.fill(cx + look.size / 2 - 1, cy - look.size / 3, 2, 2, rgb(250, 250, 250));
        scene.pixels.set(cx - look.size / 2, cy - look.size / 3, rgb(10, 10, 10));
        scene.pixels.set(cx + look.size / 2, cy - look.size / 3, rgb(10, 10, 10));
        int const health = rng.chance(50) ? 100 : rng.range(5, 99);
        scene.actors.push_back(Actor { look.name, health_colour(health), health, cx, cy - look.size - 4 });
        if (rng.chance(45)) {
            scene.effects.emplace_back(cx + rng.range(-8, 8), cy - look.size - 6);
        }
    }
    int const players = rng.range(1, 3);
    for (int i = 0; i < players; ++i) {
        // The own character stands in the middle of the view; others anywhere.
        int const tx = i == 0 ? kViewTilesX / 2 : rng.below(kViewTilesX);
        int const ty = i == 0 ? kViewTilesY / 2 : rng.range(1, kViewTilesY - 1);
        int const cx = tx * kTile + 16;
        int const top = ty * kTile + 4;
        Rgb const outfit = rgb(rng.range(40, 220), rng.range(40, 220), rng.range(40, 220));
        draw_blob(scene.pixels, cx, top + 18, 7, 9, outfit, rng, 10);
        draw_blob(scene.pixels, cx, top + 6, 5, 5, rgb(230, 190, 150), rng, 5);
        scene.pixels.fill(cx - 5, top + 27, 4, 3, rgb(60, 40, 30));
        scene.pixels.fill(cx + 1, top + 27, 4, 3, rgb(60, 40, 30));
        int const health = rng.chance(70) ? 100 : rng.range(30, 99);
        scene.actors.push_back(Actor { rng.pick(kPlayerNames), health_colour(health), health, cx, top - 2, i == 0 });
    }
    // Spell effects: small bright crosses of a few pixels.
    int const sparkles = rng.range(0, 10);
    Rgb const spark = rng.pick(std::array { rgb(255, 240, 120), rgb(120, 200, 255), rgb(255, 120, 60) });
    for (int i = 0; i < sparkles; ++i) {
        int const x = rng.below(kViewTilesX * kTile);
        int const y = rng.below(kViewTilesY * kTile);
        scene.pixels.fill(x - 2, y, 5, 1, spark);
        scene.pixels.fill(x, y - 2, 1, 5, spark);
        scene.pixels.set(x, y, rgb(255, 255, 255));
    }
    return scene;
}

// ---------------------------------------------------------------------------------------------------------------
// Messages.
enum class Quote { Straight, Curly, Bare, Single, CurlySingle };

char const* quote_name(Quote quote)
{
    switch (quote) {
    case Quote::Straight:
        return "straight";
    case Quote::Curly:
        return "curly";
    case Quote::Bare:
        return "bare";
    case Quote::Single:
        return "single";
    case Quote::CurlySingle:
        return "curly-single";
    }
    return "";
}

enum class Kind { Achievement, BestiaryUnlocked, BestiaryCompleted };

char const* kind_wire_name(Kind kind)
{
    return kind == Kind::Achievement     ? "ACHIEVEMENT"
        : kind == Kind::BestiaryUnlocked ? "BESTIARY_UNLOCKED"
                                         : "BESTIARY_COMPLETED";
}

// The event message as the client words it: an optional opening sentence, then the sentence with the anchor and
// the name, the name written as one unbreakable token together with its quotes and the final full stop.
struct Message {
    std::string opening; // "Congratulations!" or empty
    std::vector<std::string> words; // the main sentence up to and with the anchor
    std::string name_token;
    std::size_t anchor_words = 0; // the anchor is the last this many of `words`

    std::string sentence() const
    {
        std::string text;
        for (std::string const& word : words) {
            text += word + " ";
        }
        return text + name_token;
    }
    std::string full() const { return opening.empty() ? sentence() : opening + " " + sentence(); }
};

Message event_message(Kind kind, std::string const& name, Quote quote, bool congratulate)
{
    Message message;
    if (kind == Kind::Achievement) {
        message.opening = congratulate ? "Congratulations!" : "";
        message.words = { "You", "earned", "the", "achievement" };
        message.anchor_words = 3;
    } else {
        message.words = { "You", kind == Kind::BestiaryUnlocked ? "unlocked" : "completed", "the", "details", "for",
            "the", "creature" };
        message.anchor_words = 4;
    }
    switch (quote) {
    case Quote::Straight:
        message.name_token = "\"" + name + "\".";
        break;
    case Quote::Curly:
        message.name_token = "\u201C" + name + "\u201D.";
        break;
    case Quote::Bare:
        message.name_token = name + ".";
        break;
    case Quote::Single:
        message.name_token = "'" + name + "'.";
        break;
    case Quote::CurlySingle:
        message.name_token = "\u2018" + name + "\u2019.";
        break;
    }
    return message;
}

// A laid-out centred message: its lines, and whether the name stands on one line with the whole anchor.
struct Layout {
    std::vector<std::string> lines;
    bool readable = false;
};

// Breaks the message as the client's centred text box does (see the head of this file). With `break_after_anchor`
// the sentence is broken right after the anchor, as a box just too narrow for the name leaves it.
Layout wrap_message(Message const& message, Font const& font, int box_width, bool break_after_anchor)
{
    Layout layout;
    auto fits = [&](std::string const& text) { return text_width(font, text) <= box_width; };
    if (!break_after_anchor && fits(message.full())) {
        layout.lines = { message.full() };
        layout.readable = true;
        return layout;
    }
    if (!message.opening.empty()) {
        layout.lines.push_back(message.opening);
    }
    if (!break_after_anchor && fits(message.sentence())) {
        layout.lines.push_back(message.sentence());
        layout.readable = true;
        return layout;
    }
    // Greedy breaking at spaces, the name token kept whole.
    std::vector<std::string> tokens = message.words;
    tokens.push_back(message.name_token);
    std::string line;
    std::size_t line_start = 0; // index of the current line's first token
    std::size_t name_line_start = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::string const candidate = line.empty() ? tokens[i] : line + " " + tokens[i];
        bool const forced = break_after_anchor && i + 1 == tokens.size();
        if (!line.empty() && (forced || !fits(candidate))) {
            layout.lines.push_back(line);
            line = tokens[i];
            line_start = i;
        } else {
            line = candidate;
        }
        if (i + 1 == tokens.size()) {
            name_line_start = line_start;
        }
    }
    layout.lines.push_back(line);
    // Readable when the name's line begins at or before the anchor's first word.
    layout.readable = name_line_start <= message.words.size() - message.anchor_words;
    return layout;
}

// Names in the game's style. The tuning names and the held-out names never overlap.
char const* const kTuningAchievements[] = { "Allow Cookies?", "Bane of the Deep", "Rat-Catcher's Luck",
    "Hunter of 1000 Souls", "Ember Warden", "Master of the Nexus", "Honour Among Thieves", "King of the Hill",
    "Twin Sun Herald", "Ashen Pilgrim", "Keeper of the Seven Keys", "Deep Sea Diver", "Lucky Number 13",
    "What a Catch!", "Friend of the Elves", "Goldfinger's Apprentice", "One-Hit Wonder", "Sleepless in Stonehold",
    "The Ratcatcher", "Bearer of the Burning Crown", "Are You Still There?", "Slayer of 500 Dragons",
    "Tomb Raider's Nightmare", "Greenhorn", "Marsh Walker", "Veteran of the Long Night", "Master Angler",
    "Lord of the Lost Isles", "Fire and Ice!", "Do Not Feed the Trolls", "Hold the Door", "Ninety-Nine Problems",
    "Cartographer's Dream", "The Undying", "First Blood", "Champion of Thais", "Wanderer of 12 Roads", "Iron Will",
    "Into the Abyss", "Lost in the Mists", "Quick Learner", "Jack of All Trades", "Zealot's Reward", "Unbreakable",
    "Old Man's Patience", "Eye of the Storm", "Queen's Favourite", "Just One More Turn?", "Illusionist",
    "Lightbringer", "Idle Hands", "Twelve Angry Orcs", "Top 10 Percent", "99 Bottles of Mead", "Zero to Hero",
    "Knight-Errant", "Unlikely Ally", "Walk the Plank", "Pick Your Poison", "Nightfall Vigil", "Salt of the Earth",
    "Flawless Victory", "Bookworm's Delight", "Lumberjack", "Quest for 1001 Pages", "Vim and Vigour",
    "Kiss of the Banshee", "Dances with Wolves", "Light My Fire!", "Jewel of the Desert", "Explorer of 40 Isles",
    "Heavy Is the Head", "Gem Collector", "X Marks the Spot", "Long Live the Queen!" };
char const* const kTuningCreatures[] = { "Rotworm", "Demon Skeleton", "Dragon Lord Hatchling", "Frost Giantess",
    "Sea Serpent", "Lizard Chosen", "Crypt Shambler", "Gloom Wolf", "Cave Rat", "Orc Berserker", "Dwarf Geomancer",
    "Giant Spider", "Bog Raider", "Ice Witch", "Hellhound", "Elder Wyrm", "Minotaur Mage", "Vampire Bride", "Ghoul",
    "Swamp Troll", "Grim Reaper", "Stone Golem", "Young Sea Serpent", "Draken Spellweaver", "Werebadger",
    "Crystal Spider", "Nightmare Scion", "Lost Berserker", "Mutated Tiger", "Iron Servant Replica", "Cliff Strider",
    "Mad Mage", "Sand Scarab", "Goblin Scavenger", "Lady Blackthorn's Hound", "Two-Headed Ettin", "Ice Golem",
    "Infernalist", "Lich", "Lizard Templar", "Juggernaut", "Quara Pincher", "Wyvern", "Yielothax", "Zombie",
    "Undead Dragon", "Kongra", "Jellyfish", "Vile Grandmaster", "Omnivora", "Ironblight", "Lava Lurker",
    "Icecold Book", "Ink Blob", "Lion", "Killer Caiman", "Enlightened of the Cult", "Nightstalker", "Plaguesmith",
    "Quara Hydromancer Scout", "Rift Worm", "Silencer", "Terror Bird", "Usurper Archer", "Vicious Squire",
    "War Golem", "Young Troll", "Ogre Brute", "Hellfire Fighter", "Lord of the Elements", "Insect Swarm",
    "Deepling Warrior", "Arctic Faun", "Elf Arcanist", "Crazed Beggar", "Leaf Golem", "Troll-Trained Salamander" };
char const* const kHeldOutAchievements[] = { "Chasing Shadows", "Mind the Gap!", "Wolf-Pack Leader",
    "Guardian of the Old Ways", "Twenty-One Candles", "Seeker of 7 Relics", "Who Let the Dogs Out?", "Bard's Lament",
    "Cold Feet", "Herald of the Dawn", "The Long Walk Home", "Scales of Justice", "Pearl Diver", "Nine Lives",
    "Rune Scribe's Patience", "Bringer of the Storm", "Not My Cabbages!", "Fortune Favours the Bold", "Well Rested",
    "Kingsbane", "Breaker of 300 Shields" };
char const* const kHeldOutCreatures[] = { "Ember Drake", "Marsh Stalker", "Bonebeast", "Thornfire Wolf",
    "Fire Elemental", "Lava Golem", "Blightwalker", "Glooth Bandit", "Priestess of the Wild Sun", "Feral Sphinx",
    "Sandstone Scorpion", "Undead Gladiator", "Frost Dragon Hatchling", "Cobra Assassin", "Dark Torturer",
    "Pirate Corsair", "Yeti", "Hive Overseer", "Mooh'Tah Warrior", "Orclops Doomhauler", "Brimstone Bug" };

// Other messages of the client: negatives when they stand where the event message would.
char const* const kOtherMessages[] = {
    "You advanced from Level 244 to Level 245.",
    "You advanced to sword fighting level 87.",
    "You advanced to magic level 62.",
    "Loot of a dragon lord: 3 platinum coins, a dragon scale mail, 2 royal helmets.",
    "You see a dragon lord hatchling.",
    "Congratulations! You have completed the quest \"The Ancient Tombs\".",
    "You earned 1200 experience points for your task.",
    "Your task to kill 500 rotworms is completed.",
};

// Lines of the console around the message: server log, loot, damage and chat, each in its usual colour.
struct LogLine {
    char const* text;
    Rgb colour;
};
LogLine const kLogLines[] = {
    { "You see a wooden chest. It weighs 40.00 oz.", rgb(244, 244, 244) },
    { "Loot of a dragon: 97 gold coins, dragon ham, a steel shield.", rgb(120, 248, 120) },
    { "Loot of a rotworm: 4 gold coins, a worm.", rgb(120, 248, 120) },
    { "You lose 312 hitpoints due to an attack by a dragon.", rgb(244, 244, 244) },
    { "A dragon loses 287 hitpoints due to your attack.", rgb(244, 244, 244) },
    { "You gained 700 experience points.", rgb(244, 244, 244) },
    { "You healed yourself for 420 hitpoints.", rgb(244, 244, 244) },
    { "Using one of 143 great mana potions...", rgb(244, 244, 244) },
    { "Your depot contains 14 items.", rgb(244, 244, 244) },
    { "You are hungry.", rgb(244, 244, 244) },
    { "Server is saving game in 5 minutes. Please logout.", rgb(250, 150, 30) },
    { "Aelric [245]: anyone for the dragon lair?", rgb(244, 244, 0) },
    { "Mirva Stonehand [198]: selling rope, shovel and 3 mana potions", rgb(244, 244, 0) },
    { "Brannoc [88]: hi", rgb(244, 244, 0) },
    { "Tessaly [312]: need a blocker for the hydras, pm me", rgb(244, 244, 0) },
    { "Korrin the Bold: Thanks, see you at the temple.", rgb(150, 200, 255) },
    { "You have 14 days of premium time left.", rgb(244, 244, 244) },
    { "Bestiary: you have killed 25 of 250 rotworms.", rgb(244, 244, 244) },
    { "Your Dragon Slayer charm dealt 1840 damage.", rgb(244, 244, 244) },
    { "You deal 1264 damage to a giant spider.", rgb(244, 244, 244) },
};

char const* const kWindowTitles[] = { "Trade with Rashid", "Set Outfit", "Quest Log", "Locker", "Bag", "Hunting Task" };

// ---------------------------------------------------------------------------------------------------------------
// One image's plan and its drawing.
enum class Case { Positive, NoMessage, OtherMessage, CutOff };

char const* case_name(Case c)
{
    return c == Case::Positive    ? "positive"
        : c == Case::NoMessage    ? "no-message"
        : c == Case::OtherMessage ? "other-message"
                                  : "cut-off";
}

enum class Placement { Centre, Log, Both, None };

char const* placement_name(Placement p)
{
    return p == Placement::Centre ? "centre" : p == Placement::Log ? "log" : p == Placement::Both ? "both" : "none";
}

struct Resolution {
    int width;
    int height;
};
Resolution const kResolutions[] = { { 1280, 720 }, { 1366, 768 }, { 1600, 900 }, { 1920, 1080 }, { 2560, 1440 } };

struct Plan {
    std::string file;
    Resolution resolution {};
    Case planned = Case::Positive;
    Kind kind = Kind::Achievement;
    Placement placement = Placement::Centre;
    Quote quote = Quote::Straight;
    bool congratulate = true;
    std::string name;
    std::string centre_font;
    Effect centre_effect = Effect::Outline;
    int colour = 0; // index into kMessageColours
    std::string log_font;
    Effect log_effect = Effect::Plain;
    int other_message = 0; // index into kOtherMessages, or -1 for the other kind's event message
    std::uint64_t seed = 0;
    bool clean = false; // the message line alone on a plain screen (the clean set)
};

struct Outcome {
    Case result = Case::Positive;
    std::string name; // empty when no name is the right answer
    std::vector<std::string> lines; // the message lines as they can be seen, centred lines first
    Quote quote = Quote::Straight; // the quoting drawn
};

// The quoting a font can draw: one without the curly quotes (the Latin-1 bitmap fonts) has the client fall back
// to the straight ones, where drawing the font's replacement glyph would show a name between question marks.
Quote drawable_quote(Quote quote, std::initializer_list<Font const*> fonts)
{
    for (Font const* font : fonts) {
        bool const curly_double = font->has(U'\u201C') && font->has(U'\u201D');
        bool const curly_single = font->has(U'\u2018') && font->has(U'\u2019');
        if (quote == Quote::Curly && !curly_double) {
            quote = Quote::Straight;
        } else if (quote == Quote::CurlySingle && !curly_single) {
            quote = Quote::Single;
        }
    }
    return quote;
}

constexpr int kPanelWidth = 176;

// The side panel: minimap, health and mana, skills and the battle list.
void draw_side_panel(Canvas& canvas, int x0, int height, Font const& font, Scene const& scene, Rng& rng)
{
    Rgb const panel = rgb(54, 50, 46);
    Rgb const light = rgb(112, 106, 98);
    Rgb const dark = rgb(22, 20, 18);
    canvas.fill(x0, 0, kPanelWidth, height, panel);
    for (int y = 0; y < height; y += 4) { // the skin's grain
        for (int x = x0; x < x0 + kPanelWidth; x += 4) {
            if (rng.chance(30)) {
                canvas.fill(x, y, 2, 1, shade(panel, rng.chance(50) ? 8 : -8));
            }
        }
    }
    canvas.bevel(x0, 0, kPanelWidth, height, light, dark);
    // Minimap: 2 px cells of map colours, with the own position as a white cross.
    int const mx = x0 + 6;
    int const my = 6;
    canvas.fill(mx - 1, my - 1, 110, 110, dark);
    Rgb const map_colours[] = { rgb(0, 204, 0), rgb(0, 102, 0), rgb(153, 153, 153), rgb(51, 102, 153),
        rgb(255, 204, 153), rgb(153, 102, 51), rgb(204, 255, 255), rgb(102, 102, 102) };
    // Areas of a few colours in 6 px blocks, with single pixels of detail.
    std::array<int, 19 * 19> cells {};
    for (int& cell : cells) {
        cell = rng.chance(60) ? 0 : rng.below(8);
    }
    for (int y = 0; y < 108; ++y) {
        for (int x = 0; x < 108; ++x) {
            int const cell = cells[static_cast<std::size_t>((y / 6) * 19 + x / 6)];
            int const colour = rng.chance(6) ? rng.below(8) : cell;
            canvas.set(mx + x, my + y, map_colours[colour]);
        }
    }
    canvas.fill(mx + 52, my + 50, 4, 8, rgb(255, 255, 255));
    canvas.fill(mx + 50, my + 52, 8, 4, rgb(255, 255, 255));
    for (int b = 0; b < 4; ++b) { // map buttons
        canvas.fill(x0 + 122, 8 + b * 24, 44, 18, rgb(74, 70, 64));
        canvas.bevel(x0 + 122, 8 + b * 24, 44, 18, light, dark);
    }
    int y = 124;
    // Health and mana bars with their figures.
    for (int bar = 0; bar < 2; ++bar) {
        canvas.fill(x0 + 6, y, 100, 12, dark);
        canvas.fill(
            x0 + 7, y + 1, bar == 0 ? 98 : 60 + rng.below(38), 10, bar == 0 ? rgb(200, 30, 30) : rgb(40, 70, 210));
        draw_text(canvas, font, x0 + 112, y - 1, bar == 0 ? "1834" : std::to_string(3000 + rng.below(3000)),
            rgb(240, 240, 240), Effect::Plain);
        y += 18;
    }
    auto window_title = [&](char const* title) {
        canvas.fill(x0 + 3, y, kPanelWidth - 6, font.line_height() + 4, rgb(70, 66, 60));
        canvas.bevel(x0 + 3, y, kPanelWidth - 6, font.line_height() + 4, light, dark);
        draw_text(canvas, font, x0 + 8, y + 2, title, rgb(192, 192, 192), Effect::Plain);
        y += font.line_height() + 6;
    };
    window_title("Skills");
    char const* const skills[][2]
        = { { "Level", "245" }, { "Experience", "98,211,400" }, { "XP Gain Rate", "150%" }, { "Hit Points", "1834" },
              { "Mana", "5120" }, { "Soul Points", "200" }, { "Capacity", "2140" }, { "Speed", "362" },
              { "Magic Level", "14" }, { "Fist Fighting", "12" }, { "Sword Fighting", "98" }, { "Shielding", "91" } };
    int const skill_lines = std::min(12, std::max(4, (height / 2 - y) / (font.line_height() + 1)));
    for (int i = 0; i < skill_lines; ++i) {
        draw_text(canvas, font, x0 + 8, y, skills[i][0], rgb(192, 192, 192), Effect::Plain);
        draw_text(canvas, font, x0 + kPanelWidth - 10 - text_width(font, skills[i][1]), y, skills[i][1],
            rgb(192, 192, 192), Effect::Plain);
        y += font.line_height() + 1;
    }
    y += 6;
    window_title("Battle List");
    for (Actor const& actor : scene.actors) {
        if (y + 26 > height - 8) {
            break;
        }
        canvas.fill(x0 + 8, y, 22, 22, rgb(30, 28, 26));
        canvas.fill(x0 + 12, y + 5, 14, 12, actor.name_colour);
        draw_text(canvas, font, x0 + 36, y, actor.name, rgb(192, 192, 192), Effect::Plain);
        canvas.fill(x0 + 36, y + font.line_height() + 1, 122, 4, rgb(0, 0, 0));
        canvas.fill(x0 + 37, y + font.line_height() + 2, 120 * actor.health / 100, 2, actor.name_colour);
        y += 28;
    }
}

// A second panel column on wide screens: backpacks full of items.
void draw_container_panel(Canvas& canvas, int x0, int height, Font const& font, Rng& rng)
{
    canvas.fill(x0, 0, kPanelWidth, height, rgb(50, 46, 42));
    canvas.bevel(x0, 0, kPanelWidth, height, rgb(112, 106, 98), rgb(22, 20, 18));
    int y = 6;
    char const* const titles[] = { "Backpack", "Golden Backpack", "Loot Bag" };
    for (char const* title : titles) {
        draw_text(canvas, font, x0 + 8, y, title, rgb(192, 192, 192), Effect::Plain);
        y += font.line_height() + 4;
        for (int row = 0; row < 4 && y + 34 < height; ++row) {
            for (int col = 0; col < 4; ++col) {
                int const sx = x0 + 8 + col * 40;
                canvas.fill(sx, y, 34, 34, rgb(28, 26, 24));
                canvas.bevel(sx, y, 34, 34, rgb(20, 18, 16), rgb(90, 86, 80));
                if (rng.chance(75)) {
                    Rgb const item = rgb(rng.range(60, 240), rng.range(60, 240), rng.range(40, 200));
                    canvas.fill(sx + 8, y + 8, 18, 18, item);
                    canvas.fill(sx + 8, y + 8, 18, 2, shade(item, 40));
                    if (rng.chance(40)) {
                        draw_text(canvas, font, sx + 20, y + 34 - font.line_height(), std::to_string(rng.range(2, 100)),
                            rgb(240, 240, 240), Effect::Outline);
                    }
                }
            }
            y += 38;
        }
        y += 8;
    }
}

// Writes the PNG: RGB, 8 bits, a fast compression level (the images are written at every build).
void write_png(Canvas const& canvas, fs::path const& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + path.string());
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw std::runtime_error("cannot encode " + path.string());
    }
    png_init_io(png, file);
    png_set_compression_level(png, 2);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.width()),
        static_cast<png_uint_32>(canvas.height()), 8, PNG_COLOR_TYPE_RGB,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < canvas.height(); ++y) {
        png_write_row(png, canvas.row(y));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// The clean set's image: the event's message alone, on one line in the middle of a plain dark screen, white
// with a one-pixel dark outline, as a review drew it to see how the engines read a font when nothing else is
// in the way.
Outcome render_clean(Plan const& plan, Fonts const& fonts, fs::path const& out)
{
    Font const& font = fonts.get(plan.centre_font);
    Canvas canvas(plan.resolution.width, plan.resolution.height, rgb(22, 24, 28));
    Quote const quote = drawable_quote(plan.quote, { &font });
    std::string const line = event_message(plan.kind, plan.name, quote, plan.congratulate).full();
    draw_text(canvas, font, (canvas.width() - text_width(font, line)) / 2, (canvas.height() - font.line_height()) / 2,
        line, kMessageColours[plan.colour].colour, plan.centre_effect);
    write_png(canvas, out / plan.file);
    return Outcome { Case::Positive, plan.name, { line }, quote };
}

Outcome render(Plan const& plan, Fonts const& fonts, fs::path const& out)
{
    if (plan.clean) {
        return render_clean(plan, fonts, out);
    }
    Rng rng(plan.seed);
    int const width = plan.resolution.width;
    int const height = plan.resolution.height;
    Font const& centre_font = fonts.get(plan.centre_font);
    Font const& log_font = fonts.get(plan.log_font);
    Font const& ui_font = fonts.get(rng.pick(std::array { "helvR10", "luRS12", "fixed-6x13", "terminus-12" }));
    Rgb const message_colour = kMessageColours[plan.colour].colour;

    Canvas canvas(width, height, rgb(0, 0, 0));
    int const panels = width >= 1600 ? 2 : 1;
    int const panel_x = width - panels * kPanelWidth;
    int const console_height = std::min(height / 4, rng.pick(std::array { 138, 160, 188, 216 }));
    int const console_y = height - console_height;

    // The game view, scaled without smoothing into the space that the panels and the console leave.
    Scene const scene = make_scene(rng);
    double const scale = std::min(panel_x / double(scene.pixels.width()), console_y / double(scene.pixels.height()));
    int const view_w = static_cast<int>(scene.pixels.width() * scale);
    int const view_h = static_cast<int>(scene.pixels.height() * scale);
    int const view_x = (panel_x - view_w) / 2;
    int const view_y = (console_y - view_h) / 2;
    canvas.blit_scaled(scene.pixels, view_x, view_y, view_w, view_h);
    auto to_view_x = [&](int sx) { return view_x + static_cast<int>(sx * scale); };
    auto to_view_y = [&](int sy) { return view_y + static_cast<int>(sy * scale); };

    // Weather over the scene: rain as one-pixel streaks, or snow flakes.
    int const weather = rng.below(4);
    if (weather == 0) {
        for (int i = 0; i < view_w * view_h / 2500; ++i) {
            int const x = view_x + rng.below(view_w);
            int const y = view_y + rng.below(view_h);
            int const length = rng.range(6, 14);
            for (int k = 0; k < length; ++k) {
                canvas.set(x - k / 2, y + k, rgb(168, 178, 200));
            }
        }
    } else if (weather == 1) {
        for (int i = 0; i < view_w * view_h / 3000; ++i) {
            canvas.fill(view_x + rng.below(view_w), view_y + rng.below(view_h), 2, 2, rgb(245, 245, 250));
        }
    }
    // Names and health bars over the creatures at the interface's own size, and damage numbers.
    Font const& name_font = fonts.get(rng.pick(std::array { "helvB10", "luBS10", "dejavu-sans-bold-11", "helvB12" }));
    int own_name_top = view_y + view_h / 2;
    for (Actor const& actor : scene.actors) {
        int const cx = to_view_x(actor.x);
        int const top = to_view_y(actor.y);
        int const name_width = text_width(name_font, actor.name);
        if (actor.own) {
            own_name_top = top - name_font.line_height() - 6;
        }
        draw_text(canvas, name_font, cx - name_width / 2, top - name_font.line_height() - 6, actor.name,
            actor.name_colour, Effect::Outline);
        canvas.fill(cx - 14, top - 5, 28, 4, rgb(0, 0, 0));
        canvas.fill(cx - 13, top - 4, 26 * actor.health / 100, 2, actor.name_colour);
    }
    for (auto const& [sx, sy] : scene.effects) {
        std::string const figure = std::to_string(rng.range(12, 1900));
        Rgb const colour = rng.pick(std::array { rgb(230, 40, 40), rgb(250, 150, 30), rgb(244, 244, 244) });
        draw_text(canvas, name_font, to_view_x(sx), to_view_y(sy) - rng.range(10, 40), figure, colour, Effect::Outline);
    }

    // The interface around the view.
    draw_side_panel(canvas, width - kPanelWidth, height, ui_font, scene, rng);
    if (panels == 2) {
        draw_container_panel(canvas, panel_x, height, ui_font, rng);
    }
    Rgb const console_bg = rgb(38, 36, 34);
    canvas.fill(0, console_y, panel_x, console_height, console_bg);
    canvas.bevel(0, console_y, panel_x, console_height, rgb(112, 106, 98), rgb(22, 20, 18));
    int const tab_height = ui_font.line_height() + 6;
    char const* const tabs[] = { "Local Chat", "Server Log", "Loot", "World Chat", "Trade" };
    int const active_tab = rng.below(2);
    for (int t = 0; t < 5; ++t) {
        int const tx = 4 + t * 104;
        canvas.fill(tx, console_y + 2, 100, tab_height, t == active_tab ? rgb(88, 84, 78) : rgb(60, 56, 52));
        canvas.bevel(tx, console_y + 2, 100, tab_height, rgb(120, 114, 106), rgb(22, 20, 18));
        draw_text(canvas, ui_font, tx + (100 - text_width(ui_font, tabs[t])) / 2, console_y + 5, tabs[t],
            t == active_tab ? rgb(240, 240, 240) : rgb(160, 160, 160), Effect::Plain);
    }
    int const input_height = ui_font.line_height() + 6;
    canvas.fill(4, height - input_height - 3, panel_x - 8, input_height, rgb(20, 19, 18));
    canvas.bevel(4, height - input_height - 3, panel_x - 8, input_height, rgb(16, 15, 14), rgb(90, 86, 80));

    Outcome outcome;
    outcome.result = plan.planned;
    std::string const expected = plan.planned == Case::Positive ? plan.name : "";
    outcome.quote = drawable_quote(plan.quote, { &centre_font, &log_font });
    Message const event = event_message(plan.kind, plan.name, outcome.quote, plan.congratulate);

    // What stands where the event message would: the event itself, another message, or nothing.
    std::string other;
    if (plan.planned == Case::OtherMessage) {
        if (plan.other_message < 0) {
            // The other kind's event message, which the patterns of this image's kind must not take.
            Kind const shown = plan.kind == Kind::Achievement ? Kind::BestiaryUnlocked : Kind::Achievement;
            other = event_message(shown, plan.name, outcome.quote, plan.congratulate).full();
        } else {
            other = kOtherMessages[plan.other_message];
        }
    }
    bool const event_shown = plan.planned == Case::Positive || plan.planned == Case::CutOff;
    bool const in_centre = plan.placement == Placement::Centre || plan.placement == Placement::Both;
    bool const in_log = plan.placement == Placement::Log || plan.placement == Placement::Both;
    bool readable = false;
    struct Cover {
        int x = 0;
        int y = 0;
        int w = 0;
        int h = 0;
    };
    std::optional<Cover> cover;
    std::string log_line;

    // The console's lines, from the bottom up, with the event (or the other message) among them.
    int const line_height = log_font.line_height() + 1;
    int const text_bottom = height - input_height - 6;
    int const lines = (text_bottom - (console_y + tab_height + 6)) / line_height;
    int const event_row = lines <= 1 ? 0 : rng.below(std::min(lines, 4)); // rows counted from the bottom
    int hour = rng.range(0, 23);
    int minute = rng.range(0, 59);
    std::vector<std::string> stamps(static_cast<std::size_t>(lines));
    for (int row = lines - 1; row >= 0; --row) {
        char stamp[8];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d ", hour, minute);
        stamps[static_cast<std::size_t>(row)] = stamp;
        if (rng.chance(40)) {
            minute = (minute + 1) % 60;
            hour = minute == 0 ? (hour + 1) % 24 : hour;
        }
    }
    for (int row = 0; row < lines; ++row) {
        int const top = text_bottom - (row + 1) * line_height;
        std::string const& stamp = stamps[static_cast<std::size_t>(row)];
        if (row == event_row && in_log && (event_shown || !other.empty())) {
            std::string const text = stamp + (event_shown ? event.full() : other);
            draw_text(canvas, log_font, 8, top, text, message_colour, plan.log_effect);
            if (event_shown && plan.planned == Case::CutOff) {
                std::string anchor_end = stamp + (event.opening.empty() ? "" : event.opening + " ");
                for (std::size_t w = 0; w < event.words.size(); ++w) {
                    anchor_end += (w == 0 ? "" : " ") + event.words[w];
                }
                log_line = anchor_end;
                int const window_h = rng.range(70, 120);
                cover = Cover { 8 + text_width(log_font, anchor_end) + 1,
                    std::max(view_y + 20, top + line_height + rng.range(6, 20) - window_h),
                    std::max(260, text_width(log_font, " " + event.name_token) + 60), window_h };
            } else {
                readable = event_shown;
                log_line = text;
            }
        } else {
            LogLine const& line = rng.pick(kLogLines);
            draw_text(canvas, log_font, 8, top, stamp + line.text, line.colour, Effect::Plain);
        }
    }
    if (cover) {
        // A window dragged over the console hides the event's line from just after the anchor on.
        canvas.fill(cover->x, cover->y, cover->w, cover->h, rgb(58, 54, 50));
        canvas.bevel(cover->x, cover->y, cover->w, cover->h, rgb(120, 114, 106), rgb(22, 20, 18));
        canvas.fill(cover->x + 2, cover->y + 2, cover->w - 4, ui_font.line_height() + 4, rgb(78, 74, 68));
        draw_text(
            canvas, ui_font, cover->x + 8, cover->y + 4, rng.pick(kWindowTitles), rgb(192, 192, 192), Effect::Plain);
        for (int s = 0; s < (cover->w - 16) / 38; ++s) {
            canvas.fill(cover->x + 8 + s * 38, cover->y + ui_font.line_height() + 12, 34, 34, rgb(28, 26, 24));
        }
    }

    // The centred message a few lines above the middle of the view, each line centred.
    if (in_centre && (event_shown || !other.empty())) {
        int const box = std::clamp(view_w * 3 / 5, 420, 640);
        Layout layout;
        if (event_shown) {
            layout = wrap_message(event, centre_font, box, plan.planned == Case::CutOff);
        } else {
            // Another message wraps like any other: at spaces, here without a name to keep whole.
            Message plain;
            std::size_t start = 0;
            for (std::size_t space = other.find(' '); space != std::string::npos; space = other.find(' ', start)) {
                plain.words.push_back(other.substr(start, space - start));
                start = space + 1;
            }
            plain.name_token = other.substr(start);
            layout = wrap_message(plain, centre_font, box, false);
        }
        // The client puts it a few lines above the own character's name.
        int const step = centre_font.line_height() + 2;
        int const above = rng.range(1, 4) * step;
        int top = own_name_top - above - static_cast<int>(layout.lines.size()) * step;
        for (std::string const& line : layout.lines) {
            int const x = view_x + (view_w - text_width(centre_font, line)) / 2;
            if (plan.centre_effect == Effect::Plain) {
                // Plain text would vanish over snow or sand: the client lays a translucent dark band behind it,
                // as behind its floating windows.
                canvas.blend(x - 4, top - 1, text_width(centre_font, line) + 8, centre_font.line_height() + 2,
                    rgb(0, 0, 0), 150);
            }
            draw_text(canvas, centre_font, x, top, line, message_colour, plan.centre_effect);
            top += step;
            outcome.lines.push_back(line);
        }
        if (event_shown && plan.planned != Case::CutOff && layout.readable) {
            readable = true;
        }
    }
    // Now and then the status text at the bottom of the view.
    if (rng.chance(35)) {
        std::string const status = rng.pick(std::array { "You see a dragon lord hatchling.", "You are poisoned.",
            "Sorry, not possible.", "You see a stone pile.", "There is no way." });
        draw_text(canvas, centre_font, view_x + (view_w - text_width(centre_font, status)) / 2,
            view_y + view_h - centre_font.line_height() - 12, status, rgb(244, 244, 244), Effect::Outline);
    }

    if (!log_line.empty()) {
        outcome.lines.push_back(log_line);
    }
    if (plan.planned == Case::Positive && !readable) {
        // The client's wrap left the name away from the anchor on every line it stands on.
        outcome.result = Case::CutOff;
    }
    outcome.name = outcome.result == Case::Positive ? expected : "";

    write_png(canvas, out / plan.file);
    return outcome;
}

// ---------------------------------------------------------------------------------------------------------------
// The sets.
struct NameLists {
    std::vector<std::string> achievements;
    std::vector<std::string> creatures;
};

template <class Container>
std::vector<std::string> to_strings(Container const& names)
{
    return std::vector<std::string>(std::begin(names), std::end(names));
}

// Plans a set of `count` images: of every 20, 14 positives, 2 without a message, 2 with another message and 2
// cut off, spread evenly over the resolutions, fonts, effects and colours, the rest from the seed.
std::vector<Plan> plan_set(char const* prefix, int count, std::uint64_t seed, NameLists names)
{
    Rng rng(seed);
    rng.shuffle(names.achievements);
    rng.shuffle(names.creatures);
    std::vector<Case> cases;
    for (int i = 0; i < count; ++i) {
        int const slot = i % 20;
        cases.push_back(slot < 14 ? Case::Positive
                : slot < 16       ? Case::NoMessage
                : slot < 18       ? Case::OtherMessage
                                  : Case::CutOff);
    }
    rng.shuffle(cases);
    Quote const quotes[]
        = { Quote::Straight, Quote::Straight, Quote::Straight, Quote::Straight, Quote::Straight, Quote::Straight,
              Quote::Straight, Quote::Straight, Quote::Curly, Quote::Curly, Quote::Curly, Quote::Curly, Quote::Curly,
              Quote::Bare, Quote::Bare, Quote::Bare, Quote::Bare, Quote::Single, Quote::Single, Quote::CurlySingle };
    std::size_t next_achievement = 0;
    std::size_t next_creature = 0;
    std::vector<Plan> plans;
    for (int i = 0; i < count; ++i) {
        Plan plan;
        plan.seed = rng.next();
        plan.resolution = kResolutions[i % std::size(kResolutions)];
        plan.planned = cases[static_cast<std::size_t>(i)];
        int const k = rng.below(10);
        plan.kind = k < 5 ? Kind::Achievement : k < 8 ? Kind::BestiaryUnlocked : Kind::BestiaryCompleted;
        plan.other_message = rng.below(static_cast<int>(std::size(kOtherMessages)) + 2) - 1;
        if (plan.other_message >= static_cast<int>(std::size(kOtherMessages))) {
            plan.other_message = -1;
        }
        // The name fits the message shown: the other kind's message of a negative shows a name of that kind.
        bool const achievement_shown
            = (plan.kind == Kind::Achievement) != (plan.planned == Case::OtherMessage && plan.other_message < 0);
        plan.name = achievement_shown ? names.achievements[next_achievement++ % names.achievements.size()]
                                      : names.creatures[next_creature++ % names.creatures.size()];
        plan.quote = quotes[static_cast<std::size_t>(rng.below(20))];
        plan.congratulate = rng.chance(70);
        int const p = rng.below(20);
        plan.placement = p < 9 ? Placement::Centre : p < 16 ? Placement::Log : Placement::Both;
        if (plan.planned == Case::NoMessage) {
            plan.placement = Placement::None;
        } else if (plan.planned == Case::CutOff && plan.placement == Placement::Both) {
            plan.placement = rng.chance(50) ? Placement::Centre : Placement::Log;
        }
        plan.centre_font = kCentreFonts[static_cast<std::size_t>(i / 5 + i) % std::size(kCentreFonts)];
        plan.log_font = kLogFonts[static_cast<std::size_t>(i * 7 / 5) % std::size(kLogFonts)];
        plan.centre_effect = rng.chance(70) ? Effect::Outline : Effect::Shadow;
        plan.log_effect = rng.chance(70) ? Effect::Plain : Effect::Shadow;
        plan.colour = static_cast<int>(static_cast<std::size_t>(i * 3 + i / 5) % std::size(kMessageColours));
        char file[64];
        std::snprintf(file, sizeof file, "%s-%03d-%dx%d.png", prefix, i, plan.resolution.width, plan.resolution.height);
        plan.file = file;
        plans.push_back(std::move(plan));
    }
    return plans;
}

// The tests' small set, planned one image at a time so that it always covers what the tests need: positives
// in every quoting, placement and effect, at several resolutions and in several fonts, and each kind of negative.
std::vector<Plan> plan_tests()
{
    struct Row {
        Case planned;
        Kind kind;
        Placement placement;
        Quote quote;
        char const* name;
        Resolution resolution;
        char const* centre_font;
        Effect centre_effect;
        int colour;
        char const* log_font;
        Effect log_effect;
        int other_message;
    };
    Row const rows[] = {
        { Case::Positive, Kind::Achievement, Placement::Centre, Quote::Straight, "Allow Cookies?", { 1920, 1080 },
            "helvB12", Effect::Outline, 0, "helvR10", Effect::Plain, 0 },
        { Case::Positive, Kind::BestiaryUnlocked, Placement::Centre, Quote::Curly, "Dragon Lord Hatchling",
            { 1280, 720 }, "dejavu-sans-bold-11", Effect::Outline, 2, "fixed-6x13", Effect::Plain, 0 },
        { Case::Positive, Kind::Achievement, Placement::Log, Quote::Straight, "Rat-Catcher's Luck", { 1366, 768 },
            "luBS12", Effect::Outline, 0, "helvR12", Effect::Plain, 0 },
        { Case::Positive, Kind::BestiaryCompleted, Placement::Both, Quote::Bare, "Frost Giantess", { 1600, 900 },
            "terminus-bold-14", Effect::Shadow, 1, "terminus-12", Effect::Plain, 0 },
        { Case::Positive, Kind::Achievement, Placement::Centre, Quote::Single, "Hunter of 1000 Souls", { 2560, 1440 },
            "liberation-sans-bold-12", Effect::Outline, 3, "luRS12", Effect::Plain, 0 },
        { Case::Positive, Kind::BestiaryUnlocked, Placement::Log, Quote::Straight, "Rotworm", { 1920, 1080 }, "helvB10",
            Effect::Outline, 2, "dejavu-sans-11", Effect::Shadow, 0 },
        { Case::Positive, Kind::Achievement, Placement::Centre, Quote::Curly, "Bane of the Deep", { 1366, 768 },
            "helvB10-100dpi", Effect::Shadow, 4, "helvB10", Effect::Plain, 0 },
        { Case::Positive, Kind::Achievement, Placement::Both, Quote::Straight, "What a Catch!", { 1280, 720 }, "luBS10",
            Effect::Outline, 1, "fixed-7x13B", Effect::Plain, 0 },
        { Case::Positive, Kind::BestiaryCompleted, Placement::Centre, Quote::CurlySingle, "Lady Blackthorn's Hound",
            { 1600, 900 }, "dejavu-sans-bold-10", Effect::Outline, 0, "luBS10", Effect::Plain, 0 },
        { Case::NoMessage, Kind::Achievement, Placement::None, Quote::Straight, "Ember Warden", { 1920, 1080 },
            "helvB12", Effect::Outline, 0, "helvR10", Effect::Plain, 0 },
        { Case::OtherMessage, Kind::BestiaryUnlocked, Placement::Centre, Quote::Straight, "Giant Spider", { 1280, 720 },
            "helvB12", Effect::Outline, 0, "helvR12", Effect::Plain, 0 },
        { Case::OtherMessage, Kind::Achievement, Placement::Both, Quote::Straight, "Sea Serpent", { 1366, 768 },
            "luBS12", Effect::Outline, 2, "terminus-12", Effect::Plain, -1 },
        { Case::OtherMessage, Kind::Achievement, Placement::Centre, Quote::Straight, "Ghoul", { 2560, 1440 },
            "dejavu-sans-bold-11", Effect::Outline, 0, "fixed-6x13", Effect::Plain, 5 },
        { Case::CutOff, Kind::Achievement, Placement::Centre, Quote::Straight, "Keeper of the Seven Keys",
            { 1920, 1080 }, "helvB12", Effect::Outline, 0, "helvR10", Effect::Plain, 0 },
        { Case::CutOff, Kind::BestiaryUnlocked, Placement::Log, Quote::Straight, "Crypt Shambler", { 1600, 900 },
            "luBS12", Effect::Outline, 0, "helvR12", Effect::Plain, 0 },
    };
    std::vector<Plan> plans;
    Rng rng(0x7e575e7);
    int index = 0;
    for (Row const& row : rows) {
        Plan plan;
        plan.planned = row.planned;
        plan.kind = row.kind;
        plan.placement = row.placement;
        plan.quote = row.quote;
        plan.congratulate = index % 3 != 2;
        plan.name = row.name;
        plan.resolution = row.resolution;
        plan.centre_font = row.centre_font;
        plan.centre_effect = row.centre_effect;
        plan.colour = row.colour;
        plan.log_font = row.log_font;
        plan.log_effect = row.log_effect;
        plan.other_message = row.other_message;
        plan.seed = rng.next();
        char file[64];
        std::snprintf(file, sizeof file, "test-%02d-%dx%d.png", index++, row.resolution.width, row.resolution.height);
        plan.file = file;
        plans.push_back(std::move(plan));
    }
    return plans;
}

// ---------------------------------------------------------------------------------------------------------------
// The font zoo (font_zoo.hpp): the same screenshots with the event's message, and the console it stands in,
// drawn in the zoo's fonts. Each family gets an even share of a set's images, each of its images one of its
// members at random, and the effects and spacings take turns within a family so that every family is seen
// with each of them.
struct ZooSet {
    std::vector<Plan> plans;
    std::map<std::string, FontSpec> fonts; // by key: the zoo fonts that the plans name
};

FontSpec zoo_font(herald::font_zoo::Family const& family, herald::font_zoo::Member const& member, Spacing spacing)
{
    return FontSpec { member.id, family.name, member.path, member.size,
        member.render == herald::font_zoo::Render::Smooth, spacing };
}

NameLists joined(std::vector<std::string> const& achievements, std::vector<std::string> const& creatures,
    NameLists older)
{
    older.achievements.insert(older.achievements.end(), achievements.begin(), achievements.end());
    older.creatures.insert(older.creatures.end(), creatures.begin(), creatures.end());
    return older;
}

ZooSet plan_zoo(char const* prefix, int count, std::uint64_t seed, NameLists const& names, bool held_out)
{
    ZooSet set;
    set.plans = plan_set(prefix, count, seed, names);
    std::vector<herald::font_zoo::Family> families;
    for (herald::font_zoo::Family& family : herald::font_zoo::families()) {
        if (family.held_out == held_out) {
            families.push_back(std::move(family));
        }
    }
    Rng rng(seed ^ 0x200f0e7ull);
    std::vector<int> turns(families.size(), 0);
    Effect const effects[] = { Effect::Outline, Effect::Outline4, Effect::Shadow, Effect::Plain };
    for (std::size_t i = 0; i < set.plans.size(); ++i) {
        Plan& plan = set.plans[i];
        std::size_t const f = i % families.size();
        herald::font_zoo::Family const& family = families[f];
        int const turn = turns[f]++;
        herald::font_zoo::Member const& member = rng.pick(family.members);
        FontSpec const font = zoo_font(family, member, turn / 4 % 2 == 0 ? Spacing::Own : Spacing::Extra);
        set.fonts.emplace(font.key(), font);
        // The client draws the console and its messages in one font.
        plan.centre_font = font.key();
        plan.log_font = font.key();
        plan.centre_effect = effects[turn % 4];
        plan.log_effect = effects[turn % 4];
    }
    return set;
}

// The clean set: each of `names` once in each of the review's four fonts, white with a one-pixel outline, the
// glyphs at least one column apart, at 1280x720.
std::vector<Plan> plan_clean(std::uint64_t seed, NameLists const& names)
{
    Rng rng(seed);
    Quote const quotes[] = { Quote::Straight, Quote::Straight, Quote::Straight, Quote::Curly, Quote::Bare,
        Quote::Single };
    std::vector<Plan> plans;
    for (char const* font : { "fixed-6x13", "fixed-7x13B", "helvB12", "terminus-bold-14" }) {
        for (bool achievement : { true, false }) {
            for (std::string const& name : achievement ? names.achievements : names.creatures) {
                Plan plan;
                plan.clean = true;
                plan.resolution = Resolution { 1280, 720 };
                plan.kind = achievement ? Kind::Achievement
                    : rng.chance(60)    ? Kind::BestiaryUnlocked
                                        : Kind::BestiaryCompleted;
                plan.name = name;
                plan.quote = rng.pick(quotes);
                plan.congratulate = rng.chance(70);
                plan.centre_font = font;
                plan.log_font = font;
                plan.centre_effect = Effect::Outline;
                plan.colour = 0;
                plan.seed = rng.next();
                char file[96];
                std::snprintf(file, sizeof file, "clean-%s-%03zu.png", font, plans.size());
                plan.file = file;
                plans.push_back(std::move(plan));
            }
        }
    }
    return plans;
}

// Renders a set's images on a few threads and writes its manifest in plan order.
void write_set(std::vector<Plan> const& plans, char const* set, Fonts const& fonts, fs::path const& out)
{
    fs::create_directories(out);
    std::vector<Outcome> outcomes(plans.size());
    std::atomic<std::size_t> next { 0 };
    std::string failure;
    std::mutex failure_lock;
    auto work = [&] {
        for (std::size_t i = next++; i < plans.size(); i = next++) {
            try {
                outcomes[i] = render(plans[i], fonts, out);
            } catch (std::exception const& e) {
                std::lock_guard lock(failure_lock);
                failure = e.what();
            }
        }
    };
    unsigned const threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back(work);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
    std::ofstream manifest(out / "manifest.tsv");
    manifest << "# file\tkind\tname\tset\tcase\tresolution\tplacement\tfont\teffect\tcolour\tlog_font\tquote\tlines"
                "\tfamily\tspacing\trender\n";
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        Plan const& plan = plans[i];
        Outcome const& outcome = outcomes[i];
        bool const log_styled = plan.placement == Placement::Log;
        Font const& message_font = fonts.get(log_styled ? plan.log_font : plan.centre_font);
        manifest << plan.file << '\t' << kind_wire_name(plan.kind) << '\t' << outcome.name << '\t' << set << '\t'
                 << case_name(outcome.result) << '\t' << plan.resolution.width << 'x' << plan.resolution.height << '\t'
                 << placement_name(plan.placement) << '\t' << message_font.id() << '\t'
                 << effect_name(log_styled ? plan.log_effect : plan.centre_effect) << '\t'
                 << kMessageColours[plan.colour].name << '\t' << fonts.get(plan.log_font).id() << '\t' << quote_name(outcome.quote)
                 << '\t';
        for (std::size_t l = 0; l < outcome.lines.size(); ++l) {
            manifest << (l == 0 ? "" : " | ") << outcome.lines[l];
        }
        manifest << '\t' << message_font.family() << '\t' << spacing_name(message_font.spacing()) << '\t'
                 << message_font.render() << '\n';
        ++counts[case_name(outcome.result)];
    }
    if (!manifest.good()) {
        throw std::runtime_error("cannot write the manifest in " + out.string());
    }
    std::printf("%s: %zu images:", set, plans.size());
    for (auto const& [name, count] : counts) {
        std::printf(" %d %s", count, name.c_str());
    }
    std::printf("\n");
}

// The held-out set is only honest while none of its names is seen in the tuning set, as an answer or as a
// creature's name in the scene; the tests' set uses tuning names only.
void check_names(NameLists const& tuning, NameLists const& held_out, std::vector<Plan> const& tests)
{
    std::vector<std::string> seen = tuning.achievements;
    seen.insert(seen.end(), tuning.creatures.begin(), tuning.creatures.end());
    for (CreatureLook const& look : kCreatureLooks) {
        seen.emplace_back(look.name);
    }
    for (auto const* list : { &held_out.achievements, &held_out.creatures }) {
        for (std::string const& name : *list) {
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
                throw std::runtime_error("the held-out name \"" + name + "\" is seen in the tuning set");
            }
        }
    }
    for (Plan const& plan : tests) {
        if (std::find(seen.begin(), seen.end(), plan.name) == seen.end()) {
            throw std::runtime_error("the tests' name \"" + plan.name + "\" is not a tuning name");
        }
    }
}

} // namespace

// A specimen sheet per zoo family, for a person to check that every member draws readable text: each member's
// id and a sample line in white with an outline, in the fonts' own spacing, on a mid-grey scene.
void write_specimens(fs::path const& out)
{
    fs::create_directories(out);
    FreeType freetype;
    std::string const sample = "You earned the achievement \"Brimstone Tattler\": rn m rm cl d li h vv w, 1v1 10k "
                               "B1 Room 101b, Slayer III, Ill Omen, lion, let, NMHWVY?!";
    for (herald::font_zoo::Family const& family : herald::font_zoo::families()) {
        std::vector<Font> fonts;
        for (herald::font_zoo::Member const& member : family.members) {
            fonts.emplace_back(freetype.get(), zoo_font(family, member, Spacing::Own));
        }
        int height = 8;
        for (Font const& font : fonts) {
            height += font.line_height() + 4;
        }
        Canvas canvas(1400, height, rgb(96, 100, 92));
        int top = 4;
        for (Font const& font : fonts) {
            draw_text(canvas, font, 8, top, font.id(), rgb(250, 220, 120), Effect::Plain);
            draw_text(canvas, font, 300, top, sample, rgb(244, 244, 244), Effect::Outline);
            top += font.line_height() + 4;
        }
        write_png(canvas, out / (std::string(family.name) + ".png"));
    }
}

// The clean set's names: the zoo's tuning names first, then the older tuning names in an order from the seed,
// `count` of each kind.
NameLists clean_names(NameLists older, std::size_t count, std::uint64_t seed)
{
    Rng rng(seed);
    rng.shuffle(older.achievements);
    rng.shuffle(older.creatures);
    NameLists names { herald::font_zoo::kTuningAchievements, herald::font_zoo::kTuningCreatures };
    for (auto [list, more] : { std::pair { &names.achievements, &older.achievements },
             std::pair { &names.creatures, &older.creatures } }) {
        for (std::string const& name : *more) {
            if (list->size() < count && std::find(list->begin(), list->end(), name) == list->end()) {
                list->push_back(name);
            }
        }
        list->resize(std::min(list->size(), count));
    }
    return names;
}

// Writes the sets named after the folder: tuning, heldout, fresh and tests (the default), and the zoo's sets
// zoo-tuning, zoo-heldout and zoo-clean, which only the benchmark reads.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
            "usage: %s OUTPUT_FOLDER [tuning|heldout|fresh|tests|zoo-tuning|zoo-heldout|zoo-clean]...\n", argv[0]);
        return 2;
    }
    fs::path const out = argv[1];
    std::vector<std::string> sets(argv + 2, argv + argc);
    if (sets.empty()) {
        sets = { "tuning", "heldout", "fresh", "tests" };
    }
    auto wanted = [&](char const* set) { return std::find(sets.begin(), sets.end(), set) != sets.end(); };
    try {
        NameLists const tuning { to_strings(kTuningAchievements), to_strings(kTuningCreatures) };
        NameLists const held_out { to_strings(kHeldOutAchievements), to_strings(kHeldOutCreatures) };
        std::vector<Plan> const tests = plan_tests();
        check_names(tuning, held_out, tests);
        // The zoo's names: its own lists beside the older ones, split the same way.
        NameLists const zoo_tuning
            = joined(herald::font_zoo::kTuningAchievements, herald::font_zoo::kTuningCreatures, tuning);
        NameLists const zoo_held_out
            = joined(herald::font_zoo::kHeldOutAchievements, herald::font_zoo::kHeldOutCreatures, held_out);
        check_names(zoo_tuning, zoo_held_out, {});
        std::vector<FontSpec> faces = kFonts;
        std::optional<ZooSet> zoo_tuning_set;
        std::optional<ZooSet> zoo_held_out_set;
        if (wanted("zoo-tuning")) {
            zoo_tuning_set = plan_zoo("zoo-tuning", 700, 16010, zoo_tuning, false);
        }
        if (wanted("zoo-heldout")) {
            zoo_held_out_set = plan_zoo("zoo-heldout", 700, 16020, zoo_held_out, true);
        }
        for (auto const* zoo : { &zoo_tuning_set, &zoo_held_out_set }) {
            if (*zoo) {
                for (auto const& [key, face] : (*zoo)->fonts) {
                    faces.push_back(face);
                }
            }
        }
        Fonts const fonts(faces);
        if (wanted("tuning")) {
            write_set(plan_set("tuning", 400, 20261216, tuning), "tuning", fonts, out / "tuning");
        }
        if (wanted("heldout")) {
            write_set(plan_set("heldout", 80, 77031, held_out), "heldout", fonts, out / "heldout");
        }
        if (wanted("fresh")) {
            write_set(plan_set("fresh", 200, 55160117, held_out), "fresh", fonts, out / "fresh");
        }
        if (wanted("tests")) {
            write_set(tests, "tests", fonts, out / "tests");
        }
        if (zoo_tuning_set) {
            write_set(zoo_tuning_set->plans, "zoo-tuning", fonts, out / "zoo-tuning");
        }
        if (zoo_held_out_set) {
            write_set(zoo_held_out_set->plans, "zoo-heldout", fonts, out / "zoo-heldout");
        }
        if (wanted("zoo-specimens")) {
            write_specimens(out / "zoo-specimens");
        }
        if (wanted("zoo-clean")) {
            write_set(plan_clean(16030, clean_names(tuning, 100, 16031)), "zoo-clean", fonts, out / "zoo-clean");
        }
    } catch (std::exception const& e) {
        std::fprintf(stderr, "make_game_screenshots: %s\n", e.what());
        return 1;
    }
    return 0;
}
