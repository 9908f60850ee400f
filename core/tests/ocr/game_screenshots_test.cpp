// The game-like screenshot sets as the benchmark and the engine tests rely on them: each manifest's answer is
// what the program's own name rules read in the message lines that the image shows, so that a miss is always the
// engines' and never the set's; and the generator draws the same images every time, so that figures from two
// runs can be compared.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "herald/core/ocr.hpp"
#include "screenshot_manifest.hpp"

namespace fs = std::filesystem;
using herald::ocr_fixtures::read_manifest;
using herald::ocr_fixtures::Shot;

namespace {

fs::path const kGameShots = HERALD_OCR_GAME_SCREENSHOTS_DIR;

std::string bytes_of(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void expect_answers_from_lines(char const* set)
{
    std::vector<Shot> const shots = read_manifest(kGameShots / set);
    ASSERT_FALSE(shots.empty()) << set;
    for (Shot const& shot : shots) {
        // A negative shows no line at all, or lines from which the rules take nothing.
        EXPECT_EQ(herald::core::event_name_from_lines(shot.kind, shot.lines).value_or(""), shot.name)
            << set << "/" << shot.file << " (" << shot.case_kind << ")";
        EXPECT_EQ(shot.negative(), shot.case_kind != "positive") << set << "/" << shot.file;
        EXPECT_TRUE(fs::is_regular_file(kGameShots / set / shot.file)) << set << "/" << shot.file;
    }
}

TEST(GameScreenshots, EachAnswerIsWhatTheNameRulesReadInTheLinesShown)
{
    for (char const* set : { "tuning", "heldout", "fresh", "tests" }) {
        expect_answers_from_lines(set);
    }
}

// The font zoo is drawn for the benchmark only; where a build tree has it, its answers are held to the same rule.
TEST(GameScreenshots, EachZooAnswerIsWhatTheNameRulesReadWhereTheZooIsDrawn)
{
    if (!fs::exists(kGameShots / "zoo-tuning" / "manifest.tsv")) {
        GTEST_SKIP() << "the zoo is not drawn in this build tree (target ocr_zoo_screenshots)";
    }
    for (char const* set : { "zoo-tuning", "zoo-heldout", "zoo-clean" }) {
        expect_answers_from_lines(set);
    }
}

TEST(GameScreenshots, TheGeneratorDrawsTheSameImagesEveryTime)
{
    fs::path const dir = fs::temp_directory_path() / ("herald-game-shots-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    std::string const command = std::string("'") + HERALD_MAKE_GAME_SCREENSHOTS + "' '"
        + dir.string() + "' tests > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<Shot> const shots = read_manifest(kGameShots / "tests");
    ASSERT_FALSE(shots.empty());
    EXPECT_EQ(bytes_of(dir / "tests" / "manifest.tsv"), bytes_of(kGameShots / "tests" / "manifest.tsv"));
    for (Shot const& shot : shots) {
        EXPECT_TRUE(bytes_of(dir / "tests" / shot.file) == bytes_of(kGameShots / "tests" / shot.file)) << shot.file;
    }
    fs::remove_all(dir);
}

} // namespace
