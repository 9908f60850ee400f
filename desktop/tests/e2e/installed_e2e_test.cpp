// The program as `cmake --install` lays it out. scripts/ci.sh installs the user build into a temporary prefix,
// moves the tree elsewhere, installs a test build beside it, and names both in HERALD_E2E_INSTALLED_USER and
// HERALD_E2E_INSTALLED_TEST; without them these cases are skipped.

#include "resources_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

using namespace herald::e2e;

namespace {

fs::path installed_prefix(const char* variable)
{
    const char* value = std::getenv(variable);
    return value ? fs::path(value) : fs::path();
}

std::string read_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files mapped into the process whose path contains `needle`.
std::set<std::string> mapped_files(pid_t pid, const std::string& needle)
{
    std::set<std::string> files;
    std::istringstream maps(read_text("/proc/" + std::to_string(pid) + "/maps"));
    std::string line;
    while (std::getline(maps, line)) {
        const auto path = line.find('/');
        if (path != std::string::npos && line.find(needle, path) != std::string::npos) {
            files.insert(line.substr(path));
        }
    }
    return files;
}

} // namespace

TEST(Installed, TestBuildLoadsBothEnginesFromItsOwnTree)
{
    const auto prefix = installed_prefix("HERALD_E2E_INSTALLED_TEST");
    if (prefix.empty()) {
        GTEST_SKIP() << "HERALD_E2E_INSTALLED_TEST names no installed test build";
    }
    ProgramSession session(current_test_name());
    session.program = prefix / "bin/emberlane-herald";
    expect_reads_with_both_engines(session);
}

// The user build has no automation: it is started as a user starts it, and what it does is seen from outside.
TEST(Installed, UserBuildRunsFromItsMovedTreeAndUploadsTheNameItReads)
{
    const auto prefix = installed_prefix("HERALD_E2E_INSTALLED_USER");
    if (prefix.empty()) {
        GTEST_SKIP() << "HERALD_E2E_INSTALLED_USER names no installed user build";
    }
    ProgramSession session(current_test_name());
    session.write_settings({{"screenshotsDir", session.shots.string()}, {"backfillOffered", true}});
    session.pair_in_advance("e2e-token");
    // Nothing that only tests set: the server address is the one setting a user has too.
    auto env = session.environment();
    env.erase("HERALD_AUTOMATION");
    env.erase("EMBERLANE_UPDATE_URL");
    const auto executable = prefix / "bin/emberlane-herald";
    Child program = spawn({executable.string(), "--minimized"}, env, session.root / "program.log");
    ASSERT_GT(program.pid, 0);
    ASSERT_TRUE(wait_for([&] { return watches(program.pid, session.shots); }, 30s))
        << read_text(session.root / "program.log");

    const auto name = drop_generated_screenshot(session);
    EXPECT_TRUE(uploaded_with_name(session, name)) << name;
    EXPECT_EQ(missing_resource_lines(session.log_text()), std::vector<std::string> {});
    EXPECT_FALSE(onnxruntime_telemetry_ran(session));

    // The program library and ONNX Runtime are the installed tree's own, found through its relative RPATH.
    const auto libraries = fs::canonical(prefix / "lib/emberlane-herald");
    EXPECT_EQ(mapped_files(program.pid, "libemberlane-herald-app"),
        std::set<std::string> {(libraries / "libemberlane-herald-app.so").string()});
    EXPECT_EQ(mapped_files(program.pid, "libonnxruntime"),
        std::set<std::string> {(libraries / "libonnxruntime.so.1").string()});

    // The first start turned autostart on; the entry starts this very executable.
    const auto entry = read_text(session.home / ".config/autostart/app.emberlane.herald.desktop");
    EXPECT_NE(entry.find("Exec=\"" + executable.string() + "\" --minimized\n"), std::string::npos) << entry;
    program.kill_now();
}
