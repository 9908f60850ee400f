// The whole queue file: every event loaded is written back and loads again in the same order.

#include "harness.hpp"

#include <herald/core/queue.hpp>

#include <algorithm>

namespace herald::fuzz {

void queue_file(Bytes data)
{
    std::string_view const text = as_text(data);
    auto events = core::queued_events_from_lines(text);
    check(events.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
        "at most one event per line");
    core::sort_events(events);
    check(std::is_sorted(events.begin(), events.end(),
              [](const core::QueuedEvent& a, const core::QueuedEvent& b) { return a.occurred_at < b.occurred_at; }),
        "the loaded queue is sorted");
    std::string file;
    for (const core::QueuedEvent& event : events) {
        file += core::queued_event_line(event);
        file += '\n';
    }
    check(core::queued_events_from_lines(file) == events, "a saved queue loads as the same events");
}

} // namespace herald::fuzz
