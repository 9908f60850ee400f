/*
 * A test builds a RuntimeEnv, adjusts its options, settings file and stored token, and then calls
 * start(), which moves the options into the runtime. From there call() sends a command and wait()
 * polls a condition; both go through the shell's wait_until, so main-thread work goes on while the
 * test waits. Outcomes are read back with state_of(), from files, or from the lines that
 * capture_log() gathers. The address from url() ties the parts together: it is offered to the
 * runtime as its server and names the credential entry that store_token() fills and the destructor
 * deletes.
 */
#pragma once

// Helpers shared by the runtime tests: a temporary folder, screenshot files, and a runtime wired to the
// loopback stand-in of the service with short timings.

#include "dev_service.hpp"
#include "herald/core/log.hpp"
#include "herald/core/pairing.hpp"
#include "runtime/runtime.hpp"
#include "test_shell.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace herald::desktop::testing {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "herald-rt-XXXXXX").string();
        // mkdtemp replaces the six X characters in the buffer itself, so it needs a writable
        // string; it returns that same buffer, or null when no folder could be made.
        char* made = ::mkdtemp(pattern.data());
        if (!made)
            throw std::runtime_error("mkdtemp failed");
        m_path = made;
    }
    ~TempDir()
    {
        // The overload with an error code reports a failed removal there instead of throwing; an
        // exception leaving a destructor would end the test process.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Writes a small file whose name is a screenshot name; the content is not an image.
inline std::filesystem::path write_file(const std::filesystem::path& path, std::string_view content = "png")
{
    // Creating the parents first lets a test name a file in a folder that does not exist yet, such
    // as data/settings.json or sub/shot.png.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

// A file that cannot be opened reads as an empty string, so a test that must tell a missing file
// from an empty one has to check for existence itself.
inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An OCR engine that reads every screenshot as the same lines.
class FixedOcrEngine : public core::OcrEngine {
public:
    explicit FixedOcrEngine(std::vector<std::string> lines)
        : m_lines(std::move(lines))
    {
    }
    std::string_view name() const override { return "fixed"; }
    Result<std::vector<std::string>> recognize(const std::filesystem::path&, const core::RgbImage&) const override
    {
        return m_lines;
    }

private:
    std::vector<std::string> m_lines;
};

inline Timings fast_timings()
{
    // Base and cap keep the one-to-sixty ratio of the default back-off (5 s and 300 s), here as 5
    // ms and 300 ms. The hour for the account refresh lies far beyond the 10 and 15 second limits
    // of the waits below, so it does not come due during them.
    Timings t;
    t.pairing_poll = std::chrono::milliseconds(20);
    t.pairing_retry = std::chrono::milliseconds(30);
    t.uploader_idle = std::chrono::milliseconds(60);
    t.backoff_base = std::chrono::milliseconds(5);
    t.backoff_cap = std::chrono::milliseconds(300);
    t.account_refresh = std::chrono::hours(1);
    t.api_timeout = std::chrono::milliseconds(2'000);
    t.watch.delay = std::chrono::milliseconds(50);
    t.watch.tick = std::chrono::milliseconds(10);
    t.settle.pause = std::chrono::milliseconds(20);
    return t;
}

// One runtime against the stand-in service, with its data and screenshot folders in a temporary folder.
struct RuntimeEnv {
    // Declared first and therefore destroyed last: the folder is removed after the service, the
    // shell pointer and the app pointer of this struct are gone.
    TempDir dir;
    devservice::DevService service;
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();
    std::shared_ptr<Herald> app;
    HeraldOptions options;
    std::filesystem::path screenshots;
    std::optional<std::string> server_url_env; // defaults to the stand-in's address

    RuntimeEnv()
    {
        if (!service.start())
            throw std::runtime_error("the stand-in service did not start");
        shell->data_dir = dir.path() / "data";
        screenshots = dir.path() / "shots";
        std::filesystem::create_directories(screenshots);
        options.timings = fast_timings();
        options.start_clipboard_listener = false;
        options.zone = *core::LocalZone::named("UTC");
        // This sets the optional to an empty list, which is not the same as leaving it unset. A
        // test that wants an engine such as FixedOcrEngine adds it before start().
        options.ocr_engines.emplace();
    }

    // Only the presence of server_url_env counts, so an empty string in it is returned as it is.
    // Set it before store_token() and start(), since both take the address at the time they are
    // called.
    std::string url() const { return server_url_env ? *server_url_env : service.base_url(); }
    std::string credential_service() const { return credential_service_for(url()); }

    // Writes settings.json with the screenshot folder set (so that the watcher has a folder).
    void write_settings(const std::string& json) { write_file(dir.path() / "data" / "settings.json", json); }
    void use_screenshot_folder() { write_settings("{\"screenshotsDir\": \"" + screenshots.string() + "\"}"); }

    // ASSERT_TRUE returns from this helper alone, so after a failed store the test is marked as
    // failed but its body goes on.
    void store_token(const std::string& token) { ASSERT_TRUE(core::store_device_token(credential_service(), token)); }

    std::shared_ptr<Herald> start()
    {
        // The lambda keeps its own copy of the address, so the runtime's lookup does not depend on
        // this struct. A getenv set by the test replaces the lookup altogether.
        auto env_url = url();
        if (!options.getenv) {
            options.getenv = [env_url](const char* name) -> std::optional<std::string> {
                if (std::string_view(name) == "EMBERLANE_SERVER_URL")
                    return env_url;
                return std::nullopt;
            };
        }
        app = Herald::create(shell, std::move(options));
        return app;
    }

    ~RuntimeEnv()
    {
        core::delete_device_token(credential_service());
        service.stop();
    }

    bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return shell->wait_until(done, timeout);
    }
    bool wait_phase(PairingPhaseKind kind)
    {
        // Needs start() first, because app is null until then. The lock is taken anew for each
        // poll and held for the comparison alone, which leaves the workers free to change the
        // phase in between.
        return wait([&] { return app->state.lock()->phase.kind == kind; });
    }
};

} // namespace herald::desktop::testing

#include <spdlog/sinks/base_sink.h>

namespace herald::desktop::testing {

// Collects every log line (target, level and message) for assertions.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines()
    {
        // The base class holds its own mutex while it calls sink_it_, but not here, so the list
        // has a second mutex that both sides take. Returning a copy lets contains() search without
        // holding it.
        std::lock_guard l(m_lines_mutex);
        return m_lines;
    }
    bool contains(std::string_view needle)
    {
        for (const auto& line : lines())
            if (line.find(needle) != std::string::npos)
                return true;
        return false;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        // Gives lines such as "[target][warning] text". Name and payload are built from pointer
        // and size because spdlog's views need not end in a null character.
        std::string line = "[" + std::string(msg.logger_name.data(), msg.logger_name.size()) + "]["
            + std::string(spdlog::level::to_string_view(msg.level).data()) + "] "
            + std::string(msg.payload.data(), msg.payload.size());
        std::lock_guard l(m_lines_mutex);
        m_lines.push_back(std::move(line));
    }
    void flush_() override { }

private:
    std::mutex m_lines_mutex;
    std::vector<std::string> m_lines;
};

// Call this before the code whose log lines the test wants to see; the sink starts empty and
// receives only what is logged after set_sinks.
inline std::shared_ptr<CaptureSink> capture_log()
{
    auto sink = std::make_shared<CaptureSink>();
    herald::log::set_sinks({sink});
    return sink;
}

} // namespace herald::desktop::testing

#include "commands.hpp"

#include <future>

namespace herald::desktop::testing {

// Calls a command and waits for its settlement (pumping the test shell's main thread meanwhile).
struct Called {
    bool known = false;
    CommandResult result;
};

inline Called call(RuntimeEnv& env, const std::string& command, const std::string& args = "{}")
{
    // A promise can be moved but not copied, so the callback holds it through a shared pointer,
    // which also keeps it alive until the command settles. Settling twice would throw from
    // set_value.
    auto settled = std::make_shared<std::promise<CommandResult>>();
    auto future = settled->get_future();
    Called out;
    out.known
        = invoke_dispatcher(env.app, command, args, [settled](CommandResult r) { settled->set_value(std::move(r)); });
    // For an unknown command there is no settlement to wait for, so the result stays
    // default-constructed.
    if (!out.known)
        return out;
    // A wait of zero milliseconds merely asks whether the result is there; blocking on the future
    // here would stop the shell's pumping, which the command may need in order to finish.
    env.wait([&] { return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        std::chrono::seconds(15));
    out.result = future.get();
    return out;
}

inline nlohmann::ordered_json state_of(RuntimeEnv& env)
{
    // The ordered variant keeps the keys in the order in which they were written, where the plain
    // json type would sort them.
    return nlohmann::ordered_json::parse(write_state_json(state_snapshot(*env.app)));
}

// A hunt report as the game copies it.
inline const std::string kPartyReport = "Session data: From 2024-03-15, 17:00:00 to 2024-03-15, 18:00:00\n"
                                        "Session: 01:00h\nLoot Type: Market\nLoot: 100,000\nSupplies: 50,000\n"
                                        "Balance: 50,000\nAldric Stormvale (Leader)\n\tLoot: 60,000\n";
// Unlike the party report it has no "Loot Type" line and no member block with a name and
// tab-indented values. The figures agree with each other: 10,000 loot less 2,000 supplies gives
// the balance of 8,000.
inline const std::string kSoloReport = "Session data: From 2024-03-15, 17:00:00 to 2024-03-15, 18:00:00\n"
                                       "Session: 01:00h\nLoot: 10,000\nSupplies: 2,000\nBalance: 8,000\n";

} // namespace herald::desktop::testing
