#pragma once

#include <herald/core/filename.hpp>
#include <herald/core/result.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace herald::core {

class ApiClient;

// One event waiting for the service's answer. Owned by the queue.
struct QueuedEvent {
    std::string character_name;
    EventKind kind = EventKind::Achievement;
    EventTime occurred_at;
    std::optional<std::string> name; // read by text recognition; none when nothing was read
    bool backfill = false; // imported from an old screenshot rather than seen live

    friend bool operator==(const QueuedEvent&, const QueuedEvent&) = default;
};

// The queued events, oldest first, mirrored to `path` (queue.jsonl). Only touched under the queue lock.
struct EventQueue {
    std::filesystem::path path;
    std::vector<QueuedEvent> events;
};

// RFC 3339 in UTC: "2024-03-15T17:25:30Z", with ".123", ".123456" or ".123456789" only when the nanoseconds
// are not zero. Years 0 to 9999 take four digits, others a sign and at least four digits.
std::string format_event_time(const EventTime& time);

// Reads an RFC 3339 date-time leniently ("T", "t" or a blank before the time, an optional fraction, "Z", a
// numeric offset or "UTC" in any case) and converts it to UTC. Nothing when it does not read.
std::optional<EventTime> parse_event_time(std::string_view text);

// One line of the queue file without its line feed: compact JSON with characterName, type, occurredAt,
// then name and backfill only when present or true.
std::string queued_event_line(const QueuedEvent& event);

// Reads one line of the queue file (an object, or an array in field order); nothing when it does not read.
std::optional<QueuedEvent> queued_event_from_line(std::string_view line);

// Reads the queue file's text one line at a time, dropping the lines that are not valid UTF-8 or do not
// read, and keeps the rest in file order.
std::vector<QueuedEvent> queued_events_from_lines(std::string_view text);

// Stable sort by occurredAt: events with equal times keep their order of insertion.
void sort_events(std::vector<QueuedEvent>& events);

// Reads `path` into a sorted queue. Never fails: a missing or unreadable file gives an empty queue.
EventQueue load_queue(std::filesystem::path path);

// Rewrites the whole queue file: writes queue.tmp beside it, flushes it to disk and renames it over the
// queue file while it is still open. Stops at the first failing step; the error carries the system's text.
[[nodiscard]] Result<void> save_queue(const EventQueue& queue);

// --- Batch upload.

inline constexpr std::size_t kUploadBatchSize = 50;

// The service's verdict on one uploaded event.
struct EventStatus {
    enum class Kind {
        Accepted,
        Duplicate,
        Rejected,
    };
    Kind kind = Kind::Accepted;
    std::string reason; // only for Rejected, e.g. "not_verified"

    friend bool operator==(const EventStatus&, const EventStatus&) = default;
};

// The result of a complete upload run. Owned by the caller.
struct FlushReport {
    std::vector<QueuedEvent> accepted;
    std::vector<std::pair<QueuedEvent, std::string>> rejected; // with the service's reason, "invalid" for a 400
    std::uint64_t processed = 0; // accepted, duplicate and rejected events removed from the queue
};

enum class FlushError {
    Unauthorized, // the service answered 401
    Failed, // anything else that stops a run
};

// The request body of one batch: {"events":[...]} with each event's keys in ascending byte order.
std::string events_request_body(std::span<const QueuedEvent> batch);

// Reads the answer of a successful batch: {"results":[...]} (other keys ignored) or [[...]]. Nothing when
// it does not read as a whole.
std::optional<std::vector<EventStatus>> parse_events_answer(std::string_view body);

// Posts the queue's oldest events in batches of at most 50 and removes every answered batch, saving the
// queue after each. Stops at the first failing batch, which stays at the head of the queue; the report
// of a run that stops is dropped. The caller holds the queue lock for the whole run.
tl::expected<FlushReport, FlushError> flush_queue(EventQueue& queue, const ApiClient& client);

} // namespace herald::core
