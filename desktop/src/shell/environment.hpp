#pragma once

// The program's own environment and the one it gives the programs that it starts for the user (the browser,
// the file manager, the installer of an update). The launcher and the program set variables for the
// libraries they load (GL, WebKit, ONNX Runtime); they are meant for this process and WebKit's helpers only.
// The user's programs get the environment that the program itself was started with.

#include <string>
#include <vector>

namespace herald::desktop::shell {

// Keeps the environment that the process was started with, `entries` being NAME=VALUE texts ended by a null
// pointer as in environ, before anything of the program changed it. The launcher takes it first thing and
// hands it to the program. Call it while the process has a single thread.
void remember_start_environment(const char* const* entries);

// Sets what the libraries read at start. A process that remembered no start environment takes the one it
// has now as its start environment first. Call it while the process has a single thread: setenv is not safe
// beside a thread that reads the environment. A value that the user set is kept.
void prepare_program_environment();

// The environment for a program started for the user, as NAME=VALUE texts: the process's environment with
// every variable that the process added since it started taken out again and every one that it changed
// given back its value from the start. What the process removed stays removed: those are the start-up
// tokens (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN) that the toolkit takes for this process's own window.
std::vector<std::string> user_environment();

} // namespace herald::desktop::shell
