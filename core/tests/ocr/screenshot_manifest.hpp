#pragma once

// The screenshot generator writes manifest.tsv beside its images: one line per screenshot with the file
// name, the event kind's wire name and the name the image shows. Tests and the benchmark read it here.

#include "herald/core/filename.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace herald::ocr_fixtures {

struct Shot {
    std::string file;
    core::EventKind kind;
    std::string name;
};

inline std::vector<Shot> read_manifest(const std::filesystem::path& dir)
{
    std::vector<Shot> shots;
    std::ifstream in(dir / "manifest.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Shot shot;
        std::string kind;
        std::getline(fields, shot.file, '\t');
        std::getline(fields, kind, '\t');
        std::getline(fields, shot.name);
        shot.kind = kind == "ACHIEVEMENT" ? core::EventKind::Achievement
            : kind == "BESTIARY_UNLOCKED" ? core::EventKind::BestiaryUnlocked
                                          : core::EventKind::BestiaryCompleted;
        shots.push_back(shot);
    }
    return shots;
}

} // namespace herald::ocr_fixtures
