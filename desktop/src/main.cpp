// The launcher. A second launch only has to hand its arguments to the running instance and exit, so this
// executable links nothing but the C++ runtime: the single-instance check runs before GTK, WebKit and the
// rest of the program (the shared library beside this file) are loaded, which makes the hand-over take a
// few milliseconds instead of the better part of a second.

#include "runtime/allocator.hpp"
#include "shell/executable.hpp"
#include "shell/instance_claim.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <dlfcn.h>

extern char** environ;

namespace {

constexpr const char* kProgramLibrary = "libemberlane-herald-app.so";
using Entry
    = void (*)(int argc, char** argv, int listen_fd, const char* claim_error, const char* const* start_environment);

// What the launcher sets for the libraries that the program loads, each read once when its library starts.
// They are set while this is the process's only thread, since setenv is not safe beside a thread that reads
// the environment. The programs started for the user never get them: those get the environment that the
// launcher was started with, whatever this list holds.
struct LibrarySetting {
    const char* name;
    const char* value;
    bool keep_users; // a value that the user set is kept
};
constexpr LibrarySetting kLibrarySettings[] = {
    // The ONNX Runtime that the program loads for text recognition reports usage to its maker unless this is
    // set before it starts.
    {"ORT_DISABLE_TELEMETRY", "1", false},
    // Tesseract's OpenMP runtime reads its thread limit when the program library loads it; one thread a read
    // leaves the cores to the game.
    {"OMP_THREAD_LIMIT", "1", true},
};

} // namespace

int main(int argc, char** argv)
{
    // The environment that the user gave the program, before anything of the program changes it: the
    // programs started for the user (browser, file manager, an update's installer) get it.
    std::vector<std::string> given_text;
    for (char** entry = environ; *entry; ++entry) {
        given_text.emplace_back(*entry);
    }
    std::vector<const char*> given;
    for (const auto& entry : given_text) {
        given.push_back(entry.c_str());
    }
    given.push_back(nullptr);

    // The allocator's arenas are fixed when the second thread first allocates, and nothing that the program
    // library loads may have started one yet: this is the process's only thread.
    herald::desktop::configure_allocator();
    for (const LibrarySetting& setting : kLibrarySettings) {
        ::setenv(setting.name, setting.value, setting.keep_users ? 0 : 1);
    }
    using namespace herald::desktop::shell;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    auto claim = claim_instance_socket(instance_socket_path(kProgramIdentifier),
        Handover {std::vector<std::string>(argv, argv + argc), ec ? std::string() : cwd.string()});
    if (claim && claim->handed_over) {
        return 0;
    }

    // The library lies at the same place relative to this executable in the build tree and in an installed
    // tree (cmake/HeraldLayout.cmake), so a moved installation still finds it. Where the executable lies must
    // be known for sure: a library found relative to a guess could come from any folder.
    const auto self = program_executable(argc > 0 ? argv[0] : "");
    if (!self) {
        std::fprintf(stderr,
            "error while running Emberlane Herald: cannot tell where the program's executable lies (start it by "
            "its full path)\n");
        return 1;
    }
    const auto library = (self->parent_path() / HERALD_LIBRARY_FROM_EXECUTABLE / kProgramLibrary).lexically_normal();
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* entry = handle ? reinterpret_cast<Entry>(dlsym(handle, "herald_program_main")) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "error while running Emberlane Herald: %s\n", dlerror());
        return 1;
    }
    const std::string error = claim ? std::string() : claim.error().message;
    entry(argc, argv, claim ? claim->listen_fd : -1, claim ? nullptr : error.c_str(), given.data());
    return 1;
}
