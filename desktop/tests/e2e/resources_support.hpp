#pragma once

// What every copy of the program must show wherever it runs from, the build tree or an installed tree: both
// OCR engines loaded from the resources that lie beside it, and a game screenshot read and uploaded with its
// name.

#include "program_support.hpp"
#include "screenshot_manifest.hpp"

#include "herald/core/filename.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace herald::e2e {

using namespace std::chrono_literals;

// An achievement of the generated OCR set at the game's full-HD size that both engines read. Its kind and name
// come from the generator's manifest, so the check follows whatever the generator draws for that file.
inline constexpr const char* kReadByBothEngines = "shot-1920x1080-02.png";

// True once the process `pid` holds an inotify watch on `folder`: from then on a new file there is seen.
inline bool watches(pid_t pid, const fs::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return false;
    }
    std::ostringstream inode;
    inode << "ino:" << std::hex << info.st_ino << ' ';
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
        if (fs::read_symlink(fd.path(), ec).string() != "anon_inode:inotify") {
            continue;
        }
        std::ifstream fdinfo(proc / "fdinfo" / fd.path().filename());
        const std::string text(std::istreambuf_iterator<char>(fdinfo), {});
        if (text.find(inode.str()) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Copies the generated screenshot into the session's screenshot folder under the name the game gives it
// today, for the character Aldric Stormvale, and returns the name the image shows.
inline std::string drop_generated_screenshot(ProgramSession& session)
{
    const fs::path shots = HERALD_OCR_SCREENSHOTS_DIR;
    for (const auto& shot : ocr_fixtures::read_manifest(shots)) {
        if (shot.file != kReadByBothEngines) {
            continue;
        }
        const std::time_t now = std::time(nullptr);
        char stamp[32];
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H%M%S", std::localtime(&now));
        const auto name = std::string(stamp) + "123_Aldric Stormvale_"
            + std::string(core::event_kind_file_word(shot.kind)) + ".png";
        // Copied beside the folder and renamed into it, as the game's client finishes a screenshot.
        fs::copy_file(shots / shot.file, session.root / name);
        fs::rename(session.root / name, session.shots / name);
        return shot.name;
    }
    ADD_FAILURE() << kReadByBothEngines << " is not in " << (shots / "manifest.tsv");
    return {};
}

// True once the service has accepted an event that carries `name`.
inline bool uploaded_with_name(ProgramSession& session, const std::string& name)
{
    return wait_for([&] {
        for (const auto& event : session.service.accepted_events()) {
            if (event.contains("name") && event.at("name") == name) {
                return true;
            }
        }
        return false;
    }, 60s);
}

// The log lines that say a resource or an OCR engine is missing.
inline std::vector<std::string> missing_resource_lines(const std::string& log)
{
    std::vector<std::string> found;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("unavailable") != std::string::npos || line.find("no resource dir") != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// ONNX Runtime's telemetry keeps its device identifier here unless the program turns it off.
inline bool onnxruntime_telemetry_ran(const ProgramSession& session)
{
    return fs::exists(session.home / ".cache/Microsoft");
}

// Starts `session.program` through WebDriver (a test build), paired and watching the session's folder, and
// checks the engines that the page is told of, the log and an upload of a screenshot that the engines read.
inline void expect_reads_with_both_engines(ProgramSession& session)
{
    session.write_settings({{"screenshotsDir", session.shots.string()}, {"backfillOffered", true}});
    session.pair_in_advance("e2e-token");
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.wait_text("Hoje", 30s)) << session.body_text();
    EXPECT_EQ(session.state()["ocrEngines"], json::array({"neural", "tesseract"}));
    const auto pid = session.program_pid();
    ASSERT_TRUE(pid);
    ASSERT_TRUE(wait_for([&] { return watches(*pid, session.shots); }));
    const auto name = drop_generated_screenshot(session);
    EXPECT_TRUE(uploaded_with_name(session, name)) << name;
    EXPECT_EQ(missing_resource_lines(session.log_text()), std::vector<std::string> {});
    EXPECT_FALSE(onnxruntime_telemetry_ran(session));
}

inline std::string current_test_name()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

} // namespace herald::e2e
