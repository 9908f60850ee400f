#include "runtime/allocator.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace herald::desktop {

namespace {

    // The main arena and one more: the threads that allocate much (the pipeline, the import, the
    // recognisers' helpers) rarely run at once, and when they do they wait a moment for the arena's lock
    // instead of each keeping memory of its own.
    constexpr int kArenas = 2;
    // Decoded screenshots, their grey and scaled copies and the recognisers' large buffers lie above this;
    // a fixed value also keeps glibc from raising it after the first large free.
    constexpr int kMapThreshold = 512 * 1024;

    constexpr const char* kTunables = "GLIBC_TUNABLES";
    constexpr const char* kHugePages = "glibc.malloc.hugetlb=1";
    // Set only across the restart: the user's GLIBC_TUNABLES, with a leading "=" so that an empty one is told
    // from none.
    constexpr const char* kUserTunables = "HERALD_USER_GLIBC_TUNABLES";

    // Whether the kernel gives a process transparent huge pages only where it asks for them ("[madvise]").
    bool huge_pages_on_request()
    {
        std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
        const std::string modes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return modes.find("[madvise]") != std::string::npos;
    }

} // namespace

void use_huge_pages(char** argv)
{
    if (const char* user = std::getenv(kUserTunables)) {
        // The restarted process: glibc has read the settings, and whatever this process starts gets the
        // user's own.
        const std::string given(user);
        if (given.empty() || given[0] != '=')
            ::unsetenv(kTunables);
        else
            ::setenv(kTunables, given.c_str() + 1, 1);
        ::unsetenv(kUserTunables);
        return;
    }
    const char* tunables = std::getenv(kTunables);
    const std::string given = tunables ? tunables : "";
    if (given.find("glibc.malloc.hugetlb=") != std::string::npos || !huge_pages_on_request())
        return;
    ::setenv(kUserTunables, tunables ? ("=" + given).c_str() : "", 1);
    // First, since glibc keeps only the first setting in the environment it leaves to the process.
    ::setenv(kTunables, given.empty() ? kHugePages : (std::string(kHugePages) + ":" + given).c_str(), 1);
    // The executable's own path rather than /proc/self/exe, whose name the system would show for the process.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        ::execv(self, argv);
    }
    // The restart failed: go on as the process is, with the user's environment as it was.
    if (tunables)
        ::setenv(kTunables, given.c_str(), 1);
    else
        ::unsetenv(kTunables);
    ::unsetenv(kUserTunables);
}

void configure_allocator()
{
    mallopt(M_ARENA_MAX, kArenas);
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
}

void release_freed_memory() { malloc_trim(0); }

} // namespace herald::desktop
