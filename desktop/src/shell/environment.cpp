#include "shell/environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

extern char** environ;

namespace herald::desktop::shell {

namespace {

    using Environment = std::map<std::string, std::string, std::less<>>;

    Environment read_entries(const char* const* entries)
    {
        Environment environment;
        for (; entries && *entries; ++entries) {
            const std::string_view entry(*entries);
            const auto eq = entry.find('=');
            if (eq == std::string_view::npos || eq == 0) {
                continue;
            }
            // The first of two entries of one name is the one that getenv gives.
            environment.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
        }
        return environment;
    }

    // Written once while the process had a single thread and only read after.
    std::optional<Environment>& start_environment()
    {
        static std::optional<Environment> environment;
        return environment;
    }

    void set_unless_given(const char* name, const char* value) { ::setenv(name, value, 0); }

    std::string first_render_node()
    {
        std::vector<std::string> nodes;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("renderD", 0) == 0) {
                nodes.push_back(entry.path().string());
            }
        }
        std::sort(nodes.begin(), nodes.end());
        return nodes.empty() ? std::string("/dev/null") : nodes.front();
    }

} // namespace

void remember_start_environment(const char* const* entries)
{
    if (entries) {
        start_environment() = read_entries(entries);
    }
}

void prepare_program_environment()
{
    if (!start_environment()) {
        remember_start_environment(environ);
    }
    // The pages are drawn on the CPU (the shell turns hardware acceleration off), yet WebKit's DMA-BUF
    // renderer would bring up the GL driver in this process only to show those frames: under Mesa's software
    // driver that is eight threads and about 13 MB of PSS while the program waits in the tray. The window
    // draws the same without it. A browser of the user's that is built on WebKit must not lose it, though.
    set_unless_given("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    // When it opens the display, GDK asks the X server for GLX to choose visuals for GL drawing, and that
    // loads the GL driver into the process: under Mesa that is llvmpipe and all of LLVM, about 26 MB of PSS
    // (8 MB of it the process's own) that stay while the program waits in the tray. Nothing of the program
    // draws with GL through GDK: the page's frames come from WebKit's web process in shared memory and are
    // drawn with cairo, which this leaves as it was.
    set_unless_given("GDK_GL", "disable");
    // WebKit's UI process asks EGL for the render node of the display's GPU to hand it to its web process,
    // and that loads the GL driver into this process for good once a page has been shown (under Mesa the
    // same 26 MB as above), though the page is drawn on the CPU. WebKit takes the node from this variable
    // instead when it is set, so the program names it: the first render node, which is the display's GPU on
    // a machine with one. Where there is none, EGL would name none either, and /dev/null, which is no render
    // node, leaves the web process to find its display itself: the page draws the same (checked under Xvfb
    // with Mesa's software driver, where the program's process keeps 8 MB USS less once the window was shown).
    set_unless_given("WEBKIT_WEB_RENDER_DEVICE_FILE", first_render_node().c_str());
}

std::vector<std::string> user_environment()
{
    const Environment now = read_entries(environ);
    const Environment* start = start_environment() ? &*start_environment() : nullptr;
    std::vector<std::string> entries;
    for (const auto& [name, value] : now) {
        if (!start) {
            entries.push_back(name + "=" + value);
            continue;
        }
        if (auto given = start->find(name); given != start->end()) {
            entries.push_back(name + "=" + given->second);
        }
    }
    return entries;
}

} // namespace herald::desktop::shell
