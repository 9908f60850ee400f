/*
 * Checks how a screenshot's file name becomes a character, an event kind and a UTC instant, and
 * how instants, dates and kind names behave on their own. Tables of cases feed three parameterised
 * suites: names read in UTC, wall times around clock changes in named zones, and wall times in the
 * zone of the machine itself. The last suite changes process-wide state, so each of its cases
 * parses in a forked child and sends the results back as lines of text through a pipe. Expected
 * instants are built from UTC fields, so a wrong offset shows up as a different instant.
 */
#include <herald/core/filename.hpp>
#include <herald/core/queue.hpp>
#include <nlohmann/json.hpp>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <vector>

namespace herald::core {
namespace {

    EventTime utc(std::int64_t year, int month, int day, int hour, int minute, int second, int millis = 0)
    {
        // The last argument is in nanoseconds: 123 ms becomes 123,000,000. Even 999 ms gives
        // 999,000,000, which still fits an int.
        return make_event_time(CivilDate {year, month, day}, hour, minute, second, millis * 1'000'000);
    }

    LocalZone zone(std::string_view name)
    {
        auto z = LocalZone::named(name);
        EXPECT_TRUE(z.has_value()) << name;
        return *z;
    }

    // One row of the name table. A row for a refused name can stop after `accepted`, because the
    // test reads the remaining fields for accepted names only.
    struct NameCase {
        const char* label;
        std::string_view file_name;
        bool accepted;
        const char* character = "";
        EventKind kind = EventKind::Achievement;
        EventTime at {};
    };

    // GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
    // failing case would be shown as a dump of the struct's bytes.
    void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

    class ScreenshotName : public ::testing::TestWithParam<NameCase> { };

    TEST_P(ScreenshotName, ParsesOrRefusesInUtc)
    {
        NameCase const& c = GetParam();
        auto const parsed = parse_screenshot_name(c.file_name, zone("UTC"));
        // Has to be an ASSERT: after a wrong refusal the lines below would read a result that is
        // not there.
        ASSERT_EQ(parsed.has_value(), c.accepted) << c.file_name;
        if (!c.accepted)
            return;
        EXPECT_EQ(parsed->character, c.character);
        EXPECT_EQ(parsed->kind, c.kind);
        EXPECT_EQ(parsed->occurred_at, c.at);
    }

    using namespace std::string_view_literals;

    // The rows come in groups around one rule each. The kind is the part after the last
    // underscore, so "Sir_Knight_Achievement" keeps "Sir_Knight" as the character, while
    // "Knight_Achievement_2" is refused because "2" is no kind. Case does not matter in the kind
    // but does in the extension. After the six time digits come up to three digits of a decimal
    // fraction: "1200001" is 12:00:00 and 100 ms, "12000012" is 120 ms. Leap years follow the
    // Gregorian rule back to year 0, which has a 29 February, unlike 1900.
    const NameCase kNames[] = {
        {"plain", "2024-03-15_142530123_Knight Foo_LevelUp.png", true, "Knight Foo", EventKind::LevelUp,
            utc(2024, 3, 15, 14, 25, 30, 123)},
        {"upper_kind", "2024-03-15_142530_Knight_LEVELUP.png", true, "Knight", EventKind::LevelUp,
            utc(2024, 3, 15, 14, 25, 30)},
        {"upper_extension", "2024-03-15_142530_Knight_LevelUp.PNG", false},
        {"underscore_in_character", "2024-01-01_120000_Sir_Knight_Achievement.png", true, "Sir_Knight",
            EventKind::Achievement, utc(2024, 1, 1, 12, 0, 0)},
        {"trailing_number", "2024-01-01_120000_Knight_Achievement_2.png", false},
        {"other_screenshot", "2024-01-01_120000_Knight_Screenshot.png", false},
        {"every_kind_word", "2024-01-01_120000_K_BestiaryEntryCompleted.png", true, "K", EventKind::BestiaryCompleted,
            utc(2024, 1, 1, 12, 0, 0)},
        {"treasure", "2024-01-01_120000_K_treasurefound.png", true, "K", EventKind::TreasureFound,
            utc(2024, 1, 1, 12, 0, 0)},
        {"ten_time_digits", "2024-01-01_1200001234_Knight_LevelUp.png", false},
        {"five_time_digits", "2024-01-01_12000_Knight_LevelUp.png", false},
        {"one_fraction_digit", "2024-01-01_1200001_Knight_LevelUp.png", true, "Knight", EventKind::LevelUp,
            utc(2024, 1, 1, 12, 0, 0, 100)},
        {"two_fraction_digits", "2024-01-01_12000012_Knight_LevelUp.png", true, "Knight", EventKind::LevelUp,
            utc(2024, 1, 1, 12, 0, 0, 120)},
        {"not_leap_year", "2023-02-29_120000_Knight_LevelUp.png", false},
        {"leap_year", "2024-02-29_120000_Knight_LevelUp.png", true, "Knight", EventKind::LevelUp,
            utc(2024, 2, 29, 12, 0, 0)},
        {"century_not_leap", "1900-02-29_120000_Knight_LevelUp.png", false},
        {"year_zero_leap", "0000-02-29_120000_Knight_LevelUp.png", true, "Knight", EventKind::LevelUp,
            utc(0, 2, 29, 12, 0, 0)},
        {"month_13", "2024-13-01_120000_Knight_LevelUp.png", false},
        {"day_zero", "2024-04-00_120000_Knight_LevelUp.png", false},
        {"april_31", "2024-04-31_120000_Knight_LevelUp.png", false},
        {"hour_24", "2024-01-01_240000_Knight_LevelUp.png", false},
        {"minute_60", "2024-01-01_126000_Knight_LevelUp.png", false},
        {"second_60", "2024-01-01_120060_Knight_LevelUp.png", false},
        {"last_moment", "2024-12-31_235959999_Knight_LevelUp.png", true, "Knight", EventKind::LevelUp,
            utc(2024, 12, 31, 23, 59, 59, 999)},
        {"blank_character", "2024-01-01_120000_   _LevelUp.png", false},
        {"character_of_unicode_blanks", "2024-01-01_120000_\u3000\u00a0_LevelUp.png", false},
        {"blanks_around_character", "2024-01-01_120000_ \u2003Knight Foo\u00a0 _LevelUp.png", true, "Knight Foo",
            EventKind::LevelUp, utc(2024, 1, 1, 12, 0, 0)},
        {"non_ascii_character", "2024-01-01_120000_Ærøn Ñ_LevelUp.png", true, "Ærøn Ñ", EventKind::LevelUp,
            utc(2024, 1, 1, 12, 0, 0)},
        {"arabic_indic_year", "\u0662\u0660\u0662\u0664-01-01_120000_Knight_LevelUp.png", false},
        {"arabic_indic_time", "2024-01-01_\u0661\u0662\u0660\u0660\u0660\u0660_Knight_LevelUp.png", false},
        {"fullwidth_day", "2024-01-\uff10\uff11_120000_Knight_LevelUp.png", false},
        {"line_feed_in_character", "2024-01-01_120000_Kni\nght_LevelUp.png", false},
        {"line_feed_after_extension", "2024-01-01_120000_Knight_LevelUp.png\n", false},
        {"invalid_utf8", "2024-01-01_120000_Kn\xff_LevelUp.png", false},
        {"folder_prefix", "shots/2024-01-01_120000_Knight_LevelUp.png", false},
        {"non_letter_kind", "2024-01-01_120000_Knight_Level-Up.png", false},
        {"empty", "", false},
    };

    // The label becomes the end of the test's name, so labels must be unique within a table and
    // hold only ASCII letters, digits and underscores.
    INSTANTIATE_TEST_SUITE_P(Names, ScreenshotName, ::testing::ValuesIn(kNames),
        [](const ::testing::TestParamInfo<NameCase>& param) { return std::string(param.param.label); });

    // A wall time in a named zone, read as a screenshot name, and the UTC instant it must give (none when the
    // wall time does not exist).
    struct ZoneCase {
        const char* label;
        const char* zone;
        const char* file_name;
        // An empty value expects the whole name to be refused, not a moment shifted to the nearest
        // valid one.
        std::optional<EventTime> utc;
    };

    void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.label; }

    class ClockChange : public ::testing::TestWithParam<ZoneCase> { };

    TEST_P(ClockChange, FollowsTheIntervalRule)
    {
        ZoneCase const& c = GetParam();
        auto const parsed = parse_screenshot_name(c.file_name, zone(c.zone));
        // Compares presence first, so that both sides hold a value when the instants are compared
        // below.
        ASSERT_EQ(parsed.has_value(), c.utc.has_value()) << c.file_name;
        if (parsed) {
            EXPECT_EQ(parsed->occurred_at, *c.utc);
        }
    }

    // In a gap only the times strictly between its ends are refused. Both ends are accepted and
    // give the same instant: in Sao Paulo 00:00 read at UTC-3 and 01:00 read at UTC-2 are both
    // 03:00Z. When clocks go back, the end of the doubled hour still takes the summer offset, so
    // in Berlin 03:00:00.000 is 01:00Z, while one millisecond later on the wall is 02:00:00.001Z,
    // read at UTC+1.
    const ZoneCase kZones[] = {
        // Sao Paulo moved its clocks from 00:00 to 01:00 on 2018-11-04 (UTC-3 to UTC-2); the change was 03:00Z.
        {"sao_paulo_before", "America/Sao_Paulo", "2018-11-03_235959999_K_LevelUp.png",
            utc(2018, 11, 4, 2, 59, 59, 999)},
        {"sao_paulo_gap_start", "America/Sao_Paulo", "2018-11-04_000000_K_LevelUp.png", utc(2018, 11, 4, 3, 0, 0)},
        {"sao_paulo_gap_first_ms", "America/Sao_Paulo", "2018-11-04_000000001_K_LevelUp.png", std::nullopt},
        {"sao_paulo_gap_middle", "America/Sao_Paulo", "2018-11-04_003000_K_LevelUp.png", std::nullopt},
        {"sao_paulo_gap_last_ms", "America/Sao_Paulo", "2018-11-04_005959999_K_LevelUp.png", std::nullopt},
        {"sao_paulo_gap_end", "America/Sao_Paulo", "2018-11-04_010000_K_LevelUp.png", utc(2018, 11, 4, 3, 0, 0)},
        {"sao_paulo_after", "America/Sao_Paulo", "2018-11-04_010000001_K_LevelUp.png", utc(2018, 11, 4, 3, 0, 0, 1)},
        // Berlin springs forward from 02:00 to 03:00 on 2024-03-31 (the change at 01:00Z).
        {"berlin_spring_gap_start", "Europe/Berlin", "2024-03-31_020000_K_LevelUp.png", utc(2024, 3, 31, 1, 0, 0)},
        {"berlin_spring_gap_middle", "Europe/Berlin", "2024-03-31_023000_K_LevelUp.png", std::nullopt},
        {"berlin_spring_gap_end", "Europe/Berlin", "2024-03-31_030000_K_LevelUp.png", utc(2024, 3, 31, 1, 0, 0)},
        {"berlin_summer", "Europe/Berlin", "2024-07-01_120000_K_LevelUp.png", utc(2024, 7, 1, 10, 0, 0)},
        // Berlin falls back from 03:00 to 02:00 on 2024-10-27 (the change at 01:00Z): the doubled hour and both
        // of its ends are read with summer time, so they give the earlier instant.
        {"berlin_fall_before", "Europe/Berlin", "2024-10-27_015959_K_LevelUp.png", utc(2024, 10, 26, 23, 59, 59)},
        {"berlin_fall_interval_start", "Europe/Berlin", "2024-10-27_020000_K_LevelUp.png", utc(2024, 10, 27, 0, 0, 0)},
        {"berlin_fall_doubled", "Europe/Berlin", "2024-10-27_023000_K_LevelUp.png", utc(2024, 10, 27, 0, 30, 0)},
        {"berlin_fall_interval_end", "Europe/Berlin", "2024-10-27_030000_K_LevelUp.png", utc(2024, 10, 27, 1, 0, 0)},
        {"berlin_fall_after", "Europe/Berlin", "2024-10-27_030000001_K_LevelUp.png", utc(2024, 10, 27, 2, 0, 0, 1)},
        {"berlin_winter", "Europe/Berlin", "2024-12-01_000000_K_LevelUp.png", utc(2024, 11, 30, 23, 0, 0)},
    };

    INSTANTIATE_TEST_SUITE_P(Zones, ClockChange, ::testing::ValuesIn(kZones),
        [](const ::testing::TestParamInfo<ZoneCase>& param) { return std::string(param.param.label); });

    // An unknown name gives no zone at all, rather than falling back to UTC or to the machine's
    // zone.
    TEST(LocalZoneTest, UnknownZoneIsAnError) { EXPECT_FALSE(LocalZone::named("Mars/Olympus_Mons").has_value()); }

    // --- The machine's zone, which must always be the zone `date` shows.
    //
    // Each case runs in a child process that sets TZ, or gives itself a private mount namespace (which needs
    // root) with a small /etc whose localtime is a copied zone file or a link outside the zone database and
    // which has no timezone file. So the test's own process keeps its zone and the machine keeps its /etc.

    namespace fs = std::filesystem;

    enum class ZoneSetup {
        Tz, // TZ holds `value`; "{copy}" in it is replaced by the path of a copy of `zone`'s file
        CopiedLocaltime, // /etc/localtime is a copy of `zone`'s file
        LinkedLocaltime, // /etc/localtime links to a copy of `zone`'s file outside the zone database
    };

    // A file name and the instant it must give in its case's zone; an empty instant means the name
    // must be refused.
    struct WallTime {
        const char* file_name;
        std::optional<EventTime> utc;
    };

    // One way to configure the machine's zone, with the names to read under it. The names share
    // one child process, since the set-up is done once per case.
    struct MachineCase {
        const char* label;
        ZoneSetup setup;
        // A path below /usr/share/zoneinfo. The file is copied for every case, even for those
        // whose TZ value never points at the copy, so it must exist for them too.
        const char* zone;
        // Read only for ZoneSetup::Tz; the rows with another setup leave it empty.
        const char* value;
        std::vector<WallTime> names;
    };

    void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.label; }

    class MachineZone : public ::testing::TestWithParam<MachineCase> {
    protected:
        // Runs in the test's own process, before the fork, so the child finds the copied zone file
        // ready. The file lies under a temporary folder, where its path does not spell the name of
        // any zone; a reader that takes the zone's name from the link target gets nowhere with it.
        void SetUp() override
        {
            // mkdtemp writes the unique ending over the six X characters in place, so it needs a
            // writable string, and the result is read back from that same string.
            std::string pattern = (fs::temp_directory_path() / "herald-zone-XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            m_dir = pattern;
            m_copy = m_dir / "zones" / "local-zone";
            fs::create_directories(m_copy.parent_path());
            fs::copy_file(fs::path("/usr/share/zoneinfo") / GetParam().zone, m_copy);
        }
        // Also runs when SetUp failed. If no folder was made, m_dir is still empty and nothing is
        // removed. The error code keeps a failed removal from throwing.
        void TearDown() override
        {
            std::error_code ec;
            fs::remove_all(m_dir, ec);
        }

        // Sets up the zone in the calling (child) process; false when it may not make a mount namespace.
        bool set_up_zone() const
        {
            MachineCase const& c = GetParam();
            if (c.setup == ZoneSetup::Tz) {
                std::string value = c.value;
                // The 6 is the length of "{copy}". The value "{copy}" turns into the full path of
                // the copied file, while ":Australia/Sydney" holds no placeholder and stays as it
                // is.
                if (auto const at = value.find("{copy}"); at != std::string::npos)
                    value.replace(at, 6, m_copy.string());
                ::setenv("TZ", value.c_str(), 1);
                // The environment belongs to the child alone, so this setup needs no mount
                // namespace and no root.
                return true;
            }
            ::unsetenv("TZ");
            // TZ is cleared first because it would win over /etc/localtime. The order of the calls
            // matters, and a failure stops the chain: only in a namespace of its own may the
            // process touch mounts, and only after they are made private does the new /etc stay
            // out of the machine's namespace. The tmpfs then hides the real /etc, so neither its
            // localtime nor its timezone file can be seen.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0)
                return false;
            if (c.setup == ZoneSetup::CopiedLocaltime)
                fs::copy_file(m_copy, "/etc/localtime");
            else
                fs::create_symlink(m_copy, "/etc/localtime");
            // The mounts need no undoing, as the namespace goes away with the child, its only
            // process.
            return true;
        }

        // Parses every name with the machine's zone in a child process; one line per name ("none" or the
        // UTC time), or "unsupported" when the child could not set the zone up.
        std::vector<std::string> parse_in_child() const
        {
            int pipe_ends[2];
            if (::pipe(pipe_ends) != 0)
                return {"pipe failed"};
            // The child inherits the case and the paths from SetUp as a copy of memory, but
            // nothing it changes comes back, which is why the results travel through the pipe.
            pid_t const child = ::fork();
            // The child must leave through _exit. Returning would run the rest of the tests a
            // second time, and a normal exit would flush output buffers inherited from the parent
            // again.
            if (child == 0) {
                ::close(pipe_ends[0]);
                std::string out;
                // The zone must be in place before tzset runs, and tzset before the first name is
                // parsed, because the C library keeps the zone it has loaded.
                if (!set_up_zone()) {
                    out = "unsupported\n";
                } else {
                    ::tzset();
                    for (WallTime const& name : GetParam().names) {
                        // Without a zone argument the parser uses the machine's zone, which is
                        // what this suite is about.
                        auto const parsed = parse_screenshot_name(name.file_name);
                        // Each name adds exactly one line, refused ones too, so that line i
                        // belongs to name i.
                        out += (parsed ? format_event_time(parsed->occurred_at) : std::string("none")) + "\n";
                    }
                }
                (void)!::write(pipe_ends[1], out.data(), out.size());
                ::_exit(0);
            }
            ::close(pipe_ends[1]);
            std::string text;
            char buffer[512];
            // Reads until the child's end of the pipe is closed. The parent has to close its own
            // copy of the write end beforehand, or read would wait forever. Reading comes before
            // waitpid, because a child blocked on a full pipe would never exit.
            for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<std::size_t>(n));
            ::close(pipe_ends[0]);
            // Waiting only reaps the child. One that died before writing leaves no lines, which
            // the test notices by the count.
            int status = 0;
            ::waitpid(child, &status, 0);
            std::vector<std::string> lines;
            std::istringstream in(text);
            // Since every line ends in a line feed, getline yields no empty extra line at the end.
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            return lines;
        }

        // The temporary folder of this case, removed with all it holds.
        fs::path m_dir;
        // The copied zone file inside m_dir, which the link or the TZ value may point to.
        fs::path m_copy;
    };

    TEST_P(MachineZone, ReadsWallTimesAsTheCLibraryDoes)
    {
        auto const lines = parse_in_child();
        // Only a lone "unsupported" line means that the set-up was refused; the case is then
        // skipped instead of failing for a user without the rights.
        if (lines == std::vector<std::string> {"unsupported"})
            GTEST_SKIP() << "a private mount namespace needs root";
        auto const& names = GetParam().names;
        // Stops here on a mismatch, as the loop below indexes `lines` by the position of the name.
        ASSERT_EQ(lines.size(), names.size());
        // Only text crosses the pipe, so the expected instant goes through the same formatting
        // before it is compared.
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(lines[i], names[i].utc ? format_event_time(*names[i].utc) : "none") << names[i].file_name;
    }

    // Berlin's clocks go forward from 02:00 to 03:00 on 2024-03-31 (01:00Z) and back from 03:00 to 02:00
    // on 2024-10-27 (01:00Z).
    const std::vector<WallTime> kBerlin2024 = {
        {"2024-03-31_020000_K_LevelUp.png", utc(2024, 3, 31, 1, 0, 0)},
        {"2024-03-31_023000_K_LevelUp.png", std::nullopt},
        {"2024-03-31_030000_K_LevelUp.png", utc(2024, 3, 31, 1, 0, 0)},
        {"2024-07-01_120000_K_LevelUp.png", utc(2024, 7, 1, 10, 0, 0)},
        {"2024-10-27_020000_K_LevelUp.png", utc(2024, 10, 27, 0, 0, 0)},
        {"2024-10-27_023000_K_LevelUp.png", utc(2024, 10, 27, 0, 30, 0)},
        {"2024-10-27_030000_K_LevelUp.png", utc(2024, 10, 27, 1, 0, 0)},
        {"2024-10-27_030000001_K_LevelUp.png", utc(2024, 10, 27, 2, 0, 0, 1)},
    };

    // Two rows share kBerlin2024, which must be defined above so that it is filled when they copy
    // it. The POSIX rule has to match the zone file there: "CET-1" means one hour ahead of UTC,
    // since the sign counts westward, M3.5.0 is the last Sunday of March at the default 02:00, and
    // M10.5.0/3 the last Sunday of October at 03:00. In 2024 these are 31 March and 27 October.
    const MachineCase kMachineZones[] = {
        {"copied_localtime", ZoneSetup::CopiedLocaltime, "Europe/Berlin", "", kBerlin2024},
        // New York goes forward from 02:00 to 03:00 on 2024-03-10 (07:00Z) and back from 02:00 to 01:00 on
        // 2024-11-03 (06:00Z).
        {"localtime_linked_outside_the_database", ZoneSetup::LinkedLocaltime, "America/New_York", "",
            {
                {"2024-03-10_020000_K_LevelUp.png", utc(2024, 3, 10, 7, 0, 0)},
                {"2024-03-10_023000_K_LevelUp.png", std::nullopt},
                {"2024-03-10_030000_K_LevelUp.png", utc(2024, 3, 10, 7, 0, 0)},
                {"2024-11-03_010000_K_LevelUp.png", utc(2024, 11, 3, 5, 0, 0)},
                {"2024-11-03_013000_K_LevelUp.png", utc(2024, 11, 3, 5, 30, 0)},
                {"2024-11-03_020000_K_LevelUp.png", utc(2024, 11, 3, 6, 0, 0)},
                {"2024-11-03_020000001_K_LevelUp.png", utc(2024, 11, 3, 7, 0, 0, 1)},
            }},
        // A POSIX rule, which no zone file backs: Central European time with its daylight-saving rules.
        {"tz_posix_rule", ZoneSetup::Tz, "Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3", kBerlin2024},
        // Sydney goes back from 03:00 to 02:00 on 2024-04-07 (2024-04-06 16:00Z) and forward from 02:00 to
        // 03:00 on 2024-10-06 (2024-10-05 16:00Z).
        {"tz_zone_name", ZoneSetup::Tz, "Australia/Sydney", ":Australia/Sydney",
            {
                {"2024-04-07_023000_K_LevelUp.png", utc(2024, 4, 6, 15, 30, 0)},
                {"2024-04-07_030000_K_LevelUp.png", utc(2024, 4, 6, 16, 0, 0)},
                {"2024-10-06_020000_K_LevelUp.png", utc(2024, 10, 5, 16, 0, 0)},
                {"2024-10-06_023000_K_LevelUp.png", std::nullopt},
                {"2024-10-06_030000_K_LevelUp.png", utc(2024, 10, 5, 16, 0, 0)},
            }},
        // A zone file named by its path outside the database. Sao Paulo went forward from 00:00 to 01:00 on
        // 2018-11-04 (03:00Z) and back from 00:00 to 23:00 on 2019-02-17 (02:00Z).
        {"tz_zone_file_path", ZoneSetup::Tz, "America/Sao_Paulo", "{copy}",
            {
                {"2018-11-04_000000_K_LevelUp.png", utc(2018, 11, 4, 3, 0, 0)},
                {"2018-11-04_003000_K_LevelUp.png", std::nullopt},
                {"2018-11-04_010000_K_LevelUp.png", utc(2018, 11, 4, 3, 0, 0)},
                {"2019-02-16_233000_K_LevelUp.png", utc(2019, 2, 17, 1, 30, 0)},
                {"2019-02-17_000000_K_LevelUp.png", utc(2019, 2, 17, 2, 0, 0)},
            }},
    };

    INSTANTIATE_TEST_SUITE_P(Setups, MachineZone, ::testing::ValuesIn(kMachineZones),
        [](const ::testing::TestParamInfo<MachineCase>& param) { return std::string(param.param.label); });

    TEST(EventTimeTest, OrdersByDateThenSecondsThenNanoseconds)
    {
        // The fields are compared from left to right: {11, 0, 0} is later than {10, 5, 999}
        // although both of its other fields are smaller.
        EventTime const a {10, 5, 999};
        EXPECT_LT(a, (EventTime {11, 0, 0}));
        EXPECT_LT(a, (EventTime {10, 6, 0}));
        EXPECT_LT(a, (EventTime {10, 5, 1000}));
        EXPECT_NE(a, (EventTime {10, 5, 998}));
        EXPECT_EQ(a, (EventTime {10, 5, 999}));
    }

    TEST(EventTimeTest, CivilDaysRoundTripAcrossSignedYears)
    {
        // The dates cover the epoch, a leap day in year 0, negative years and a year of five
        // digits, where a division that rounds toward zero or a fixed width would break the round
        // trip.
        for (CivilDate const date :
            {CivilDate {1970, 1, 1}, CivilDate {0, 2, 29}, CivilDate {-1, 12, 31}, CivilDate {-4713, 11, 24},
                CivilDate {9999, 12, 31}, CivilDate {12345, 6, 7}, CivilDate {2000, 3, 1}}) {
            EXPECT_EQ(civil_from_days(days_from_civil(date)), date)
                << date.year << "-" << date.month << "-" << date.day;
        }
        EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
        // A fixed count, because two conversions wrong in the same way would still round-trip.
        // From 1970 to 2000 there are 30 * 365 + 7 leap days = 10957 days, and January and
        // February 2000 add 31 + 29, giving 11017.
        EXPECT_EQ(days_from_civil({2000, 3, 1}), 11017);
        // Year 0 exists in this count, so the last day of year -1 comes directly before its first
        // day.
        EXPECT_EQ(days_from_civil({-1, 12, 31}), days_from_civil({0, 1, 1}) - 1);
    }

    TEST(EventKindTest, WireNamesReadExactlyAndRoundTrip)
    {
        // Relies on the kinds being numbered from 0 without gaps up to kEventKindCount - 1.
        for (int i = 0; i < kEventKindCount; ++i) {
            auto const kind = static_cast<EventKind>(i);
            auto const json = write_event_kind(kind);
            // Must stop the test here, since reading a string out of another JSON type throws.
            ASSERT_TRUE(json.is_string());
            EXPECT_EQ(event_kind_from_name(json.get<std::string>()), kind);
            EXPECT_EQ(deserialize_event_kind(json), kind);
            // An object whose single key is the name and whose value is null, such as {"LEVEL_UP":
            // null}, reads as the same kind.
            EXPECT_EQ(deserialize_event_kind(nlohmann::json::object({{json.get<std::string>(), nullptr}})), kind);
        }
        // Spelled out, because the loop above would also pass if writing and reading changed their
        // names together.
        EXPECT_EQ(write_event_kind(EventKind::BestiaryUnlocked), "BESTIARY_UNLOCKED");
        EXPECT_EQ(write_event_kind(EventKind::DeathPvp), "DEATH_PVP");
    }

    TEST(EventKindTest, OtherTextsAreErrorsThatListTheWireNames)
    {
        // Wire names are matched with their case, unlike the kind words in file names, where
        // LEVELUP and LevelUp are the same.
        auto const lower = event_kind_from_name("level_up");
        ASSERT_FALSE(lower.has_value());
        // The message has to quote the refused text as well as list the accepted names, three of
        // which are sampled below.
        EXPECT_NE(lower.error().message.find("level_up"), std::string::npos);
        for (char const* wire : {"ACHIEVEMENT", "BESTIARY_COMPLETED", "TREASURE_FOUND"})
            EXPECT_NE(lower.error().message.find(wire), std::string::npos) << wire;

        using nlohmann::json;
        // Near misses of the two accepted forms: an object whose value is 1 instead of null, one
        // with two valid keys, a name wrapped in an array, and a name in mixed case.
        for (json const& bad : {json(4), json(nullptr), json::object({{"LEVEL_UP", 1}}),
                 json::object({{"LEVEL_UP", nullptr}, {"SKILL_UP", nullptr}}), json::array({"LEVEL_UP"}),
                 json("Level_Up")})
            EXPECT_FALSE(deserialize_event_kind(bad).has_value()) << bad.dump();
    }

} // namespace
} // namespace herald::core
