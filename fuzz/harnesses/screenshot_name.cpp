// The screenshot file name: whatever parses, written again as the game would write it, parses the same.

#include "harness.hpp"

#include <herald/core/filename.hpp>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <chrono>
#include <vector>

namespace herald::fuzz {

namespace {

    // A zone as the parser takes it, beside the same zone of the tz database, which writes names back.
    struct Zone {
        core::LocalZone local;
        const date::time_zone* database;
    };

    // UTC, and a zone with clock changes and a pre-1893 offset of odd seconds.
    const std::vector<Zone>& zones()
    {
        static const std::vector<Zone> all = [] {
            std::vector<Zone> found;
            for (const char* name : {"UTC", "Europe/Berlin"}) {
                auto zone = core::LocalZone::named(name);
                check(zone.has_value(), "the tz database has the harness's zones");
                found.push_back(Zone {*zone, date::locate_zone(name)});
            }
            return found;
        }();
        return all;
    }

    // The name the game writes for this event in this zone: its wall time with milliseconds.
    std::string game_name(const core::ParsedScreenshot& shot, const date::time_zone& zone)
    {
        using namespace std::chrono;
        sys_days const day {days(shot.occurred_at.days)};
        auto const utc = time_point_cast<milliseconds>(
            day + seconds(shot.occurred_at.seconds) + duration_cast<milliseconds>(nanoseconds(shot.occurred_at.nanos)));
        auto const local = zone.to_local(utc);
        auto const local_day = date::floor<date::days>(local);
        date::year_month_day const ymd {local_day};
        date::hh_mm_ss<milliseconds> const clock {local - local_day};
        return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}{:02}{:03}_{}_{}.png", static_cast<int>(ymd.year()),
            static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), clock.hours().count(),
            clock.minutes().count(), clock.seconds().count(), clock.subseconds().count(), shot.character,
            core::event_kind_file_word(shot.kind));
    }

    // The one instant whose wall time cannot be written back: a wall time at the far end of a backward
    // change (03:00 where 03:00 goes back to 02:00) is read as the change itself, whose wall time afterwards
    // is the near end (02:00), which in turn reads as the earlier of its two instants.
    bool at_backward_change(const core::ParsedScreenshot& shot, const date::time_zone& zone)
    {
        using namespace std::chrono;
        if (shot.occurred_at.nanos != 0)
            return false;
        date::sys_seconds const instant {
            sys_days {days(shot.occurred_at.days)} + seconds(shot.occurred_at.seconds)};
        date::sys_info const after = zone.get_info(instant);
        return after.begin == instant && zone.get_info(instant - seconds(1)).offset > after.offset;
    }

} // namespace

void screenshot_name(Bytes data)
{
    std::string_view const name = as_text(data);
    for (const Zone& zone : zones()) {
        auto const shot = core::parse_screenshot_name(name, zone.local);
        if (!shot)
            continue;
        check(!shot->character.empty(), "a parsed name has a character");
        check(shot->occurred_at.nanos % 1'000'000 == 0, "a file name's time is whole milliseconds");
        check(shot->occurred_at.seconds >= 0 && shot->occurred_at.seconds < 86'400, "seconds within the day");
        std::string const again = game_name(*shot, *zone.database);
        auto const reparsed = core::parse_screenshot_name(again, zone.local);
        check(reparsed.has_value(), "a parsed name, written again, parses");
        check(reparsed == shot || at_backward_change(*shot, *zone.database),
            "a parsed name, written again, parses the same");
    }
}

} // namespace herald::fuzz
