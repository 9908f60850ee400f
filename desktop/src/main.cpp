// The launcher. A second launch only has to hand its arguments to the running instance and exit, so this
// executable links nothing but the C++ runtime: the single-instance check runs before GTK, WebKit and the
// rest of the program (the shared library beside this file) are loaded, which makes the hand-over take a
// few milliseconds instead of the better part of a second.

#include "runtime/allocator.hpp"
#include "shell/instance_claim.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <dlfcn.h>

namespace {

constexpr const char* kProgramLibrary = "libemberlane-herald-app.so";
using Entry = void (*)(int argc, char** argv, int listen_fd, const char* claim_error);

} // namespace

int main(int argc, char** argv)
{
    // Before anything else, since it may start the process anew.
    herald::desktop::use_huge_pages(argv);
    // The allocator's arenas are fixed when the second thread first allocates, and nothing that the program
    // library loads may have started one yet: this is the process's only thread.
    herald::desktop::configure_allocator();
    // The ONNX Runtime that the program loads for text recognition reports usage to its maker unless this is
    // set before it starts; setting it here, while this is the process's only thread, is safe.
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    // Tesseract's OpenMP runtime reads its thread limit when the program library loads it; one thread a read
    // leaves the cores to the game. A limit that the user set is kept.
    ::setenv("OMP_THREAD_LIMIT", "1", 0);
    using namespace herald::desktop::shell;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    auto claim = claim_instance_socket(instance_socket_path(kProgramIdentifier),
        Handover {std::vector<std::string>(argv, argv + argc), ec ? std::string() : cwd.string()});
    if (claim && claim->handed_over) {
        return 0;
    }

    // The library lies at the same place relative to this executable in the build tree and in an installed
    // tree (cmake/HeraldLayout.cmake), so a moved installation still finds it.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto library = ((ec ? std::filesystem::path(argv[0]) : self).parent_path() / HERALD_LIBRARY_FROM_EXECUTABLE
        / kProgramLibrary).lexically_normal();
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* entry = handle ? reinterpret_cast<Entry>(dlsym(handle, "herald_program_main")) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "error while running Emberlane Herald: %s\n", dlerror());
        return 1;
    }
    const std::string error = claim ? std::string() : claim.error().message;
    entry(argc, argv, claim ? claim->listen_fd : -1, claim ? nullptr : error.c_str());
    return 1;
}
