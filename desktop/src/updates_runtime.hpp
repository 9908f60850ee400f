#pragma once

// The update loop wired to the runtime: the pending capture that holds an install back is read from the
// shared Herald under its state lock. Kept apart from updates.hpp so that the updater builds and is tested
// without the runtime.

#include "runtime.hpp"
#include "updates.hpp"

#include <memory>
#include <thread>

namespace herald::desktop {

// The loop's options for the program: the configured settings and the look at `pending_capture`. The loop
// holds the runtime state only weakly: when none is registered any more, nothing holds the install back.
inline UpdateLoopOptions update_loop_options(const std::shared_ptr<Herald>& app, UpdateLoopOptions options = {})
{
    options.capture_pending = [weak = std::weak_ptr<Herald>(app)] {
        auto herald = weak.lock();
        return herald && herald->state.lock()->pending_capture.has_value();
    };
    return options;
}

// Starts the detached update thread; it keeps its own reference to the shell. Throws std::system_error when
// the thread cannot be started, which the set-up hook treats as fatal.
inline void start_update_thread(const std::shared_ptr<Herald>& app, UpdateLoopOptions options = {})
{
    std::thread([shell = app->shell_ptr(), loop_options = update_loop_options(app, std::move(options))] {
        update_loop(*shell, loop_options);
    }).detach();
}

} // namespace herald::desktop
