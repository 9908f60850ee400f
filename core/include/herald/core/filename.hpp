#pragma once

#include <herald/core/result.hpp>
#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace herald::core {

// The nine kinds of event screenshot the game saves by itself. The numbers are stable: other code
// relies on them (name recognition only for 0 to 2, the import offer's counts).
enum class EventKind : std::uint8_t {
    Achievement = 0,
    BestiaryUnlocked = 1,
    BestiaryCompleted = 2,
    BossDefeated = 3,
    LevelUp = 4,
    SkillUp = 5,
    DeathPve = 6,
    DeathPvp = 7,
    TreasureFound = 8,
};

inline constexpr int kEventKindCount = 9;

// The upper-case wire name ("LEVEL_UP") carried by the queue file, the upload body and the state object.
std::string_view event_kind_wire_name(EventKind kind);

// The lower-case word the game writes at the end of the file name ("levelup").
std::string_view event_kind_file_word(EventKind kind);

// Exact, case-sensitive lookup of a wire name. The error names the text and lists the nine wire names.
[[nodiscard]] Result<EventKind> event_kind_from_name(std::string_view name);

// The kind as the JSON string of its wire name.
nlohmann::json write_event_kind(EventKind kind);

// Reads a kind from JSON: a wire-name string, or a one-key object {"WIRE_NAME": null}; anything else is an error.
[[nodiscard]] Result<EventKind> deserialize_event_kind(const nlohmann::json& value);

// A UTC instant: a proleptic Gregorian date (days since 1970-01-01, so the year may be negative or zero),
// the seconds of that day and nanoseconds. Ordered by date, then seconds, then nanoseconds; equal only
// when all three are.
struct EventTime {
    std::int64_t days = 0; // days since 1970-01-01, negative before it
    std::int32_t seconds = 0; // 0 to 86,399
    std::int32_t nanos = 0; // 0 to 999,999,999

    friend auto operator<=>(const EventTime&, const EventTime&) = default;
    friend bool operator==(const EventTime&, const EventTime&) = default;
};

struct CivilDate {
    std::int64_t year = 1970;
    int month = 1; // 1 to 12
    int day = 1; // 1 to 31

    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Conversions between a calendar date and the day count of EventTime (proleptic Gregorian, any year).
std::int64_t days_from_civil(const CivilDate& date);
CivilDate civil_from_days(std::int64_t days);
bool is_valid_civil_date(const CivilDate& date);

// Builds an EventTime from UTC calendar fields; the fields are assumed valid.
EventTime make_event_time(const CivilDate& date, int hour, int minute, int second, std::int32_t nanos = 0);

// The time zone whose wall clock the game writes into file names. Cheap to copy; a zone of the database
// points into the process-wide tz database, which lives until exit.
class LocalZone {
public:
    // The machine's zone, read through the C library's local time, so that it is always the zone `date`
    // shows: the TZ variable (a zone name, a zone file's path or a POSIX rule such as
    // "CET-1CEST,M3.5.0,M10.5.0/3"), else /etc/localtime (a link into the zone database, a link elsewhere or
    // a copied file). The C library reads TZ once, at the first use.
    static const LocalZone& machine();
    // A zone of the tz database by name ("Europe/Berlin"); an error when the database has no such zone.
    [[nodiscard]] static Result<LocalZone> named(std::string_view name);

    // The database name, or "localtime" for the machine's zone.
    std::string_view name() const;

    // The UTC instant of a wall time of this zone, both as milliseconds since 1970-01-01. Around a clock
    // change at T with offset b before and a after it, the wall times from T + min(a, b) to T + max(a, b)
    // are read with b when the clocks go back (a doubled time gives its earlier instant); when they go
    // forward, both ends give T and the times strictly between do not exist, which gives none.
    std::optional<std::int64_t> utc_from_local(std::int64_t local_ms) const;

private:
    enum class Source {
        Database, // m_zone, or UTC when the database could not be read
        CLibrary,
    };
    LocalZone(Source source, const date::time_zone* zone)
        : m_source(source)
        , m_zone(zone)
    {
    }
    Source m_source = Source::Database;
    const date::time_zone* m_zone = nullptr;
};

// What an event screenshot's file name says. Owned by the caller.
struct ParsedScreenshot {
    std::string character; // UTF-8, trimmed of Unicode white space, never empty
    EventTime occurred_at; // UTC; from a file name always whole milliseconds
    EventKind kind = EventKind::Achievement;

    friend bool operator==(const ParsedScreenshot&, const ParsedScreenshot&) = default;
};

// Reads "YYYY-MM-DD_HHMMSS[mmm]_Character_Kind.png" (the last path component only). Gives nothing when the
// name is not an event screenshot or its local time does not exist in the zone. Logs nothing; thread-safe.
std::optional<ParsedScreenshot> parse_screenshot_name(std::string_view file_name);
std::optional<ParsedScreenshot> parse_screenshot_name(std::string_view file_name, const LocalZone& zone);

} // namespace herald::core
