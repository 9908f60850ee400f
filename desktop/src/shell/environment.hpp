#pragma once

// Settings that the program makes in its own environment for the libraries it loads. They are meant for this
// process and WebKit's helpers only: the programs that it starts for the user (the browser, the file manager)
// get the environment that the user gave the program.

#include <gio/gio.h>

namespace herald::desktop::shell {

// Sets what the libraries read at start. Call it while the process has a single thread: setenv is not safe
// beside a thread that reads the environment. A value that the user set is kept.
void prepare_program_environment();

// Makes `context` start programs without the settings that prepare_program_environment added.
void restore_user_environment(GAppLaunchContext* context);

} // namespace herald::desktop::shell
