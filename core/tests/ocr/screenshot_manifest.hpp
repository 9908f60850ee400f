#pragma once

// The screenshot generators write manifest.tsv beside their images: one line per screenshot with the file name,
// the event kind's wire name and the name the program should read, which is empty when no name is the right
// answer. The game-like sets add the set, the case, resolution, placement, text style, quoting, the message
// lines the image shows and the message font's family, spacing and rendering; a line starting with "#" names the
// columns. Tests and the benchmark read it here.

#include "herald/core/filename.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace herald::ocr_fixtures {

struct Shot {
    std::string file;
    core::EventKind kind = core::EventKind::Achievement;
    std::string name;
    // The game-like sets' columns; empty in the older set.
    std::string set; // "tuning", "heldout", "fresh", "tests", "zoo-tuning", "zoo-heldout" or "zoo-clean"
    std::string case_kind; // "positive", "no-message", "other-message" or "cut-off"
    std::string resolution; // "1920x1080"
    std::string placement; // "centre", "log", "both" or "none"
    std::string font;
    std::string effect; // "outline", "shadow" or "plain"
    std::string colour;
    std::string log_font;
    std::string quote;
    std::vector<std::string> lines; // the message lines that can be seen, centred ones first
    std::string family; // the message font's family ("helvetica", "courier", ...)
    std::string spacing; // "min-gap" (glyphs at least one column apart), "own" (the font's advances) or "extra"
    std::string render; // "bitmap", "mono" (a vector font rendered monochrome) or "smooth" (anti-aliased)

    bool negative() const { return name.empty(); }
};

namespace detail {

    inline std::vector<std::string> split(std::string const& text, std::string const& separator)
    {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
            parts.push_back(text.substr(start, at - start));
            start = at + separator.size();
        }
        parts.push_back(text.substr(start));
        return parts;
    }

} // namespace detail

inline std::vector<Shot> read_manifest(std::filesystem::path const& dir)
{
    std::vector<Shot> shots;
    std::ifstream in(dir / "manifest.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::vector<std::string> fields = detail::split(line, "\t");
        fields.resize(std::max<std::size_t>(fields.size(), 16));
        Shot shot;
        shot.file = fields[0];
        shot.kind = fields[1] == "ACHIEVEMENT" ? core::EventKind::Achievement
            : fields[1] == "BESTIARY_UNLOCKED" ? core::EventKind::BestiaryUnlocked
                                               : core::EventKind::BestiaryCompleted;
        shot.name = fields[2];
        shot.set = fields[3];
        shot.case_kind = fields[4];
        shot.resolution = fields[5];
        shot.placement = fields[6];
        shot.font = fields[7];
        shot.effect = fields[8];
        shot.colour = fields[9];
        shot.log_font = fields[10];
        shot.quote = fields[11];
        if (!fields[12].empty()) {
            shot.lines = detail::split(fields[12], " | ");
        }
        shot.family = fields[13];
        shot.spacing = fields[14];
        shot.render = fields[15];
        shots.push_back(std::move(shot));
    }
    return shots;
}

} // namespace herald::ocr_fixtures
