#pragma once

// Exceptions must not cross GLib's C frames (they would end the process); every callback that the shell
// hands to GLib runs the program's code through this guard, which logs what escaped instead.

#include "herald/core/log.hpp"

#include <exception>
#include <utility>

namespace herald::desktop::shell {

template <class Work>
void guarded(const char* where, Work&& work) noexcept
{
    try {
        std::forward<Work>(work)();
    } catch (const std::exception& error) {
        herald::log::get("emberlane_herald_lib::shell")->error("{} failed: {}", where, error.what());
    } catch (...) {
        herald::log::get("emberlane_herald_lib::shell")->error("{} failed", where);
    }
}

} // namespace herald::desktop::shell
