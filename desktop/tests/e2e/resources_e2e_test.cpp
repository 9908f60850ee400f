// The build tree's program, as `make run` and the end-to-end tests start it: it loads both OCR engines from the
// resources of its own tree, with no environment variable pointing at them.

#include "resources_support.hpp"

#include <gtest/gtest.h>

using namespace herald::e2e;

TEST(Resources, BuildTreeProgramLoadsBothEnginesAndUploadsTheNameItReads)
{
    ProgramSession session(current_test_name());
    expect_reads_with_both_engines(session);
}
