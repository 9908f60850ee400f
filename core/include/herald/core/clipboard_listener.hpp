#pragma once

#include "herald/core/clipboard.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace herald::core {

// Receives each copied hunt report: the text exactly as read (untrimmed, line ends kept, cut at the first
// zero byte) and its kind. Called on the listener's thread, so it should return quickly.
using ReportHandler = std::function<void(std::string text, CaptureKind kind)>;

// Runs the clipboard listener on the calling thread and returns only when it ends: after a failure
// (logged once as "clipboard listener failed to start: " and the reason, target
// "emberlane_herald_core::clipboard") or when `stop` is requested (no log line).
//
// It opens its own X11 display connection (from $DISPLAY) and asks XFixes to report every new owner of
// the CLIPBOARD selection. On each one it reads `clipboard_enabled` first and, when it is off, does
// nothing else; otherwise it reads the text as UTF8_STRING, ignores the update when no text is offered,
// the owner does not answer, or the text is not valid UTF-8, and calls `handler` when
// `hunt_report_kind` accepts the text.
//
// The flag is shared with the application, which may change it at any time from any thread; the listener
// only loads it. The runtime starts this once, on a detached thread of its own.
void run_clipboard_listener(
    std::shared_ptr<const std::atomic<bool>> clipboard_enabled, ReportHandler handler, std::stop_token stop = {});

} // namespace herald::core
