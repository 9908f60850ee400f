/*
 * Lets a true condition pass and turns a false one into an abort.
 */
#include "harness.hpp"

#include <cstdio>
#include <cstdlib>

namespace herald::fuzz {

void check(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
}

} // namespace herald::fuzz
