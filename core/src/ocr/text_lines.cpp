#include "ocr/text_lines.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>

namespace herald::core::text_lines {

namespace {

// A glyph pixel is at least this bright in its brightest channel: the client's message colours (white, yellow,
// green, light green, orange) all are, and using the brightest channel keeps pure green as bright as white.
constexpr int kBright = 150;
// Neighbouring bright pixels belong to one glyph when no channel differs by more than this. The client paints
// a glyph in one flat colour, so its pixels are equal; the scene's light pixels are speckled and change colour.
constexpr int kJoin = 40;
// An outline or shadow pixel, or the console's background: no channel above this.
constexpr int kDark = 72;
// The scene's dim ground (stone, walls, water) behind text drawn without an outline is dark beside the text: no
// channel above this, and the text's dimmest pixel at least kDimContrast brighter, which the scene's own light
// specks seldom are beside the ground around them.
constexpr int kDim = 100;
constexpr int kDimContrast = 60;
// The client's translucent band over a light scene (snow, sand) leaves a ground a little above kDim; text stands
// far brighter on it than the scene's specks stand on snow.
constexpr int kBandOverLight = 115;
constexpr int kBandContrast = 120;
// Glyphs of the client's fonts are 4 to 16 pixels tall (letters without ascenders or descenders count from the
// x-height, which is 4 rows in the smallest fixed fonts, 5x7 and 6x9); smaller marks (dots, quotes, commas, full
// stops) join a line only once its letters have made it.
constexpr int kSeedMinHeight = 4;
constexpr int kSeedMaxHeight = 24;
// Letters of some fonts touch their neighbours and make wider pieces; wider ones are the scene or bars.
constexpr int kSeedMaxWidthPerHeight = 4;
// At least this share of what surrounds a letter is dark: all of it for an outline or the console, about half
// for a drop shadow, which darkens only the right and lower sides. The scene's light patches have none.
constexpr int kSeedDarkPercent = 30;
// A piece whose brightness varies by more than this is smoothed text, not the client's flat glyphs.
constexpr int kFlatSpread = 8;
// In smoothed text, a pixel less than a quarter of the way from the background to the text is background.
constexpr int kFaintInk = 64;
// Letters of one line overlap in height by at least half of the shorter one, and stand closer than this share of
// the taller one (in percent): a word space of the client's fonts is a third to a half of the letter height.
constexpr int kOverlapPercent = 50;
constexpr int kGapPercent = 100;
// Fragments of one line stand no farther apart than this share of the taller one (in percent): room for a short
// word whose letters the scene hid (white over snow, a creature's name over the message).
constexpr int kLineGapPercent = 300;
// Mean colours of the letters of one line differ by no more than this in any channel.
constexpr int kLineColour = 40;
// A line's marks stand within the rows of its letters or touch them: dots and quotes no higher than the capitals,
// commas no lower than the descenders' reach below the full stop. Specks of snow or sparks above and below a line
// have its colour too; joined to it, they make its page taller and read as marks.
constexpr int kMarkSlack = 2;
// A line of text is no taller than two of its tallest letters, with its marks above and below. Fragments that
// overlap in height one after the other can make a staircase as tall as the screen out of snow or noise, which
// only costs the recognisers time.
constexpr int kMaxLineHeight = 2 * kSeedMaxHeight;

// Word gaps are at least this wide in every font of the client.
constexpr int kMinWordGap = 3;
// The client's messages have about this many letters per word, spaces left out: the anchors' words and the
// names' are of English length.
constexpr double kLettersPerWord = 5.5;
// How much a cut with many gaps just below it counts against it, beside the words it makes.
constexpr double kCrowdedCutWeight = 0.5;
// A cut at a hole among the gaps' widths makes at least a third of the words that the letters lead one to
// expect; one wide gap alone, to a mark far off, is no word gap of the line's.
constexpr double kHoleWordShare = 3.0;

struct Piece {
    Box box { 1 << 30, 1 << 30, -1, -1 };
    long pixels = 0;
    std::array<long, 3> colour_sum {};
    long value_sum = 0;
    int value_min = 255;
    int value_max = 0;
    long border = 0;
    long dark_border = 0;
    long border_value_sum = 0;
    int line = -1;

    std::array<int, 3> colour() const
    {
        return { static_cast<int>(colour_sum[0] / pixels), static_cast<int>(colour_sum[1] / pixels),
            static_cast<int>(colour_sum[2] / pixels) };
    }
};

// Union-find over indices, with path halving; the smaller index becomes the root so that roots stay stable.
class DisjointSets {
public:
    explicit DisjointSets(std::size_t size)
        : m_parent(size)
    {
        std::iota(m_parent.begin(), m_parent.end(), 0);
    }
    int find(int x)
    {
        while (m_parent[static_cast<std::size_t>(x)] != x) {
            int& parent = m_parent[static_cast<std::size_t>(x)];
            parent = m_parent[static_cast<std::size_t>(parent)];
            x = parent;
        }
        return x;
    }
    void join(int a, int b)
    {
        a = find(a);
        b = find(b);
        if (a != b) {
            m_parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
        }
    }

    // The number of each index's set, the sets counted in the order of their first index; `count` gets how
    // many there are.
    std::vector<int> numbered(std::size_t& count)
    {
        std::vector<int> number_of_root(m_parent.size(), -1);
        std::vector<int> numbers(m_parent.size());
        count = 0;
        for (std::size_t i = 0; i < m_parent.size(); ++i) {
            int& number = number_of_root[static_cast<std::size_t>(find(static_cast<int>(i)))];
            if (number < 0) {
                number = static_cast<int>(count++);
            }
            numbers[i] = number;
        }
        return numbers;
    }

private:
    std::vector<int> m_parent;
};

// Boxes filed under the cells of a coarse grid that they cover, so that the boxes near a place are found without
// looking at all the others. The line finder compares each piece only with its neighbours: in a screenshot of
// noise or snow there are a million pieces, and comparing every one with every piece in the columns beside it
// took minutes. Boxes may reach beyond the grid; they are filed under its edge cells.
class BoxGrid {
public:
    static constexpr int kCell = 32;

    BoxGrid(int width, int height, std::vector<Box> const& boxes)
        : m_columns(std::max(1, (width + kCell - 1) / kCell))
        , m_rows(std::max(1, (height + kCell - 1) / kCell))
        , m_start(static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows) + 1, 0)
        , m_seen(boxes.size(), -1)
    {
        // Counted first and filled after, so that the cells are one array and each cell lists its boxes in the
        // order they were given.
        for (Box const& box : boxes) {
            for_cells(box, [&](std::size_t cell) { ++m_start[cell + 1]; });
        }
        std::partial_sum(m_start.begin(), m_start.end(), m_start.begin());
        m_ids.resize(m_start.back());
        std::vector<std::size_t> filled(m_start.begin(), m_start.end() - 1);
        for (std::size_t id = 0; id < boxes.size(); ++id) {
            for_cells(boxes[id], [&](std::size_t cell) { m_ids[filled[cell]++] = static_cast<int>(id); });
        }
    }

    // Calls `visit` once with each box filed under a cell that the area (columns left..right and rows top..bottom,
    // all included) meets: every box that meets the area, and some near it.
    template <class Visit>
    void near(int left, int top, int right, int bottom, Visit&& visit)
    {
        ++m_query;
        for_cells(Box { left, top, right + 1, bottom + 1 }, [&](std::size_t cell) {
            for (std::size_t k = m_start[cell]; k < m_start[cell + 1]; ++k) {
                int const id = m_ids[k];
                if (m_seen[static_cast<std::size_t>(id)] != m_query) {
                    m_seen[static_cast<std::size_t>(id)] = m_query;
                    visit(id);
                }
            }
        });
    }

    // The boxes filed under the cell of one pixel, in the order they were given.
    template <class Visit>
    void at(int x, int y, Visit&& visit) const
    {
        std::size_t const cell = cell_of(column(x), row(y));
        for (std::size_t k = m_start[cell]; k < m_start[cell + 1]; ++k) {
            if (!visit(m_ids[k])) {
                return;
            }
        }
    }

private:
    int column(int x) const { return std::clamp(x / kCell, 0, m_columns - 1); }
    int row(int y) const { return std::clamp(y / kCell, 0, m_rows - 1); }
    std::size_t cell_of(int c, int r) const
    {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(m_columns) + static_cast<std::size_t>(c);
    }

    template <class Each>
    void for_cells(Box const& box, Each&& each) const
    {
        if (box.right <= box.left || box.bottom <= box.top) {
            return;
        }
        int const c0 = column(std::max(box.left, 0));
        int const c1 = column(std::max(box.right - 1, 0));
        int const r0 = row(std::max(box.top, 0));
        int const r1 = row(std::max(box.bottom - 1, 0));
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                each(cell_of(c, r));
            }
        }
    }

    int m_columns;
    int m_rows;
    std::vector<std::size_t> m_start; // where each cell's boxes begin in m_ids; one more for the end
    std::vector<int> m_ids;
    std::vector<int> m_seen; // the query that last visited each box, so that a query visits a box once
    int m_query = 0;
};

bool close_colours(std::array<int, 3> const& a, std::array<int, 3> const& b, int limit)
{
    for (std::size_t c = 0; c < 3; ++c) {
        if (std::abs(a[c] - b[c]) > limit) {
            return false;
        }
    }
    return true;
}

Box united(Box const& a, Box const& b)
{
    return Box { std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
        std::max(a.bottom, b.bottom) };
}

int vertical_overlap(Box const& a, Box const& b) { return std::min(a.bottom, b.bottom) - std::max(a.top, b.top); }

// The image's bright pixels grouped into pieces of one flat colour, 8-connected. `labels` gets each pixel's
// piece index, or -1 for a pixel that is not bright.
std::vector<Piece> find_pieces(RgbView const& image, std::vector<int>& labels, std::vector<std::uint8_t>& value)
{
    int const width = image.width;
    int const height = image.height;
    std::size_t const count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Both are written in full by the first pass, so neither is filled beforehand.
    value.resize(count);
    labels.resize(count);
    auto pixel = [&](int x, int y) { return image.pixels + static_cast<std::size_t>(y) * image.stride + 3 * x; };
    auto index = [&](int x, int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x; };
    auto same_glyph = [&](std::uint8_t const* a, std::uint8_t const* b) {
        return std::abs(a[0] - b[0]) <= kJoin && std::abs(a[1] - b[1]) <= kJoin && std::abs(a[2] - b[2]) <= kJoin;
    };

    // The runs of bright pixels of each row, so that the later passes skip the dark rest of the screenshot.
    struct Run {
        int y;
        int left;
        int right; // one past the last
    };
    std::vector<Run> runs;

    // First pass: each pixel's brightness, and provisional labels of the bright ones joined through the already
    // visited neighbours (left, and the three above).
    std::vector<std::pair<int, int>> joins;
    int next = 0;
    for (int y = 0; y < height; ++y) {
        std::uint8_t const* row = pixel(0, y);
        std::uint8_t* row_value = value.data() + index(0, y);
        int* row_labels = labels.data() + index(0, y);
        int const* above = y > 0 ? labels.data() + index(0, y - 1) : nullptr;
        std::uint8_t const* row_above = y > 0 ? pixel(0, y - 1) : nullptr;
        int run_start = -1;
        for (int x = 0; x < width; ++x) {
            std::uint8_t const* here = row + 3 * x;
            std::uint8_t const v = std::max({ here[0], here[1], here[2] });
            row_value[x] = v;
            if (v < kBright) {
                row_labels[x] = -1;
                if (run_start >= 0) {
                    runs.push_back(Run { y, run_start, x });
                    run_start = -1;
                }
                continue;
            }
            if (run_start < 0) {
                run_start = x;
            }
            int label = -1;
            auto consider = [&](int other, std::uint8_t const* neighbour) {
                if (other < 0 || !same_glyph(here, neighbour)) {
                    return;
                }
                if (label < 0) {
                    label = other;
                } else if (other != label) {
                    joins.emplace_back(label, other);
                }
            };
            if (x > 0) {
                consider(row_labels[x - 1], here - 3);
            }
            if (above) {
                if (x > 0) {
                    consider(above[x - 1], row_above + 3 * (x - 1));
                }
                consider(above[x], row_above + 3 * x);
                if (x + 1 < width) {
                    consider(above[x + 1], row_above + 3 * (x + 1));
                }
            }
            row_labels[x] = label >= 0 ? label : next++;
        }
        if (run_start >= 0) {
            runs.push_back(Run { y, run_start, width });
        }
    }
    DisjointSets sets(static_cast<std::size_t>(next));
    for (auto const& [a, b] : joins) {
        sets.join(a, b);
    }
    // Each provisional label's set is one piece.
    std::size_t piece_count = 0;
    std::vector<int> const provisional = sets.numbered(piece_count);
    std::vector<Piece> pieces(piece_count);

    // Second pass: final labels, and each piece's box and colour.
    for (Run const& run : runs) {
        int const y = run.y;
        for (int x = run.left; x < run.right; ++x) {
            std::size_t const i = index(x, y);
            int const label = provisional[static_cast<std::size_t>(labels[i])];
            labels[i] = label;
            Piece& piece = pieces[static_cast<std::size_t>(label)];
            piece.box.left = std::min(piece.box.left, x);
            piece.box.top = std::min(piece.box.top, y);
            piece.box.right = std::max(piece.box.right, x + 1);
            piece.box.bottom = std::max(piece.box.bottom, y + 1);
            ++piece.pixels;
            piece.value_sum += value[i];
            piece.value_min = std::min<int>(piece.value_min, value[i]);
            piece.value_max = std::max<int>(piece.value_max, value[i]);
            std::uint8_t const* here = pixel(x, y);
            for (std::size_t c = 0; c < 3; ++c) {
                piece.colour_sum[c] += here[c];
            }
        }
    }
    // What surrounds each piece: the 8 neighbours of its pixels that are not its own. Labels are final here, so
    // a neighbour's label can be compared directly.
    for (Run const& run : runs) {
        int const y = run.y;
        for (int x = run.left; x < run.right; ++x) {
            int const label = labels[index(x, y)];
            Piece& piece = pieces[static_cast<std::size_t>(label)];
            if (piece.box.height() > kSeedMaxHeight) {
                continue;
            }
            for (int dy = -1; dy <= 1; ++dy) {
                int const ny = y + dy;
                if (ny < 0 || ny >= height) {
                    continue;
                }
                for (int dx = -1; dx <= 1; ++dx) {
                    int const nx = x + dx;
                    if ((dx == 0 && dy == 0) || nx < 0 || nx >= width) {
                        continue;
                    }
                    std::size_t const n = index(nx, ny);
                    if (labels[n] == label) {
                        continue;
                    }
                    ++piece.border;
                    piece.border_value_sum += value[n];
                    int const contrast = piece.value_min - value[n];
                    if (value[n] <= kDark || (value[n] <= kDim && contrast >= kDimContrast)
                        || (value[n] <= kBandOverLight && contrast >= kBandContrast)) {
                        ++piece.dark_border;
                    }
                }
            }
        }
    }
    return pieces;
}

bool is_letter(Piece const& piece)
{
    int const h = piece.box.height();
    int const w = piece.box.width();
    if (h < kSeedMinHeight || h > kSeedMaxHeight || w > kSeedMaxWidthPerHeight * h || piece.border == 0) {
        return false;
    }
    return piece.dark_border * 100 >= kSeedDarkPercent * piece.border;
}

} // namespace

std::vector<TextLine> find_text_lines(RgbView image, int min_letters)
{
    min_letters = std::max(1, min_letters);
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) {
        return {};
    }
    std::vector<int> labels;
    std::vector<std::uint8_t> value;
    std::vector<Piece> pieces = find_pieces(image, labels, value);

    std::vector<bool> letter(pieces.size(), false);
    std::vector<Box> small(pieces.size(), Box { 0, 0, 0, 0 }); // the boxes of the pieces that can be glyphs
    int letter_count = 0;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        Box const& box = pieces[p].box;
        letter[p] = is_letter(pieces[p]);
        letter_count += letter[p] ? 1 : 0;
        if (box.height() <= kSeedMaxHeight && box.width() <= kSeedMaxWidthPerHeight * kSeedMaxHeight) {
            small[p] = box;
        }
    }
    // No line has more letters than the whole screenshot: noise, snow and dark scenes end here.
    if (letter_count < min_letters) {
        return {};
    }
    int const max_gap = kSeedMaxHeight * kGapPercent / 100;
    auto beside = [](Box const& mark, Box const& of) {
        // A quote, comma or full stop shares some rows with the letter; the dot of an "i" stands just above it.
        int const overlap = vertical_overlap(mark, of);
        bool const above = std::min(mark.right, of.right) > std::max(mark.left, of.left) && mark.bottom <= of.top
            && of.top - mark.bottom <= 2;
        return mark.height() <= of.height() && (overlap >= 1 || above);
    };
    // Whether two pieces, `pa` the one further left (either of two that start in one column), join on one row.
    auto joins_row = [&](std::size_t pa, std::size_t pb) {
        Piece const& a = pieces[pa];
        Piece const& b = pieces[pb];
        if (b.box.left > a.box.right + max_gap || (!letter[pa] && !letter[pb])) {
            return false;
        }
        int const taller = std::max(a.box.height(), b.box.height());
        bool near = b.box.left - a.box.right <= taller * kGapPercent / 100;
        if (letter[pa] && letter[pb]) {
            int const shorter = std::min(a.box.height(), b.box.height());
            near = near && vertical_overlap(a.box, b.box) * 100 >= kOverlapPercent * shorter;
        } else {
            near = near && (letter[pa] ? beside(b.box, a.box) : beside(a.box, b.box));
        }
        return near && close_colours(a.colour(), b.colour(), kLineColour);
    };
    // A join needs a letter, and its neighbours stand within a gap of it on the rows it spans or just above it
    // (the dot of an "i"), so each letter is compared only with the pieces in that area. A mark that joins no
    // letter stays out of every line here.
    std::vector<std::pair<int, int>> row_joins;
    std::vector<bool> joined_mark(pieces.size(), false);
    {
        BoxGrid grid(image.width, image.height, small);
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            if (!letter[p]) {
                continue;
            }
            Box const& box = small[p];
            grid.near(box.left - max_gap - 1, box.top - 3, box.right + max_gap, box.bottom, [&](int other) {
                std::size_t const q = static_cast<std::size_t>(other);
                if (q == p) {
                    return;
                }
                if (pieces[p].box.left <= pieces[q].box.left ? joins_row(p, q) : joins_row(q, p)) {
                    row_joins.emplace_back(static_cast<int>(p), other);
                    joined_mark[q] = joined_mark[q] || !letter[q];
                }
            });
        }
    }
    // Letters and the marks beside them (dots, quotes, commas, full stops), left to right, joined into fragments
    // of lines. A mark only bridges letters: two marks are never joined.
    std::vector<int> candidates;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        if (letter[p] || joined_mark[p]) {
            candidates.push_back(static_cast<int>(p));
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
        return pieces[static_cast<std::size_t>(a)].box.left < pieces[static_cast<std::size_t>(b)].box.left;
    });
    std::vector<int> candidate_of(pieces.size(), -1);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        candidate_of[static_cast<std::size_t>(candidates[i])] = static_cast<int>(i);
    }
    DisjointSets rows(candidates.size());
    for (auto const& [p, q] : row_joins) {
        rows.join(candidate_of[static_cast<std::size_t>(p)], candidate_of[static_cast<std::size_t>(q)]);
    }

    struct Line {
        Box box { 1 << 30, 1 << 30, -1, -1 };
        std::array<long, 3> colour_sum {};
        long pixels = 0;
        int letters = 0;

        std::array<int, 3> colour() const
        {
            return { static_cast<int>(colour_sum[0] / pixels), static_cast<int>(colour_sum[1] / pixels),
                static_cast<int>(colour_sum[2] / pixels) };
        }
        void add(Box const& more, std::array<long, 3> const& more_colour, long more_pixels, int more_letters)
        {
            box = united(box, more);
            for (std::size_t c = 0; c < 3; ++c) {
                colour_sum[c] += more_colour[c];
            }
            pixels += more_pixels;
            letters += more_letters;
        }
    };
    // Pieces of one set make a fragment of a line: a run of words whose spaces are ordinary.
    std::size_t fragment_count = 0;
    std::vector<int> const fragment_of = rows.numbered(fragment_count);
    std::vector<Line> fragments(fragment_count);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::size_t const p = static_cast<std::size_t>(candidates[i]);
        fragments[static_cast<std::size_t>(fragment_of[i])].add(
            pieces[p].box, pieces[p].colour_sum, pieces[p].pixels, letter[p] ? 1 : 0);
    }
    // Fragments on one row in one colour, with no more than a short word's room between them, are one line: a
    // quote made of two ticks, a wider space of a fixed-width font, or a word lost to the scene can stand between
    // the words of one message.
    std::vector<int> by_left;
    for (std::size_t f = 0; f < fragments.size(); ++f) {
        if (fragments[f].letters > 0) {
            by_left.push_back(static_cast<int>(f));
        }
    }
    std::sort(by_left.begin(), by_left.end(), [&](int a, int b) {
        return fragments[static_cast<std::size_t>(a)].box.left < fragments[static_cast<std::size_t>(b)].box.left;
    });
    DisjointSets joined(fragments.size());
    // Fragments that join share rows and stand within two gaps of each other, so each is compared only with those
    // to its right in that area.
    std::vector<Box> fragment_boxes;
    fragment_boxes.reserve(by_left.size());
    std::vector<int> place(fragments.size(), -1); // each fragment's place in by_left
    for (std::size_t i = 0; i < by_left.size(); ++i) {
        fragment_boxes.push_back(fragments[static_cast<std::size_t>(by_left[i])].box);
        place[static_cast<std::size_t>(by_left[i])] = static_cast<int>(i);
    }
    BoxGrid fragment_grid(image.width, image.height, fragment_boxes);
    for (std::size_t i = 0; i < by_left.size(); ++i) {
        Line const& a = fragments[static_cast<std::size_t>(by_left[i])];
        fragment_grid.near(a.box.left, a.box.top, a.box.right + 2 * max_gap, a.box.bottom - 1, [&](int other) {
            if (static_cast<std::size_t>(other) <= i) {
                return;
            }
            Line const& b = fragments[static_cast<std::size_t>(by_left[static_cast<std::size_t>(other)])];
            if (b.box.left > a.box.right + 2 * max_gap) {
                return;
            }
            int const shorter = std::min(a.box.height(), b.box.height());
            int const taller = std::max(a.box.height(), b.box.height());
            if (vertical_overlap(a.box, b.box) * 100 >= kOverlapPercent * shorter
                && b.box.left - a.box.right <= taller * kLineGapPercent / 100
                && close_colours(a.colour(), b.colour(), kLineColour)) {
                joined.join(by_left[i], by_left[static_cast<std::size_t>(other)]);
            }
        });
    }
    std::size_t line_count = 0;
    std::vector<int> const line_of_fragment = joined.numbered(line_count);
    std::vector<Line> lines(line_count);
    for (std::size_t f = 0; f < fragments.size(); ++f) {
        Line const& fragment = fragments[f];
        lines[static_cast<std::size_t>(line_of_fragment[f])].add(fragment.box, fragment.colour_sum, fragment.pixels, fragment.letters);
    }
    // A piece as low as the smallest letters is a letter of the smallest fonts, whose small letters are all that
    // low; beside the taller letters of another font it is a quote's tick or a comma, which the line's count of
    // letters, the glyphs that a reading of it must hold, leaves out.
    std::vector<std::vector<int>> letter_heights(line_count);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::size_t const p = static_cast<std::size_t>(candidates[i]);
        if (letter[p]) {
            letter_heights[static_cast<std::size_t>(line_of_fragment[static_cast<std::size_t>(fragment_of[i])])]
                .push_back(pieces[p].box.height());
        }
    }
    for (std::size_t l = 0; l < line_count; ++l) {
        std::vector<int>& heights = letter_heights[l];
        if (heights.empty()) {
            continue;
        }
        auto const middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
        std::nth_element(heights.begin(), middle, heights.end());
        if (*middle > kSeedMinHeight + 1) {
            lines[l].letters -= static_cast<int>(std::count(heights.begin(), heights.end(), kSeedMinHeight));
        }
    }
    for (Line& line : lines) {
        if (line.box.height() > kMaxLineHeight) {
            line.letters = 0;
        }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        int const line = line_of_fragment[static_cast<std::size_t>(fragment_of[i])];
        if (lines[static_cast<std::size_t>(line)].letters >= min_letters) {
            pieces[static_cast<std::size_t>(candidates[i])].line = line;
        }
    }

    // Marks that are not letters by themselves (dots, quotes, commas, full stops, and letters whose shadow falls
    // on a light patch) join the line whose band they stand in, when they have its colour.
    std::vector<int> kept;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (lines[l].letters >= min_letters) {
            kept.push_back(static_cast<int>(l));
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [&](int a, int b) {
        return lines[static_cast<std::size_t>(a)].box.top < lines[static_cast<std::size_t>(b)].box.top;
    });
    // A mark goes to the first line, from the top, whose band holds it; the search stops at the first line whose
    // band starts below the mark's top. The lines' bands are filed in a grid, so that a mark is compared only with
    // the lines whose band holds its top left corner.
    std::vector<Box> bands;
    std::vector<int> band_top_so_far; // the lowest top of the bands of the lines up to each one
    bands.reserve(kept.size());
    for (int l : kept) {
        Box const& box = lines[static_cast<std::size_t>(l)].box;
        int const h = box.height();
        bands.push_back(Box { box.left - h, box.top - h / 2, box.right + h, box.bottom + h / 2 });
        band_top_so_far.push_back(std::max(band_top_so_far.empty() ? bands.back().top : band_top_so_far.back(),
            bands.back().top));
    }
    BoxGrid band_grid(image.width, image.height, bands);
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        Piece& piece = pieces[p];
        if (piece.line >= 0 || piece.box.height() > kSeedMaxHeight
            || piece.box.width() > kSeedMaxWidthPerHeight * kSeedMaxHeight) {
            continue;
        }
        int const searched = static_cast<int>(
            std::upper_bound(band_top_so_far.begin(), band_top_so_far.end(), piece.box.top) - band_top_so_far.begin());
        // Of the lines whose band holds the mark, the one whose letters' rows it shares, or else comes nearest to:
        // in the console, whose rows stand a pixel apart, a quote of one row touches the row above.
        int nearest = kMarkSlack + 1;
        band_grid.at(piece.box.left, piece.box.top, [&](int k) {
            if (k >= searched) {
                return false;
            }
            int const l = kept[static_cast<std::size_t>(k)];
            Line const& line = lines[static_cast<std::size_t>(l)];
            int const h = line.box.height();
            int const apart = std::max(0, 1 - vertical_overlap(piece.box, line.box));
            bool const inside = piece.box.top >= line.box.top - h / 2 && piece.box.bottom <= line.box.bottom + h / 2
                && apart <= kMarkSlack && piece.box.height() <= h && piece.box.left >= line.box.left - h
                && piece.box.right <= line.box.right + h;
            if (inside && apart < nearest && close_colours(line.colour(), piece.colour(), kLineColour)) {
                piece.line = l;
                nearest = apart;
            }
            return nearest > 0;
        });
    }
    std::vector<Box> boxes(lines.size());
    for (int l : kept) {
        boxes[static_cast<std::size_t>(l)] = lines[static_cast<std::size_t>(l)].box;
    }
    for (Piece const& piece : pieces) {
        if (piece.line >= 0) {
            Box& box = boxes[static_cast<std::size_t>(piece.line)];
            box = united(box, piece.box);
        }
    }

    // Reading order: rows from the top, and left to right within a row. A line joins the row of the line above
    // it when they overlap by half the height of the shorter one.
    std::stable_sort(kept.begin(), kept.end(), [&](int a, int b) {
        return boxes[static_cast<std::size_t>(a)].top < boxes[static_cast<std::size_t>(b)].top;
    });
    std::vector<std::pair<int, int>> order; // (row, line)
    Box row_box;
    int row = -1;
    for (int l : kept) {
        Box const& box = boxes[static_cast<std::size_t>(l)];
        if (row < 0 || vertical_overlap(row_box, box) * 2 < std::min(row_box.height(), box.height())) {
            ++row;
            row_box = box;
        }
        order.emplace_back(row, l);
    }
    std::stable_sort(order.begin(), order.end(), [&](auto const& a, auto const& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return boxes[static_cast<std::size_t>(a.second)].left < boxes[static_cast<std::size_t>(b.second)].left;
    });
    for (std::size_t i = 0; i < order.size(); ++i) {
        kept[i] = order[i].second;
    }

    // How each line was drawn. The client's text is flat: every pixel of a glyph has the glyph's colour. Smoothed
    // text shades the edges of its strokes between the text's colour and the background's, and its thin strokes
    // are partly below the brightness of a glyph pixel; those edge pixels are ink in proportion to how far they
    // are from the background towards the text.
    struct Shading {
        long pixels = 0;
        long smooth_pixels = 0;
        long value_sum = 0;
        long border = 0;
        long border_value_sum = 0;
    };
    std::vector<Shading> shading(lines.size());
    for (Piece const& piece : pieces) {
        if (piece.line < 0) {
            continue;
        }
        Shading& s = shading[static_cast<std::size_t>(piece.line)];
        s.pixels += piece.pixels;
        s.smooth_pixels += piece.value_max - piece.value_min > kFlatSpread ? piece.pixels : 0;
        s.value_sum += piece.value_sum;
        s.border += piece.border;
        s.border_value_sum += piece.border_value_sum;
    }

    std::vector<TextLine> result;
    result.reserve(kept.size());
    for (int l : kept) {
        Shading const& s = shading[static_cast<std::size_t>(l)];
        bool const smooth = s.smooth_pixels * 2 > s.pixels && s.border > 0;
        int const text_value = static_cast<int>(s.value_sum / std::max(1L, s.pixels));
        int const background = smooth ? static_cast<int>(s.border_value_sum / s.border) : 0;
        TextLine line;
        line.box = boxes[static_cast<std::size_t>(l)];
        line.letters = lines[static_cast<std::size_t>(l)].letters;
        line.smooth = smooth;
        if (smooth) {
            line.box = Box { std::max(0, line.box.left - 1), std::max(0, line.box.top - 1),
                std::min(image.width, line.box.right + 1), std::min(image.height, line.box.bottom + 1) };
        }
        int const w = line.box.width();
        line.ink.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(line.box.height()), 0);
        auto label_at = [&](int x, int y) {
            return labels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + x];
        };
        auto own = [&](int x, int y) {
            int const label = label_at(x, y);
            return label >= 0 && pieces[static_cast<std::size_t>(label)].line == l;
        };
        // A smoothed line is read from the brightness of every pixel in its box, since the edges and thin stems
        // of its letters fall apart into pieces that do not all join it.
        for (int y = line.box.top; y < line.box.bottom; ++y) {
            for (int x = line.box.left; x < line.box.right; ++x) {
                std::uint8_t& ink = line.ink[static_cast<std::size_t>(y - line.box.top) * static_cast<std::size_t>(w)
                    + static_cast<std::size_t>(x - line.box.left)];
                if (own(x, y)) {
                    ink = 255;
                    continue;
                }
                if (!smooth || text_value <= background) {
                    continue;
                }
                int const v = value[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + x];
                int const shade = std::min(255, std::max(0, v - background) * 255 / (text_value - background));
                if (shade >= kFaintInk) {
                    ink = static_cast<std::uint8_t>(shade);
                }
            }
        }
        result.push_back(std::move(line));
    }
    return result;
}

bool last_glyph_looks_like_comma(TextLine const& line)
{
    int const w = line.box.width();
    int const h = line.box.height();
    if (w <= 0 || h <= 0 || line.ink.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {
        return false;
    }
    // Every run of inked columns with its box; the most common lowest row is the baseline.
    std::vector<Box> runs;
    Box run { 0, h, 0, -1 };
    bool in_run = false;
    for (int x = 0; x <= w; ++x) {
        int top = -1;
        int bottom = -1;
        for (int y = 0; x < w && y < h; ++y) {
            if (line.ink[static_cast<std::size_t>(y * w + x)] >= 128) {
                top = top < 0 ? y : top;
                bottom = y + 1;
            }
        }
        if (bottom > 0) {
            if (!in_run) {
                run = Box { x, top, x + 1, bottom };
                in_run = true;
            }
            run = Box { run.left, std::min(run.top, top), x + 1, std::max(run.bottom, bottom) };
        } else if (in_run) {
            runs.push_back(run);
            in_run = false;
        }
    }
    if (runs.size() < 2) {
        return false;
    }
    std::vector<int> counts(static_cast<std::size_t>(h) + 1, 0);
    for (Box const& r : runs) {
        ++counts[static_cast<std::size_t>(r.bottom)];
    }
    int const baseline = static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    Box const& last = runs.back();
    return last.bottom > baseline && last.height() > last.width() && last.width() * 3 <= h;
}

GreyPage draw_line(TextLine const& line, int margin)
{
    int const w = line.box.width();
    int const h = line.box.height();
    if (w <= 0 || h <= 0 || line.ink.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {
        return {};
    }
    margin = std::max(0, margin);
    auto ink = [&](int x, int y) {
        return line.ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
    };
    std::vector<bool> used(static_cast<std::size_t>(w), false);
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h && !used[static_cast<std::size_t>(x)]; ++y) {
            used[static_cast<std::size_t>(x)] = ink(x, y) >= 128;
        }
    }
    // The gaps between runs of used columns; the narrow ones are between letters, the wide ones between words.
    std::vector<int> gaps;
    for (int x = 0; x < w;) {
        if (used[static_cast<std::size_t>(x)]) {
            ++x;
            continue;
        }
        int const start = x;
        while (x < w && !used[static_cast<std::size_t>(x)]) {
            ++x;
        }
        gaps.push_back(x - start);
    }
    int const widest_gap = word_gap(gaps, line.letters);
    int const space = h / 2;
    // Every column keeps its place; a word gap gets the extra space in its middle.
    std::vector<int> column_x(static_cast<std::size_t>(w), 0);
    int out_x = 0;
    for (int x = 0; x < w;) {
        if (used[static_cast<std::size_t>(x)]) {
            column_x[static_cast<std::size_t>(x)] = out_x++;
            ++x;
            continue;
        }
        int const start = x;
        while (x < w && !used[static_cast<std::size_t>(x)]) {
            ++x;
        }
        int const gap = x - start;
        int const extra = widest_gap > 0 && gap >= widest_gap ? std::max(0, space - gap) : 0;
        for (int g = start; g < x; ++g) {
            if (g - start == gap / 2) {
                out_x += extra;
            }
            column_x[static_cast<std::size_t>(g)] = out_x++;
        }
    }
    GreyPage page;
    page.width = out_x + 2 * margin;
    page.height = h + 2 * margin;
    page.pixels.assign(static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height), 255);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row
            = page.pixels.data() + static_cast<std::size_t>(y + margin) * static_cast<std::size_t>(page.width);
        for (int x = 0; x < w; ++x) {
            if (ink(x, y) > 0) {
                row[column_x[static_cast<std::size_t>(x)] + margin] = static_cast<std::uint8_t>(255 - ink(x, y));
            }
        }
    }
    return page;
}

int word_gap(std::vector<int> const& gaps, int letters)
{
    if (gaps.empty()) {
        return 0;
    }
    int const widest = *std::max_element(gaps.begin(), gaps.end());
    if (widest < kMinWordGap) {
        return 0;
    }
    std::vector<int> counts(static_cast<std::size_t>(widest) + 1, 0);
    for (int gap : gaps) {
        ++counts[static_cast<std::size_t>(std::max(gap, 0))];
    }
    double const expected = std::max(1.0, letters / kLettersPerWord);
    // How far the words that a cut makes are from what the letters lead one to expect, and how many gaps stand
    // just below the cut, for each word it makes: a cut in a hole of the gaps' widths is a clear one.
    auto at = [](auto& values, int t) -> auto& { return values[static_cast<std::size_t>(t)]; };
    std::vector<double> score(static_cast<std::size_t>(widest) + 1, 0.0);
    std::vector<int> at_or_above(static_cast<std::size_t>(widest) + 2, 0);
    for (int t = widest; t >= 0; --t) {
        at(at_or_above, t) = at(at_or_above, t + 1) + at(counts, t);
    }
    for (int t = kMinWordGap; t <= widest; ++t) {
        int const words = at(at_or_above, t);
        at(score, t)
            = std::abs(words - expected) / expected + kCrowdedCutWeight * at(counts, t - 1) / std::max(words, 1);
    }
    // Widths that no gap of the line has, just below a cut, part two kinds of gap in any font: the letters of a
    // fixed width font stand 1 to 4 apart and its words 8 to 10, so the count of words that English letters
    // lead one to expect, which a message's long words exceed, would cut among the narrow letters' gaps. The
    // widest such hole decides, as long as its wider side holds fewer gaps than the narrow one and words enough
    // for the letters; without one, the expected count of words does.
    int best = 0;
    int best_hole = 0;
    int narrower = -1; // the widest width below t that a gap has
    for (int t = 1; t <= widest; ++t) {
        if (at(counts, t) == 0) {
            continue;
        }
        int const hole = narrower < 0 ? 0 : t - narrower - 1;
        int const words = at(at_or_above, t);
        bool const plausible = t >= kMinWordGap && words * 2 <= static_cast<int>(gaps.size())
            && words * kHoleWordShare >= expected;
        if (plausible && hole > 0 && (hole > best_hole || (hole == best_hole && at(score, t) < at(score, best)))) {
            best = t;
            best_hole = hole;
        }
        narrower = t;
    }
    if (best > 0) {
        return best;
    }
    for (int t = kMinWordGap; t <= widest; ++t) {
        if (best == 0 || at(score, t) < at(score, best)) {
            best = t;
        }
    }
    return best;
}

} // namespace herald::core::text_lines
