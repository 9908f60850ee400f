/*
 * One mutex guards the record, the queue of posted closures and the event hook, and one condition
 * variable wakes a waiting test when a closure is posted or an event has been handled. Runtime
 * threads come in through the Shell overrides, which write to the record or fail as the steering
 * fields tell them. The test then reads copies through calls such as window_ops(), or the record
 * itself while it holds lock(). Posted work does not run by itself: without pump() or wait_until()
 * it stays in the queue.
 */
#pragma once

// A shell for runtime tests: it records what the runtime asked of it (events, window operations, opened
// addresses, autostart) and runs the closures posted to the "main thread" on the test's own thread, whenever
// the test pumps it (wait_until pumps while it waits).

#include "shell_interface.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace herald::desktop::testing {

class TestShell : public Shell {
public:
    // --- What the test steers.
    std::string app_version = "0.2.1";
    std::filesystem::path resources;
    std::optional<std::filesystem::path> data_dir;
    std::vector<std::string> args {"emberlane-herald"};
    std::optional<std::filesystem::path> next_pick; // the folder picker's answer
    bool autostart_fails = false;
    bool build_window_fails = false;
    std::optional<MonitorInfo> monitor;
    // Called on the emitting thread after each event was recorded, with no lock of the shell held. The hook
    // may outlive the test's stack: capture shared state only.
    void set_on_emit(std::function<void(std::string_view)> hook)
    {
        auto l = lock();
        m_on_emit = std::move(hook);
    }

    // --- Recording, read under lock().
    struct Record {
        std::vector<std::string> events;
        std::vector<std::string> window_ops; // "build:hunt", "show:hunt", "focus:hunt", "close:hunt", "move:hunt:x,y"
        std::vector<std::string> opened; // urls and paths
        std::vector<WindowProps> built;
        // A closed window keeps its entry with false, so a label that is present does not yet mean
        // an open window; has_window() and close_window() check both.
        std::map<std::string, bool> windows; // label -> exists
        bool autostart = false;
        int picks = 0;
    };

    // The mutex is not recursive: a test that holds this lock must not call window_ops(),
    // opened(), pump() or another method that locks, or it blocks itself.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(m_mutex); }
    // Hands out a reference without locking, so the caller keeps lock() held for as long as it
    // uses the record.
    Record& rec() { return m_rec; }

    std::size_t state_changed_count() const
    {
        auto l = lock();
        std::size_t n = 0;
        for (const auto& e : m_rec.events)
            n += e == "state-changed";
        return n;
    }
    std::vector<std::string> window_ops() const
    {
        auto l = lock();
        return m_rec.window_ops;
    }
    std::vector<std::string> opened() const
    {
        auto l = lock();
        return m_rec.opened;
    }
    // Makes a window exist without a trace in `built` or `window_ops`, so later checks of those
    // see the runtime's own work alone.
    void add_window(const std::string& label)
    {
        auto l = lock();
        m_rec.windows[label] = true;
    }

    // Runs the closures posted so far on the calling thread (the test's "main thread").
    void pump()
    {
        // Takes one closure at a time and runs it with the lock released, so the closure may call
        // back into the shell. Work that a closure posts is run in the same pump, in posting
        // order.
        for (;;) {
            std::function<void()> work;
            {
                auto l = lock();
                if (m_posted.empty())
                    return;
                work = std::move(m_posted.front());
                m_posted.pop_front();
            }
            work();
        }
    }

    // Pumps posted closures until `done` holds (checked under no lock) or the timeout runs out.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            pump();
            // Comes before the deadline check, so the condition is tested at least once even with
            // a timeout of zero.
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::unique_lock l(m_mutex);
            // The wait is short because not all changes notify: window operations do not, and a
            // notification may fall between pump() and this wait. After 5 ms at most the queue and
            // the condition are looked at again.
            m_cv.wait_for(l, std::chrono::milliseconds(5));
        }
    }

    // --- Shell.
    Result<void> post_to_main(std::function<void()> work) override
    {
        {
            auto l = lock();
            m_posted.push_back(std::move(work));
        }
        m_cv.notify_all();
        return {};
    }
    // Nobody joins this thread, so the closure must own or share what it touches; it may still run
    // after the test body has ended.
    void spawn_blocking(std::function<void()> work) override { std::thread(std::move(work)).detach(); }
    void emit_to_all(std::string_view event) override
    {
        {
            auto l = lock();
            m_rec.events.emplace_back(event);
        }
        std::function<void(std::string_view)> hook;
        {
            auto l = lock();
            // Copied under the lock and called after it is released: the hook can then use locking
            // calls such as state_changed_count(), and a set_on_emit() meanwhile does not destroy
            // the function that is running.
            hook = m_on_emit;
        }
        if (hook)
            hook(event);
        // Notifies after the hook has returned, so a waiter woken here also sees what the hook
        // changed.
        m_cv.notify_all();
    }
    bool has_window(std::string_view label) override
    {
        auto l = lock();
        auto it = m_rec.windows.find(std::string(label));
        return it != m_rec.windows.end() && it->second;
    }
    Result<void> build_window(const WindowProps& props) override
    {
        auto l = lock();
        // A refused build leaves the record untouched: no props, no window, no "build:" entry.
        if (build_window_fails)
            return fail(ErrorCode::Internal, "no display");
        m_rec.built.push_back(props);
        m_rec.windows[props.label] = true;
        m_rec.window_ops.push_back("build:" + props.label);
        return {};
    }
    Result<void> unminimize_window(std::string_view label) override { return op("unminimize", label); }
    Result<void> show_window(std::string_view label) override { return op("show", label); }
    Result<void> focus_window(std::string_view label) override { return op("focus", label); }
    Result<void> hide_window(std::string_view label) override { return op("hide", label); }
    // The label is ignored; whatever window is asked about, the answer is the test's one
    // `monitor`.
    Result<std::optional<MonitorInfo>> window_monitor(std::string_view) override { return monitor; }
    Result<void> set_window_position(std::string_view label, std::int32_t x, std::int32_t y) override
    {
        // The position travels as part of the label: "hunt" at 10 and -20 is recorded as
        // "move:hunt:10,-20".
        return op("move", std::string(label) + ":" + std::to_string(x) + "," + std::to_string(y));
    }
    Result<void> close_window(std::string_view label) override
    {
        auto l = lock();
        auto it = m_rec.windows.find(std::string(label));
        // Closing an unknown or already closed window fails and records nothing, so a second close
        // of the same label adds no second entry.
        if (it == m_rec.windows.end() || !it->second)
            return fail(ErrorCode::NotFound, "no such window");
        it->second = false;
        m_rec.window_ops.push_back("close:" + std::string(label));
        return {};
    }
    Result<void> set_tray(const std::string&, const std::vector<MenuItem>&, std::function<void(const std::string&)>,
        std::function<void(TrayIconEvent)>) override
    {
        return {};
    }
    Result<void> open_url(const std::string& url) override
    {
        auto l = lock();
        m_rec.opened.push_back(url);
        return {};
    }
    Result<void> open_path(const std::filesystem::path& folder) override
    {
        auto l = lock();
        // Recorded before the failure is returned, so a test can check both the requested folder
        // and how the runtime deals with the error.
        m_rec.opened.push_back(folder.string());
        return fail(ErrorCode::NotFound, "no file manager here");
    }
    std::optional<std::filesystem::path> pick_folder() override
    {
        auto l = lock();
        ++m_rec.picks;
        // The answer is not used up: repeated picks return the same folder until the test changes
        // it, and a pick without an answer is counted too.
        return next_pick;
    }
    Result<void> enable_autostart() override
    {
        auto l = lock();
        if (autostart_fails)
            return fail(ErrorCode::Io, "read-only config");
        m_rec.autostart = true;
        return {};
    }
    Result<void> disable_autostart() override
    {
        auto l = lock();
        if (autostart_fails)
            return fail(ErrorCode::Io, "read-only config");
        m_rec.autostart = false;
        return {};
    }
    Result<bool> autostart_enabled() override
    {
        auto l = lock();
        if (autostart_fails)
            return fail(ErrorCode::Io, "read-only config");
        return m_rec.autostart;
    }
    // Ends the whole test process, not just the current test.
    void exit(int code) override { std::exit(code); }
    std::string version() const override { return app_version; }
    std::filesystem::path resource_dir() const override { return resources; }
    std::optional<std::filesystem::path> app_data_dir() const override { return data_dir; }
    std::vector<std::string> arguments() const override { return args; }

private:
    // Records the operation without looking at `windows`, so showing or moving a label that was
    // never built succeeds as well, unlike close_window().
    Result<void> op(const char* what, std::string_view label)
    {
        auto l = lock();
        m_rec.window_ops.push_back(std::string(what) + ":" + std::string(label));
        return {};
    }

    // Mutable so that const readers such as window_ops() can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    Record m_rec;
    std::deque<std::function<void()>> m_posted;
    std::function<void(std::string_view)> m_on_emit;
};

} // namespace herald::desktop::testing
