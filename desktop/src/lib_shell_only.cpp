// The program's start while the runtime library is not yet part of the build: the shell and its main
// window on a dispatcher that knows no commands. Replaced by lib.cpp as soon as herald_runtime exists.

#include "lib.hpp"

#include "shell/launcher.hpp"

namespace herald::desktop::shell {
std::span<const EmbeddedAsset> program_assets();
}

namespace herald::desktop {

void start_program(int argc, char** argv) { run(argc, argv); }

void run(int argc, char** argv)
{
    shell::ProgramHooks hooks;
    hooks.assets = shell::program_assets();
    hooks.setup = [](const std::shared_ptr<shell::GtkShell>& gtk) -> Result<void> {
        show_main_window(*gtk);
        return {};
    };
    hooks.window_event = on_main_window_event;
    hooks.commands = [](const std::string&, const std::string&, std::function<void(shell::CommandReply)>) {
        return false;
    };
    hooks.second_instance = [](Shell& shell, const shell::Handover&) { show_main_window(shell); };
    shell::launch_program(argc, argv, std::move(hooks));
}

void on_main_window_event(Shell& shell, std::string_view label, shell::WindowEvent& event)
{
    if (event.kind == shell::WindowEventKind::CloseRequested && label == "main") {
        event.prevent_default = true;
        (void)shell.hide_window("main");
    }
}

void show_main_window(Shell& shell)
{
    (void)shell.unminimize_window("main");
    (void)shell.show_window("main");
    (void)shell.focus_window("main");
}

} // namespace herald::desktop
