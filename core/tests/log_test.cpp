/*
 * Captures log output in a string stream to check the line layout and that a debug message is left
 * out.
 */
#include "herald/core/log.hpp"

#include <regex>

#include <spdlog/sinks/ostream_sink.h>

#include <gtest/gtest.h>

#include <sstream>

TEST(Log, LinesCarryUtcDateTimeTargetAndUpperCaseLevel)
{
    std::ostringstream out;
    herald::log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(out)});
    herald::log::get("emberlane_herald_core::queue")->warn("could not save queue: {}", "disk full");
    herald::log::get("emberlane_herald_lib")->debug("below the level");

    // The pattern must match the entire output, so a second line from the debug call would fail it
    // too.
    std::regex line(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[emberlane_herald_core::queue\]\[WARN\] )"
                    R"(could not save queue: disk full\n$)");
    EXPECT_TRUE(std::regex_match(out.str(), line)) << out.str();
}
