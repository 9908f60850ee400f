/*
 * Takes the process from its arguments to the event loop. The claim on the instance socket comes
 * first and decides whether anything else runs. Its result is kept, since a failure can be logged
 * only once the sinks exist and the listener starts only when there is a shell to receive
 * hand-overs. A failed claim or log file costs a warning; a failed configuration, shell or set-up
 * hook ends the process.
 */
#include "shell/launcher.hpp"

#include "herald/core/log.hpp"
#include "shell/logging.hpp"
#include "shell/paths.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <pthread.h>
#include <unistd.h>

namespace herald::desktop::shell {

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// A working directory that cannot be read, such as a deleted one, gives an empty string instead of
// an exception.
std::string current_dir()
{
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    return ec ? std::string() : dir.string();
}

// _Exit runs no static destructors or atexit handlers and need not flush stdio, so both streams
// are flushed first.
[[noreturn]] void stop(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

// The variable counts only when it is exactly 1: "true" leaves automation off.
bool automation_requested([[maybe_unused]] const std::vector<std::string>& arguments)
{
#ifdef HERALD_TEST_BUILD
    for (const auto& argument : arguments) {
        if (argument == "--automation") {
            return true;
        }
    }
    const char* env = std::getenv("HERALD_AUTOMATION");
    return env && std::strcmp(env, "1") == 0;
#else
    return false;
#endif
}

} // namespace

bool run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& work)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    // The thread gets the address of the caller's work, not a copy; the join below keeps that
    // object alive until it has run. An exception escaping from it would end the process.
    int created = pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        return false;
    }
    return pthread_join(thread, nullptr) == 0;
}

void launch_program(int argc, char** argv, ProgramHooks hooks, std::optional<PriorClaim> prior)
{
    const Identity identity;
    std::vector<std::string> arguments(argv, argv + argc);

    // 1. Single instance, before anything else is read, built or started (the launcher may have done it).
    const auto socket = instance_socket_path(identity.identifier);
    // A prior descriptor of 5 is wrapped in a listener, while -1 becomes an Io failure carrying
    // the prior error; neither claims the socket again.
    Result<InstanceClaim> claim = prior
        ? (prior->listen_fd >= 0
                  ? Result<InstanceClaim>(InstanceClaim {std::make_unique<InstanceListener>(prior->listen_fd, socket)})
                  : Result<InstanceClaim>(fail(ErrorCode::Io, prior->error)))
        : claim_instance(socket, Handover {arguments, current_dir()});
    // Success without a listener means that the running instance took the launch.
    if (claim && !claim->listener) {
        stop(0);
    }

    // 2. Logging.
    auto folder = log_dir(identity.identifier).value_or(std::filesystem::temp_directory_path() / identity.identifier);
    auto logging = install_logging(folder);
    auto log = herald::log::get("emberlane_herald_lib::shell");
    if (!logging) {
        log->warn("could not open the log file: {}", logging.error().message);
    }
    if (!claim) {
        log->warn("running without the single-instance guard: {}", claim.error().message);
    }

    // 3. The configuration, on a thread of its own with a large stack.
    std::optional<ShellConfig> config;
    // The lambda writes config by reference without a lock, which works because a started thread
    // is joined before the call returns.
    bool built = run_on_sized_thread(kConfigStack, [&] {
        config = default_shell_config(hooks.assets, arguments);
        config->automation = automation_requested(arguments);
    });
    if (!built || !config) {
        std::fprintf(stderr, "Emberlane Herald: the shell configuration could not be built\n");
        stop(101);
    }

    // 4. The shell and its hidden main window.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while running Emberlane Herald: no display\n");
        stop(1);
    }
    auto shell = GtkShell::create(std::move(*config));
    if (!shell) {
        std::fprintf(stderr, "error while running Emberlane Herald: %s\n", shell.error().message.c_str());
        stop(1);
    }
    std::shared_ptr<GtkShell> app = *shell;
    // The bare pointer avoids a cycle: a shared_ptr held in the shell's own handler would keep the
    // shell alive.
    app->set_window_event_handler([raw = app.get(), handler = hooks.window_event](std::string_view label, WindowEvent& event) {
        if (handler) {
            handler(*raw, label, event);
        }
    });
    app->set_command_handler(hooks.commands);
    if (claim && claim->listener) {
        claim->listener->start([raw = app.get(), handler = hooks.second_instance](Handover handover) {
            if (handler) {
                handler(*raw, handover);
            }
        });
    }

    // 5. The set-up hook; its failure is fatal.
    if (hooks.setup) {
        if (auto ok = hooks.setup(app); !ok) {
            log->error("set-up failed: {}", ok.error().message);
            std::fprintf(stderr, "error while running Emberlane Herald: %s\n", ok.error().message.c_str());
            stop(1);
        }
    }

    // The listener lives as long as the process: the loop below never returns.
    static std::unique_ptr<InstanceListener> listener;
    // Moving the unique_ptr leaves the started listener at its address; after a failed claim the
    // static stays empty.
    if (claim) {
        listener = std::move(claim->listener);
    }
    app->run_event_loop();
}

} // namespace herald::desktop::shell
