#pragma once

// Runs the real emberlane-herald under WebKitWebDriver in a private session folder (its own HOME, XDG folders
// and runtime folder), against the loopback stand-in of the service, and gives the tests the means to look at
// and steer it: the page through WebDriver, the windows through X11, the tray's menu through D-Bus.

#include "dev_service.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace herald::e2e {

using nlohmann::json;
namespace fs = std::filesystem;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A child process started with posix_spawn and an environment of our choosing.
struct Child {
    pid_t pid = -1;
    // The exit code once it ended within `timeout`; none if it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void kill_now();
};
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
    const fs::path& output);

// How the environment `seen` differs from `expected`: "NAME=VALUE added", "NAME missing" or "NAME=VALUE
// instead of VALUE", in the order of the names; empty when they are the same.
std::vector<std::string> environment_differences(
    const std::map<std::string, std::string>& seen, const std::map<std::string, std::string>& expected);

// One X11 top-level window of the program.
struct XWindow {
    unsigned long id = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    bool viewable = false;
};
std::vector<XWindow> find_windows(const std::string& title);
// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool request_close(unsigned long window);

class ProgramSession {
public:
    explicit ProgramSession(const std::string& name);
    ~ProgramSession();

    devservice::DevService service;
    fs::path root, home, shots, data_dir, output_dir;
    std::string test_name;
    // The executable that start() and launch() run: the build tree's, unless a test points it at an installed
    // tree.
    fs::path program = HERALD_PROGRAM;
    // Set on top of the session's environment for every process it starts (a test's own settings).
    std::map<std::string, std::string> extra_environment;

    std::string server_url() const { return service.base_url(); }
    std::map<std::string, std::string> environment() const;
    void write_settings(const json& settings);
    // Stores a device token for this server, as a paired device has it.
    void pair_in_advance(const std::string& token);

    // Starts WebKitWebDriver and, through it, the program with these arguments.
    bool start(std::vector<std::string> args = {});
    // Runs the program directly (a second launch), returning the child.
    Child launch(std::vector<std::string> args) const;

    // WebDriver: runs a script in the current window, giving its value.
    json script(const std::string& body);
    // The state object as the page gets it from the program's get_state command; null when none came.
    json state();
    std::string body_text();
    bool wait_text(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<std::string> window_handles();
    bool switch_to(const std::string& handle);
    std::optional<pid_t> program_pid();

    // An X screen capture in test-output/e2e/NAME.png.
    void capture(const std::string& name) const;
    // What the program has written into its log file so far.
    std::string log_text() const;

    // The tray's dbusmenu: the label of each item by id, and clicking an item.
    std::map<int, std::string> tray_items();
    bool tray_click(const std::string& label);

private:
    std::optional<json> wd(const std::string& method, const std::string& path, const json& body = json());
    std::optional<std::string> program_bus_name();
    bool owned_by_session(const std::string& bus_name);

    Child m_driver;
    int m_driver_port = 0;
    std::string m_session;
};

} // namespace herald::e2e
