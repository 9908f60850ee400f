#include <herald/core/filename.hpp>
#include <herald/core/text.hpp>

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <date/date.h>
#include <date/tz.h>
#include <nlohmann/json.hpp>
#include <pcre2.h>

namespace herald::core {

namespace {

    struct KindNames {
        EventKind kind;
        std::string_view file_word;
        std::string_view wire_name;
    };

    constexpr std::array<KindNames, kEventKindCount> kKinds = {{
        {EventKind::Achievement, "achievement", "ACHIEVEMENT"},
        {EventKind::BestiaryUnlocked, "bestiaryentryunlocked", "BESTIARY_UNLOCKED"},
        {EventKind::BestiaryCompleted, "bestiaryentrycompleted", "BESTIARY_COMPLETED"},
        {EventKind::BossDefeated, "bossdefeated", "BOSS_DEFEATED"},
        {EventKind::LevelUp, "levelup", "LEVEL_UP"},
        {EventKind::SkillUp, "skillup", "SKILL_UP"},
        {EventKind::DeathPve, "deathpve", "DEATH_PVE"},
        {EventKind::DeathPvp, "deathpvp", "DEATH_PVP"},
        {EventKind::TreasureFound, "treasurefound", "TREASURE_FOUND"},
    }};

    const KindNames& names_of(EventKind kind) { return kKinds[static_cast<std::size_t>(kind) % kKinds.size()]; }

    // The compiled file-name pattern, shared read-only by every thread after the first call. \d stays ASCII
    // because UCP is off; DOLLAR_ENDONLY keeps "$" from matching before a final line feed, and (*LF) makes
    // "." refuse only the line feed whatever PCRE2's build default is.
    const pcre2_code* screenshot_name_regex()
    {
        static pcre2_code* const code = [] {
            static constexpr char kPattern[] = "(*LF)^(\\d{4})-(\\d{2})-(\\d{2})_(\\d{6,9})_(.+)_([A-Za-z]+)\\.png$";
            int error = 0;
            PCRE2_SIZE offset = 0;
            pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                PCRE2_UTF | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
            if (!compiled)
                std::abort(); // A constant pattern that does not compile is a programming error.
            return compiled;
        }();
        return code;
    }

    int digits_value(std::string_view digits)
    {
        int value = 0;
        for (char c : digits)
            value = value * 10 + (c - '0');
        return value;
    }

    std::optional<EventKind> kind_from_file_word(std::string_view word)
    {
        std::string lowered(word);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        for (auto const& entry : kKinds) {
            if (entry.file_word == lowered)
                return entry.kind;
        }
        return std::nullopt;
    }

    std::int64_t floor_div(std::int64_t value, std::int64_t divisor)
    {
        std::int64_t quotient = value / divisor;
        if (value % divisor != 0 && (value < 0) != (divisor < 0))
            --quotient;
        return quotient;
    }

    // No zone's offset from UTC lies beyond 26 hours either way, so every instant that can show a wall time
    // lies within 26 hours of that wall time read as UTC.
    constexpr std::int64_t kOffsetReach = 26 * 3600;

    // The UTC instant, in milliseconds, of the wall time `local_ms` in a zone whose offset at the UTC second
    // t is offset_at(t), by the interval rule. `offsets` must hold every offset that the zone has within
    // kOffsetReach of the wall time read as UTC.
    //
    // With the offset o the wall time shows at the instant local - o when the zone has o there; and when the
    // zone changes from o at that very second, the wall time is where o's time ends, which names the change
    // itself. The earliest of these instants is the rule: in the doubled hour of a backward change it is the
    // one read with the offset before the change, at either end of a forward gap it is the change, and
    // strictly inside the gap no offset shows the wall time at all.
    template <class OffsetAt>
    std::optional<std::int64_t> earliest_instant(
        std::int64_t local_ms, const std::vector<std::int64_t>& offsets, const OffsetAt& offset_at)
    {
        std::int64_t const local_s = floor_div(local_ms, 1000);
        std::int64_t const millis = local_ms - local_s * 1000;
        std::optional<std::int64_t> earliest;
        for (std::int64_t const offset : offsets) {
            std::int64_t const at = local_s - offset;
            bool const shown = offset_at(at) == offset || (millis == 0 && offset_at(at - 1) == offset);
            if (shown && (!earliest || at < *earliest))
                earliest = at;
        }
        if (!earliest)
            return std::nullopt;
        return *earliest * 1000 + millis;
    }

    void add_offset(std::vector<std::int64_t>& offsets, std::int64_t offset)
    {
        if (std::find(offsets.begin(), offsets.end(), offset) == offsets.end())
            offsets.push_back(offset);
    }

    std::optional<std::int64_t> database_utc_from_local(const date::time_zone& zone, std::int64_t local_ms)
    {
        using date::sys_seconds;
        auto const offset_at = [&](std::int64_t t) {
            return static_cast<std::int64_t>(zone.get_info(sys_seconds(std::chrono::seconds(t))).offset.count());
        };
        // The database names its changes, so the offsets around the wall time are read period by period.
        std::int64_t const local_s = floor_div(local_ms, 1000);
        sys_seconds const last(std::chrono::seconds(local_s + kOffsetReach));
        std::vector<std::int64_t> offsets;
        for (sys_seconds t(std::chrono::seconds(local_s - kOffsetReach));;) {
            date::sys_info const info = zone.get_info(t);
            add_offset(offsets, info.offset.count());
            if (info.end > last)
                break;
            t = info.end;
        }
        return earliest_instant(local_ms, offsets, offset_at);
    }

    // The offset from UTC, in seconds, of the C library's local time at the UTC second `t`.
    std::optional<std::int64_t> c_library_offset(std::int64_t t)
    {
        std::time_t const when = static_cast<std::time_t>(t);
        std::tm parts {};
        if (!::localtime_r(&when, &parts))
            return std::nullopt;
        return static_cast<std::int64_t>(parts.tm_gmtoff);
    }

    std::optional<std::int64_t> c_library_utc_from_local(std::int64_t local_ms)
    {
        // The C library only turns instants into wall times and names no changes, so the offsets around
        // the wall time are sampled every hour. Offsets of the tz database last days at the least; only a
        // hand-written rule with a daylight-saving time shorter than an hour could slip between two samples.
        std::int64_t const local_s = floor_div(local_ms, 1000);
        std::vector<std::int64_t> offsets;
        for (std::int64_t t = local_s - kOffsetReach; t <= local_s + kOffsetReach; t += 3600) {
            if (auto const offset = c_library_offset(t))
                add_offset(offsets, *offset);
        }
        return earliest_instant(local_ms, offsets, c_library_offset);
    }

    const date::time_zone* try_locate(std::string_view name)
    {
        try {
            return date::locate_zone(name);
        } catch (const std::exception&) {
            return nullptr;
        }
    }

} // namespace

std::string_view event_kind_wire_name(EventKind kind) { return names_of(kind).wire_name; }

std::string_view event_kind_file_word(EventKind kind) { return names_of(kind).file_word; }

Result<EventKind> event_kind_from_name(std::string_view name)
{
    for (auto const& entry : kKinds) {
        if (entry.wire_name == name)
            return entry.kind;
    }
    std::string message = "unknown variant `" + std::string(name) + "`, expected one of ";
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (i > 0)
            message += ", ";
        message += "`" + std::string(kKinds[i].wire_name) + "`";
    }
    return fail(ErrorCode::Parse, std::move(message));
}

nlohmann::json write_event_kind(EventKind kind) { return nlohmann::json(std::string(event_kind_wire_name(kind))); }

Result<EventKind> deserialize_event_kind(const nlohmann::json& value)
{
    if (value.is_string())
        return event_kind_from_name(value.get_ref<const std::string&>());
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return event_kind_from_name(value.begin().key());
    return fail(ErrorCode::Parse, "invalid type: expected enum EventKind");
}

std::int64_t days_from_civil(const CivilDate& date)
{
    // Howard Hinnant's days_from_civil, widened to 64 bits so that any year works.
    std::int64_t const y = date.year - (date.month <= 2 ? 1 : 0);
    std::int64_t const era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t const yoe = y - era * 400;
    std::int64_t const m = date.month;
    std::int64_t const doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
    std::int64_t const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days)
{
    std::int64_t const z = days + 719468;
    std::int64_t const era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t const doe = z - era * 146097;
    std::int64_t const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t const mp = (5 * doy + 2) / 153;
    int const day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int const month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return CivilDate {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool is_valid_civil_date(const CivilDate& date)
{
    if (date.month < 1 || date.month > 12 || date.day < 1)
        return false;
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool const leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
    int const limit = kDays[static_cast<std::size_t>(date.month - 1)] + (date.month == 2 && leap ? 1 : 0);
    return date.day <= limit;
}

EventTime make_event_time(const CivilDate& date, int hour, int minute, int second, std::int32_t nanos)
{
    return EventTime {days_from_civil(date), hour * 3600 + minute * 60 + second, nanos};
}

const LocalZone& LocalZone::machine()
{
    static LocalZone const zone = [] {
        // The C library reads TZ and the zone file once and keeps them; tzset makes that happen now.
        ::tzset();
        return LocalZone(Source::CLibrary, nullptr);
    }();
    return zone;
}

Result<LocalZone> LocalZone::named(std::string_view name)
{
    if (auto const* zone = try_locate(name))
        return LocalZone(Source::Database, zone);
    return fail(ErrorCode::NotFound, "no time zone named " + std::string(name));
}

std::string_view LocalZone::name() const
{
    if (m_source == Source::CLibrary)
        return "localtime";
    return m_zone ? std::string_view(m_zone->name()) : "UTC";
}

std::optional<std::int64_t> LocalZone::utc_from_local(std::int64_t local_ms) const
{
    if (m_source == Source::CLibrary)
        return c_library_utc_from_local(local_ms);
    if (!m_zone)
        return local_ms;
    return database_utc_from_local(*m_zone, local_ms);
}

std::optional<ParsedScreenshot> parse_screenshot_name(std::string_view file_name)
{
    return parse_screenshot_name(file_name, LocalZone::machine());
}

std::optional<ParsedScreenshot> parse_screenshot_name(std::string_view file_name, const LocalZone& zone)
{
    const pcre2_code* regex = screenshot_name_regex();
    // Match data is per call, so threads share only the compiled pattern.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create_from_pattern(regex, nullptr), &pcre2_match_data_free);
    if (!match)
        return std::nullopt;
    int const rc = pcre2_match(
        regex, reinterpret_cast<PCRE2_SPTR>(file_name.data()), file_name.size(), 0, 0, match.get(), nullptr);
    if (rc != 7)
        return std::nullopt; // No match, or a name that is not valid UTF-8.
    PCRE2_SIZE const* ovector = pcre2_get_ovector_pointer(match.get());
    auto const group = [&](int i) {
        auto const begin = ovector[2 * i];
        return file_name.substr(begin, ovector[2 * i + 1] - begin);
    };

    auto const kind = kind_from_file_word(group(6));
    if (!kind)
        return std::nullopt;

    std::string_view const character = text::trim_white_space(group(5));
    if (character.empty())
        return std::nullopt;

    CivilDate const date {digits_value(group(1)), digits_value(group(2)), digits_value(group(3))};
    if (!is_valid_civil_date(date))
        return std::nullopt;

    std::string_view const time = group(4);
    int const hour = digits_value(time.substr(0, 2));
    int const minute = digits_value(time.substr(2, 2));
    int const second = digits_value(time.substr(4, 2));
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::string fraction(time.substr(6));
    fraction.resize(3, '0');
    int const millis = digits_value(fraction);

    std::int64_t const local_ms
        = ((days_from_civil(date) * 24 + hour) * 60 + minute) * 60'000LL + second * 1'000LL + millis;
    auto const utc_ms = zone.utc_from_local(local_ms);
    if (!utc_ms)
        return std::nullopt;
    using SysMs = date::sys_time<std::chrono::milliseconds>;
    SysMs const utc {std::chrono::milliseconds(*utc_ms)};

    auto const utc_day = date::floor<date::days>(utc);
    auto const in_day = utc - utc_day;
    auto const whole_seconds = date::floor<std::chrono::seconds>(in_day);
    return ParsedScreenshot {
        std::string(character),
        EventTime {utc_day.time_since_epoch().count(), static_cast<std::int32_t>(whole_seconds.count()),
            static_cast<std::int32_t>((in_day - whole_seconds).count() * 1'000'000)},
        *kind,
    };
}

} // namespace herald::core
