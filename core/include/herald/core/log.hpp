#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace herald::log {

// Log lines carry the module path as their target, for example "emberlane_herald_core::queue".
// Every target shares the same sinks and level; the program installs its sinks at start, tests install
// a capturing sink. Before anything is installed, lines go to standard output.
// Thread-safe: any thread may fetch a logger and log.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Replaces the sinks of every existing and future logger. Level Info and above is kept.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);

// The line layout: "[2026-12-16][10:23:54][target][INFO] message", in UTC.
void apply_layout(spdlog::logger& logger);

} // namespace herald::log
