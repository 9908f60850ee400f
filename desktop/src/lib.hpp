#pragma once

// The program's start and its hand-over to the shell: `run` assembles the shell and gives it the main
// thread; `setup_app` builds the runtime state, the tray and the update thread; the small callbacks keep the
// program a single, always-running instance whose main window only hides when closed.

#include "herald/core/result.hpp"
#include "runtime/runtime.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/launcher.hpp"
#include "shell_interface.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace herald::desktop {

// The process entry: calls `run`.
[[noreturn]] void start_program(int argc, char** argv);
// `prior` is the launcher's single-instance claim, when it made one.
[[noreturn]] void run(int argc, char** argv, std::optional<shell::PriorClaim> prior = {});

// The set-up hook, on the main thread once the shell has created the hidden window `main`. Registers the
// built Herald in `managed` (the state the commands reach). Tests pass their own runtime options.
Result<void> setup_app(
    const std::shared_ptr<Shell>& shell, std::shared_ptr<Herald>& managed, HeraldOptions options = {});

void on_main_window_event(Shell& shell, std::string_view label, shell::WindowEvent& event);
void on_second_instance(Shell& shell, const std::vector<std::string>& arguments, const std::string& working_dir);
void show_main_window(Shell& shell);

// Whether the command line asks to start hidden: some argument equals "--minimized" exactly.
bool has_minimized_flag(const std::vector<std::string>& arguments);

// The tray menu, top to bottom; the empty id is the separator.
std::vector<MenuItem> tray_menu_items();
void on_tray_menu_event(const std::shared_ptr<Herald>& app, const std::string& id);
void on_tray_icon_event(Shell& shell, TrayIconEvent event);

} // namespace herald::desktop
