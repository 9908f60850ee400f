// The runtime's workers are detached threads that the program never joins, as in the program itself. A test
// process therefore ends with _exit once the tests have run, so that no worker meets half-destroyed statics.

#include "herald/core/api.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    static herald::core::CurlGlobal curl;
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::fflush(nullptr);
    ::_exit(rc);
}
