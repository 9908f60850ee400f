#pragma once

// Starts the shell in the order the program relies on: the single-instance check first (a second launch
// hands over its arguments and exits 0 before anything else is built), then logging, then the configuration
// on a thread with an 8 MiB stack, the shell with its hidden window `main`, the set-up hook, and the loop.

#include "shell/gtk_shell.hpp"
#include "shell/single_instance.hpp"

#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <span>

namespace herald::desktop::shell {

struct ProgramHooks {
    std::span<const EmbeddedAsset> assets;
    std::function<Result<void>(const std::shared_ptr<GtkShell>&)> setup;
    std::function<void(Shell&, std::string_view label, WindowEvent&)> window_event;
    CommandHandler commands;
    std::function<void(Shell&, const Handover&)> second_instance;
};

// The single-instance claim when the small launcher already made it, before the program's libraries were
// loaded: the listening socket, or why there is none.
struct PriorClaim {
    int listen_fd = -1;
    std::string error;
};

// Never returns: the process ends from inside the event loop (or with 0 after a hand-over, 101 when the
// configuration cannot be built, 1 when the shell or the set-up hook fails).
[[noreturn]] void launch_program(int argc, char** argv, ProgramHooks hooks, std::optional<PriorClaim> prior = {});

// Runs `work` on a new thread with the given stack size and waits for it; false when no thread could be made.
bool run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& work);

} // namespace herald::desktop::shell
