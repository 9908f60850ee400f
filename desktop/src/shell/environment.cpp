#include "shell/environment.hpp"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace herald::desktop::shell {

namespace {

    // The names that this process set itself, written once while it had a single thread and only read after.
    std::vector<const char*>& added_names()
    {
        static std::vector<const char*> names;
        return names;
    }

    void set_unless_given(const char* name, const char* value)
    {
        if (std::getenv(name)) {
            return;
        }
        ::setenv(name, value, 0);
        added_names().push_back(name);
    }

} // namespace

void prepare_program_environment()
{
    // The pages are drawn on the CPU (the shell turns hardware acceleration off), yet WebKit's DMA-BUF
    // renderer would bring up the GL driver in this process only to show those frames: under Mesa's software
    // driver that is eight threads and about 13 MB of PSS while the program waits in the tray. The window
    // draws the same without it. A browser of the user's that is built on WebKit must not lose it, though.
    set_unless_given("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    // When it opens the display, GDK asks the X server for GLX to choose visuals for GL drawing, and that
    // loads the GL driver into the process: under Mesa that is llvmpipe and all of LLVM, about 26 MB of PSS
    // (8 MB of it the process's own) that stay while the program waits in the tray. Nothing of the program
    // draws with GL through GDK: the page's frames come from WebKit's web process in shared memory and are
    // drawn with cairo, which this leaves as it was.
    set_unless_given("GDK_GL", "disable");
}

void restore_user_environment(GAppLaunchContext* context)
{
    for (const char* name : added_names()) {
        g_app_launch_context_unsetenv(context, name);
    }
}

} // namespace herald::desktop::shell
