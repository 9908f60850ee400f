#pragma once

// The update thread: a minute after start and then every six hours it asks the updater for a newer release,
// downloads it, holds it back while a copied hunt report waits for the user, and installs it, which starts
// the installer and ends the program.

#include "shell_interface.hpp"
#include "updater/config.hpp"

#include <chrono>
#include <functional>

namespace herald::desktop {

struct UpdateTimings {
    std::chrono::milliseconds initial_delay = std::chrono::seconds(60);
    std::chrono::milliseconds between_cycles = std::chrono::seconds(21'600);
    std::chrono::milliseconds capture_recheck = std::chrono::seconds(30);
};

struct UpdateLoopOptions {
    updater::UpdateSettings settings = updater::configured_update_settings();
    UpdateTimings timings;
    // Whether a copied hunt report is pending (the runtime state's `pending_capture`, read under the state
    // lock). Left empty when no runtime state is registered: the install then goes ahead at once.
    std::function<bool()> capture_pending;
    // How the thread waits. Tests replace it to follow or steer the loop's waits.
    std::function<void(std::chrono::milliseconds)> sleep_for;
};

enum class UpdateCycleOutcome {
    NothingOffered,
    Failed,
    Installed,
};

// One cycle: check, download, hold back while a capture is pending, install, exit through the shell.
// Every failure is logged as the warning "update check failed: " and its text, and ends the cycle.
UpdateCycleOutcome run_update_cycle(Shell& shell, const UpdateLoopOptions& options);

// The body of the detached update thread; never returns. The shell must outlive the process's threads.
[[noreturn]] void update_loop(Shell& shell, UpdateLoopOptions options);

} // namespace herald::desktop
