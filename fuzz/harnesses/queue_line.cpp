// One queue line: what the reader reads, the writer writes back in a form the reader reads as the same event,
// and no line with a declared key given twice reads.

#include "harness.hpp"
#include "json_checks.hpp"

#include <herald/core/queue.hpp>
#include <herald/core/strict_json.hpp>

namespace herald::fuzz {

void queue_line(Bytes data)
{
    std::string_view const line = as_text(data);
    auto const event = core::queued_event_from_line(line);
    if (!event)
        return;
    std::string const written = core::queued_event_line(*event);
    auto const again = core::queued_event_from_line(written);
    check(again == event, "a read queue line, written back, reads as the same event");
    check(core::queued_event_line(*again) == written, "the writer's form is stable");
    if (auto const tree = core::json::parse(line)) {
        check(!has_duplicate_key(*tree, {"characterName", "type", "occurredAt", "name", "backfill"}),
            "a queue line with a declared key twice does not read");
    }
}

} // namespace herald::fuzz
