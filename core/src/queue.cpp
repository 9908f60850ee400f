/*
 * Holds timed events in a file of one JSON value per line and uploads them in batches. Loading
 * turns each line into an event, drops the lines that do not read, and sorts by time; saving
 * writes the whole queue to a temporary file and renames it over the old one. Flushing posts the
 * front of the queue, matches the verdicts of the answer to the events by position, removes the
 * batch and saves before the next one. The file and the upload body share the same string and time
 * writers.
 */
#include <fcntl.h>
#include <herald/core/api.hpp>
#include <herald/core/log.hpp>
#include <herald/core/posix_file.hpp>
#include <herald/core/queue.hpp>
#include <herald/core/strict_json.hpp>
#include <herald/core/text.hpp>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace herald::core {

namespace {

using posix::system_error_text;
using posix::write_all;

    // The escapes of the queue file and the upload body: the quotation mark, the backslash and the control
    // characters; everything else, non-ASCII included, goes through as UTF-8.
    void append_json_string(std::string& out, std::string_view text)
    {
        static constexpr char kHex[] = "0123456789abcdef";
        out.push_back('"');
        std::size_t run_start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Unsigned, because a UTF-8 byte of 0x80 or more would be negative in a signed char
            // and pass for a control character.
            auto const c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            // Copies the plain run before the escaped character in one append; the next run starts
            // right behind that character.
            out.append(text.substr(run_start, i - run_start));
            run_start = i + 1;
            switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\r':
                out.append("\\r");
                break;
            default:
                out.append("\\u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
                break;
            }
        }
        out.append(text.substr(run_start));
        out.push_back('"');
    }

    // Writes `width` decimal digits of `value` (not negative, below 10^width) ending just before `end`.
    char* put_digits(char* end, std::uint64_t value, int width)
    {
        // Fills from the right, so leading zeros come by themselves: 7 with width 2 gives "07".
        // The returned pointer is the first digit, ready for the next part to be put in front.
        for (int i = 0; i < width; ++i) {
            *--end = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        return end;
    }

    // The whole queue is rewritten on every change, so the time text is built in one buffer without
    // per-character appends; events of one day share the date part through a small per-thread cache.
    void append_event_time(std::string& out, const EventTime& time)
    {
        struct DateCache {
            std::int64_t days = 0;
            bool valid = false;
            char text[32] = {};
            std::size_t length = 0;
        };
        // The valid flag is needed because day 0 is a real date that would otherwise match the
        // empty cache.
        thread_local DateCache cache;
        if (!cache.valid || cache.days != time.days) {
            CivilDate const date = civil_from_days(time.days);
            // Built backwards from the end of the buffer, since the width of the year varies. A
            // year of twelve digits with its sign, month and day takes 19 characters.
            char buffer[32];
            char* const end = buffer + sizeof buffer;
            char* p = put_digits(end, static_cast<std::uint64_t>(date.day), 2);
            *--p = '-';
            p = put_digits(p, static_cast<std::uint64_t>(date.month), 2);
            *--p = '-';
            if (date.year >= 0 && date.year <= 9999) {
                p = put_digits(p, static_cast<std::uint64_t>(date.year), 4);
            } else {
                // Years outside 0 to 9999 carry a sign and at least four digits, the form
                // parse_event_time takes: -44 becomes -0044 and 12345 becomes +12345.
                std::uint64_t magnitude
                    = date.year < 0 ? static_cast<std::uint64_t>(-date.year) : static_cast<std::uint64_t>(date.year);
                int width = 4;
                for (std::uint64_t rest = magnitude / 10000; rest > 0; rest /= 10)
                    ++width;
                p = put_digits(p, magnitude, width);
                *--p = date.year < 0 ? '-' : '+';
            }
            cache.length = static_cast<std::size_t>(end - p);
            std::copy(p, end, cache.text);
            cache.days = time.days;
            cache.valid = true;
        }
        char buffer[24];
        char* p = buffer;
        *p++ = 'T';
        // Each part is written backwards from its end, so p + 2 puts the hours in p[0] and p[1].
        // 3725 seconds gives T01:02:05.
        put_digits(p + 2, static_cast<std::uint64_t>(time.seconds / 3600), 2);
        p[2] = ':';
        put_digits(p + 5, static_cast<std::uint64_t>(time.seconds / 60 % 60), 2);
        p[5] = ':';
        put_digits(p + 8, static_cast<std::uint64_t>(time.seconds % 60), 2);
        p += 8;
        if (time.nanos != 0) {
            *p++ = '.';
            auto const nanos = static_cast<std::uint64_t>(time.nanos);
            // Takes the shortest of three, six or nine digits that loses nothing: 120000000
            // nanoseconds gives .120, and 1500 gives .000001500.
            int const width = nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
            std::uint64_t const shown = width == 3 ? nanos / 1'000'000 : width == 6 ? nanos / 1'000 : nanos;
            p = put_digits(p + width, shown, width) + width;
        }
        *p++ = 'Z';
        out.append(cache.text, cache.length);
        out.append(buffer, static_cast<std::size_t>(p - buffer));
    }

    // One line of the queue file, without its line break. A break inside a name is escaped by
    // append_json_string, so an event cannot spread over two lines. A missing name and a false
    // backfill are left out, which read_event takes as none and false.
    void append_queued_event_line(std::string& out, const QueuedEvent& event)
    {
        out.append("{\"characterName\":");
        append_json_string(out, event.character_name);
        out.append(",\"type\":\"");
        out.append(event_kind_wire_name(event.kind));
        out.append("\",\"occurredAt\":\"");
        append_event_time(out, event.occurred_at);
        out.push_back('"');
        if (event.name) {
            out.append(",\"name\":");
            append_json_string(out, *event.name);
        }
        if (event.backfill)
            out.append(",\"backfill\":true");
        out.push_back('}');
    }

    // A small cursor for the date-time reader.
    struct Cursor {
        std::string_view text;
        std::size_t pos = 0;

        bool at_end() const { return pos >= text.size(); }
        bool is_digit() const { return !at_end() && text[pos] >= '0' && text[pos] <= '9'; }
        bool take(char c)
        {
            if (at_end() || text[pos] != c)
                return false;
            ++pos;
            return true;
        }
        // Reads exactly `count` digits. On failure the digits already read stay consumed, so
        // callers give up instead of trying another form from the same place.
        std::optional<int> digits(int count)
        {
            int value = 0;
            for (int i = 0; i < count; ++i) {
                if (!is_digit())
                    return std::nullopt;
                value = value * 10 + (text[pos++] - '0');
            }
            return value;
        }
    };

    // A numeric UTC offset as a hand-edited file may hold it: "+02:00", "+0200" or "+02", with either sign.
    // Gives the offset in seconds east of UTC.
    std::optional<int> parse_utc_offset(std::string_view text)
    {
        // Each length stands for one form, and the check also keeps text[0] from being read in an
        // empty text. "+02:0" has the length of "+0200" but fails at the colon, where a digit must
        // stand.
        if (text.size() != 3 && text.size() != 5 && text.size() != 6)
            return std::nullopt;
        if (text[0] != '+' && text[0] != '-')
            return std::nullopt;
        Cursor in {text, 1};
        auto const hours = in.digits(2);
        if (text.size() == 6 && !in.take(':'))
            return std::nullopt;
        auto const minutes = text.size() == 3 ? std::optional(0) : in.digits(2);
        if (!hours || !minutes || !in.at_end() || *hours > 23 || *minutes > 59)
            return std::nullopt;
        // "-02:30" gives -(2 * 3600 + 30 * 60) = -9000.
        return (*hours * 3600 + *minutes * 60) * (text[0] == '-' ? -1 : 1);
    }

    // The reader takes a sign and at most twelve digits of year, so every time it gives lies between these
    // days, and every time the writer is handed from a load is one the reader reads back.
    constexpr std::int64_t kMaxReadableYear = 999'999'999'999;
    std::int64_t const kFirstReadableDay = days_from_civil({-kMaxReadableYear, 1, 1});
    std::int64_t const kLastReadableDay = days_from_civil({kMaxReadableYear, 12, 31});

    bool iequals(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            auto const lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            return lower(x) == lower(y);
        });
    }

    // Takes the kind either as a plain string or as an object with the name as its only key and
    // null as its value. An unknown name gives none, which makes read_event refuse the whole
    // event.
    std::optional<EventKind> read_kind(const json::Value& value)
    {
        if (value.type == json::Value::Type::String) {
            auto kind = event_kind_from_name(value.string);
            return kind ? std::optional(*kind) : std::nullopt;
        }
        if (value.type == json::Value::Type::Object && value.object.size() == 1
            && value.object.front().value.type == json::Value::Type::Null) {
            auto kind = event_kind_from_name(value.object.front().key);
            return kind ? std::optional(*kind) : std::nullopt;
        }
        return std::nullopt;
    }

    // Builds the event from its five values; `name` and `backfill` may be missing (none and false).
    std::optional<QueuedEvent> read_event(const json::Value* character, const json::Value* kind, const json::Value* at,
        const json::Value* name, const json::Value* backfill)
    {
        using Type = json::Value::Type;
        if (!character || !kind || !at || character->type != Type::String || at->type != Type::String)
            return std::nullopt;
        QueuedEvent event;
        event.character_name = character->string;
        auto const read_type = read_kind(*kind);
        if (!read_type)
            return std::nullopt;
        event.kind = *read_type;
        auto const time = parse_event_time(at->string);
        if (!time)
            return std::nullopt;
        event.occurred_at = *time;
        // A null name means no name, the same as a missing one; any other type refuses the event.
        // A null backfill, in contrast, is refused below.
        if (name) {
            if (name->type == Type::String)
                event.name = name->string;
            else if (name->type != Type::Null)
                return std::nullopt;
        }
        if (backfill) {
            if (backfill->type != Type::Boolean)
                return std::nullopt;
            event.backfill = backfill->boolean;
        }
        return event;
    }

    std::optional<json::Value> parse_json(std::string_view text)
    {
        // The strict tree's reader would skip a byte-order mark, which none of these texts may carry.
        if (text.starts_with("\xEF\xBB\xBF"))
            return std::nullopt;
        return json::parse(text);
    }

    // The status must be one of the three known tags, and a rejection must also carry a reason
    // string. Repeated fields are refused, since it would be unclear which value holds.
    std::optional<EventStatus> read_status(const json::Value& value)
    {
        if (value.type != json::Value::Type::Object)
            return std::nullopt;
        auto const status = json::find(value, "status");
        if (!status.value || status.duplicate || status.value->type != json::Value::Type::String)
            return std::nullopt;
        std::string const& tag = status.value->string;
        if (tag == "accepted")
            return EventStatus {EventStatus::Kind::Accepted, {}};
        if (tag == "duplicate")
            return EventStatus {EventStatus::Kind::Duplicate, {}};
        if (tag != "rejected")
            return std::nullopt;
        auto const reason = json::find(value, "reason");
        if (!reason.value || reason.duplicate || reason.value->type != json::Value::Type::String)
            return std::nullopt;
        return EventStatus {EventStatus::Kind::Rejected, reason.value->string};
    }

} // namespace

std::string format_event_time(const EventTime& time)
{
    std::string out;
    out.reserve(32);
    append_event_time(out, time);
    return out;
}

// Reads the date, the time of day, an optional fraction and a required zone, and gives the time in
// UTC as days, seconds of the day and nanoseconds. 2024-03-15T00:30:00+02:00 becomes 22:30:00 on
// 2024-03-14.
std::optional<EventTime> parse_event_time(std::string_view text)
{
    Cursor in {text};
    int sign = 1;
    std::int64_t year = 0;
    // A signed year may have four to twelve digits, an unsigned one exactly four. A thirteenth
    // digit is left unread and fails at the hyphen that must follow, so the year cannot overflow.
    if (in.take('+') || (in.text.starts_with('-') && in.take('-'))) {
        sign = text[0] == '-' ? -1 : 1;
        int count = 0;
        while (in.is_digit() && count < 12) {
            year = year * 10 + (text[in.pos++] - '0');
            ++count;
        }
        if (count < 4)
            return std::nullopt;
    } else {
        auto const four = in.digits(4);
        if (!four)
            return std::nullopt;
        year = *four;
    }
    year *= sign;
    if (!in.take('-'))
        return std::nullopt;
    auto const month = in.digits(2);
    if (!month || !in.take('-'))
        return std::nullopt;
    auto const day = in.digits(2);
    if (!day || !(in.take('T') || in.take('t') || in.take(' ')))
        return std::nullopt;
    auto const hour = in.digits(2);
    if (!hour || !in.take(':'))
        return std::nullopt;
    auto const minute = in.digits(2);
    if (!minute || !in.take(':'))
        return std::nullopt;
    auto const second = in.digits(2);
    if (!second)
        return std::nullopt;
    std::int32_t nanos = 0;
    if (in.take('.')) {
        if (!in.is_digit())
            return std::nullopt;
        int count = 0;
        while (in.is_digit()) {
            // Digits past the ninth are read but dropped, without rounding, so nanos stays below
            // 10^9 and fits 32 bits.
            if (count < 9)
                nanos = nanos * 10 + (text[in.pos] - '0');
            ++count;
            ++in.pos;
        }
        // Scales a short fraction to nanoseconds: .5 reads as 5 and is multiplied by ten eight
        // times, to 500000000.
        for (int i = count; i < 9; ++i)
            nanos *= 10;
    }
    // One blank may stand before the zone, as in "2024-03-15 17:25:30 UTC" or "... 17:25:30 Z".
    std::string_view rest = text.substr(in.pos);
    if (rest.starts_with(' '))
        rest.remove_prefix(1);
    int offset_seconds = 0;
    // A text that ends without a zone gets here with an empty rest, which parse_utc_offset
    // refuses.
    if (rest == "Z" || rest == "z" || iequals(rest, "UTC")) {
        offset_seconds = 0;
    } else if (auto const offset = parse_utc_offset(rest)) {
        offset_seconds = *offset;
    } else {
        return std::nullopt;
    }
    CivilDate const date {year, *month, *day};
    // The digits have only been read so far; their ranges are checked here, before the date is
    // turned into days. Second 60 is refused, so a leap second does not read.
    if (!is_valid_civil_date(date) || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    std::int64_t days = days_from_civil(date);
    // Subtracting the offset gives UTC. The offset is smaller than a day, so the result is at most
    // one day off and a single step mends it: 00:30 at +02:00 gives 1800 - 7200 = -5400, then
    // 81000 on the day before.
    std::int64_t seconds = *hour * 3600 + *minute * 60 + *second - offset_seconds;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    } else if (seconds >= 86400) {
        seconds -= 86400;
        ++days;
    }
    // An offset can carry a date at the edge of the readable years one day past it; such a time would be
    // written back with a year that the reader refuses, and the event lost at the next load.
    if (days < kFirstReadableDay || days > kLastReadableDay)
        return std::nullopt;
    return EventTime {days, static_cast<std::int32_t>(seconds), nanos};
}

std::string queued_event_line(const QueuedEvent& event)
{
    std::string out;
    out.reserve(96 + event.character_name.size() + (event.name ? event.name->size() : 0));
    append_queued_event_line(out, event);
    return out;
}

// Reads a line either as an object with named fields or as an array of four or five values in the
// order character, type, time, name, backfill. A repeated known key refuses the line; unknown keys
// are ignored.
std::optional<QueuedEvent> queued_event_from_line(std::string_view line)
{
    auto const value = parse_json(line);
    if (!value)
        return std::nullopt;
    if (value->type == json::Value::Type::Object) {
        const json::Value* fields[5] = {};
        static constexpr std::string_view kKeys[5] = {"characterName", "type", "occurredAt", "name", "backfill"};
        for (std::size_t i = 0; i < 5; ++i) {
            auto const found = json::find(*value, kKeys[i]);
            if (found.duplicate)
                return std::nullopt;
            fields[i] = found.value;
        }
        return read_event(fields[0], fields[1], fields[2], fields[3], fields[4]);
    }
    if (value->type == json::Value::Type::Array) {
        auto const& items = value->array;
        // In the array form the place of the name must be filled, with null when there is none;
        // only the backfill may be left off.
        if (items.size() < 4 || items.size() > 5)
            return std::nullopt;
        return read_event(&items[0], &items[1], &items[2], &items[3], items.size() == 5 ? &items[4] : nullptr);
    }
    return std::nullopt;
}

std::vector<QueuedEvent> queued_events_from_lines(std::string_view text)
{
    std::vector<QueuedEvent> events;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::string_view const line = text::next_line(text, pos);
        // A damaged line costs only itself: the other events of the file are kept.
        if (!text::is_valid_utf8(line))
            continue;
        if (auto event = queued_event_from_line(line))
            events.push_back(std::move(*event));
    }
    return events;
}

void sort_events(std::vector<QueuedEvent>& events)
{
    // Stable, so events of the same time keep the order they had before.
    std::stable_sort(events.begin(), events.end(),
        [](const QueuedEvent& a, const QueuedEvent& b) { return a.occurred_at < b.occurred_at; });
}

EventQueue load_queue(std::filesystem::path path)
{
    EventQueue queue;
    queue.path = std::move(path);
    std::ifstream in(queue.path, std::ios::binary);
    // A file that does not open, as when none has been saved yet, gives an empty queue with its
    // path set, so that save_queue can write there later.
    if (!in)
        return queue;
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return queue;
    queue.events = queued_events_from_lines(text);
    sort_events(queue.events);
    return queue;
}

// Writes through a temporary file, so that the queue's path leads to either the old queue or the
// new one. The order of write, fsync and rename must stay. A failure before the rename leaves the
// old file as it was.
Result<void> save_queue(const EventQueue& queue)
{
    std::error_code ec;
    std::filesystem::path const folder = queue.path.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return fail(ErrorCode::Io, "could not create " + folder.string() + ": " + ec.message());
    }
    // The temporary file lies in the same folder, since rename cannot cross file systems. A
    // queue.jsonl would be written as queue.tmp first.
    std::filesystem::path temporary = queue.path;
    temporary.replace_extension("tmp");

    posix::UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return fail(ErrorCode::Io, system_error_text("could not create", temporary, errno));

    // Lines are gathered into blocks so that a large queue costs few system calls.
    std::string block;
    block.reserve(64 * 1024);
    for (QueuedEvent const& event : queue.events) {
        append_queued_event_line(block, event);
        block.push_back('\n');
        // Writing out at 60 KiB leaves 4 KiB of the reserved space for the line that crosses the
        // mark, so ordinary lines do not make the block grow.
        if (block.size() >= 60 * 1024) {
            if (!write_all(file.get(), block))
                return fail(ErrorCode::Io, system_error_text("could not write", temporary, errno));
            block.clear();
        }
    }
    if (!block.empty() && !write_all(file.get(), block))
        return fail(ErrorCode::Io, system_error_text("could not write", temporary, errno));
    if (::fsync(file.get()) != 0)
        return fail(ErrorCode::Io, system_error_text("could not flush", temporary, errno));
    // The file is renamed while still open, so the moment the new name appears its bytes are on disk.
    if (::rename(temporary.c_str(), queue.path.c_str()) != 0)
        return fail(ErrorCode::Io, system_error_text("could not replace", queue.path, errno));
    // Closed by hand because UniqueFd::reset ignores the result of close. By now the new file is
    // already in place, so an error reported here does not undo the replacement.
    if (::close(file.release()) != 0)
        return fail(ErrorCode::Io, system_error_text("could not close", temporary, errno));
    return {};
}

// Keeps the events in batch order, which flush_queue relies on when it matches the verdicts. As in
// the file line, a missing name and a false backfill are left out. An empty batch gives
// {"events":[]}.
std::string events_request_body(std::span<const QueuedEvent> batch)
{
    std::string out = "{\"events\":[";
    bool first = true;
    for (QueuedEvent const& event : batch) {
        if (!first)
            out.push_back(',');
        first = false;
        out.push_back('{');
        if (event.backfill)
            out.append("\"backfill\":true,");
        out.append("\"characterName\":");
        append_json_string(out, event.character_name);
        if (event.name) {
            out.append(",\"name\":");
            append_json_string(out, *event.name);
        }
        out.append(",\"occurredAt\":\"");
        append_event_time(out, event.occurred_at);
        out.append("\",\"type\":\"");
        out.append(event_kind_wire_name(event.kind));
        out.append("\"}");
    }
    out.append("]}");
    return out;
}

// Takes either an object with one results array, or an array whose single element is that array.
// One unreadable status refuses the whole answer, since skipping it would shift the later verdicts
// onto the wrong events.
std::optional<std::vector<EventStatus>> parse_events_answer(std::string_view body)
{
    auto const value = parse_json(body);
    if (!value)
        return std::nullopt;
    const json::Value* results = nullptr;
    if (value->type == json::Value::Type::Object) {
        auto const found = json::find(*value, "results");
        if (found.duplicate)
            return std::nullopt;
        results = found.value;
    } else if (value->type == json::Value::Type::Array && value->array.size() == 1) {
        results = &value->array.front();
    }
    if (!results || results->type != json::Value::Type::Array)
        return std::nullopt;
    std::vector<EventStatus> statuses;
    statuses.reserve(results->array.size());
    for (json::Value const& item : results->array) {
        auto status = read_status(item);
        if (!status)
            return std::nullopt;
        statuses.push_back(std::move(*status));
    }
    return statuses;
}

// Sends the queue from the front, at most kUploadBatchSize events at a time, until it is empty. An
// error ends the loop with the failing batch and everything behind it still queued; the batches
// before it have already left.
tl::expected<FlushReport, FlushError> flush_queue(EventQueue& queue, const ApiClient& client)
{
    FlushReport report;
    while (!queue.events.empty()) {
        std::size_t const count = std::min(queue.events.size(), kUploadBatchSize);
        std::span<const QueuedEvent> const batch(queue.events.data(), count);

        auto const answer = client.post_events(events_request_body(batch));
        if (!answer)
            return tl::unexpected(FlushError::Failed);
        std::uint16_t const status = answer->status;
        if (status == 401)
            return tl::unexpected(FlushError::Unauthorized);

        std::vector<EventStatus> verdicts;
        if (status >= 200 && status <= 299) {
            auto parsed = parse_events_answer(answer->body);
            // Verdicts belong to events by index, so an answer with another count cannot be
            // assigned. It is treated as a failure and the batch stays queued.
            if (!parsed || parsed->size() != count)
                return tl::unexpected(FlushError::Failed);
            verdicts = std::move(*parsed);
        } else if (status == 400) {
            // The service refused the batch as a whole; its events leave the queue as rejected.
            verdicts.assign(count, EventStatus {EventStatus::Kind::Rejected, "invalid"});
        } else {
            // Any other status, such as 429 or 503, keeps the batch for a later flush.
            return tl::unexpected(FlushError::Failed);
        }

        for (std::size_t i = 0; i < count; ++i) {
            switch (verdicts[i].kind) {
            case EventStatus::Kind::Accepted:
                report.accepted.push_back(std::move(queue.events[i]));
                break;
            // A duplicate leaves the queue without entering either list of the report; it counts
            // only in `processed`.
            case EventStatus::Kind::Duplicate:
                break;
            case EventStatus::Kind::Rejected:
                report.rejected.emplace_back(std::move(queue.events[i]), std::move(verdicts[i].reason));
                break;
            }
        }
        // Removes the moved-from events before anything reads them again. Saving after each batch
        // keeps a failure in a later one from bringing back events that were already answered.
        queue.events.erase(queue.events.begin(), queue.events.begin() + static_cast<std::ptrdiff_t>(count));
        report.processed += count;

        // A failed save is only logged: the service has already answered, so the flush goes on
        // with the queue in memory.
        if (!save_queue(queue)) {
            herald::log::get("emberlane_herald_core::queue")
                ->warn("could not save the queue at {}", queue.path.string());
        }
    }
    return report;
}

} // namespace herald::core
