#pragma once

// The hand-off of copied hunt reports and the hunt window.

#include "runtime/runtime.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace herald::desktop {

inline constexpr std::string_view kHuntWindowLabel = "hunt";
inline constexpr std::string_view kMainWindowLabel = "main";

// The report handler given to the clipboard listener: drops the report while no device token is stored,
// else makes it the pending capture and starts the thread that announces it. Any thread.
void accept_capture(const std::shared_ptr<Herald>& app, std::string text, core::CaptureKind kind);
// The body of the announcement thread: fetches the account when none is known, has the main thread open
// the hunt window and emits "state-changed".
void announce_capture(const std::shared_ptr<Herald>& app);
// Main thread only: shows the hunt window, building and placing it when it does not exist.
void open_hunt_window(const std::shared_ptr<Herald>& app);
// Asks the hunt window to close when it exists; failures ignored. Any thread.
void close_hunt_window(Shell& shell);

// A copy of the pending report of the wanted kind, with its serial, or the error key "noHunt".
struct TakenCapture {
    std::string text;
    std::uint64_t serial = 0;
};
tl::expected<TakenCapture, std::string> take_pending_capture(Herald& app, core::CaptureKind wanted);

// The hunt window's properties, and where its outer top-left corner goes on a monitor.
WindowProps hunt_window_spec();
std::pair<std::int32_t, std::int32_t> hunt_window_position(const MonitorInfo& monitor);

} // namespace herald::desktop
