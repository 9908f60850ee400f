// The program's entry in its shared library, called by the small launcher (main.cpp) once the launch is
// known to be the running instance.

#include "lib.hpp"
#include "shell/environment.hpp"

extern "C" __attribute__((visibility("default"))) void herald_program_main(
    int argc, char** argv, int listen_fd, const char* claim_error, const char* const* start_environment)
{
    // The launcher has started no thread, and loading this library starts none either.
    herald::desktop::shell::remember_start_environment(start_environment);
    herald::desktop::shell::prepare_program_environment();
    herald::desktop::run(
        argc, argv, herald::desktop::shell::PriorClaim {listen_fd, claim_error ? claim_error : std::string()});
}
