// Replays every seed input and every input that once made a fuzzer fail through the same harness bodies
// that the fuzzers run, so that a fault found once stays mended in the normal test build.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace herald::fuzz {
namespace {

    namespace fs = std::filesystem;

    struct Harness {
        const char* name;
        void (*body)(Bytes);
    };

    const Harness kHarnesses[] = {
        {"asset_path", asset_path},
        {"hunt_report", hunt_report},
        {"minisign", minisign},
        {"ocr_name_lines", ocr_name_lines},
        {"png_decode", png_decode},
        {"queue_file", queue_file},
        {"queue_line", queue_line},
        {"screenshot_name", screenshot_name},
        {"semver", semver},
        {"service_answers", service_answers},
        {"settings", settings},
        {"update_feed", update_feed},
    };

    void PrintTo(const Harness& harness, std::ostream* os) { *os << harness.name; }

    std::vector<fs::path> inputs_in(const fs::path& folder)
    {
        std::vector<fs::path> files;
        if (fs::is_directory(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // Runs every file of `folder` through the body; a property that fails aborts, after the name of the
    // input was printed.
    std::size_t replay(const Harness& harness, const fs::path& folder)
    {
        std::vector<fs::path> const files = inputs_in(folder);
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::string const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::fprintf(stderr, "replaying %s\n", file.c_str());
            harness.body(Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        }
        return files.size();
    }

    class Replay : public ::testing::TestWithParam<Harness> { };

    TEST_P(Replay, SeedCorpusHoldsEveryProperty)
    {
        EXPECT_GT(replay(GetParam(), fs::path(HERALD_FUZZ_DIR) / "corpus" / GetParam().name), 0u)
            << "every harness has seed inputs";
    }

    TEST_P(Replay, FoundInputsStayMended) { replay(GetParam(), fs::path(HERALD_FUZZ_DIR) / "regressions" / GetParam().name); }

    INSTANTIATE_TEST_SUITE_P(Harnesses, Replay, ::testing::ValuesIn(kHarnesses),
        [](const ::testing::TestParamInfo<Harness>& param) { return std::string(param.param.name); });

} // namespace
} // namespace herald::fuzz
