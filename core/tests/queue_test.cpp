/*
 * Checks how queued events become lines of JSON and return from them, how they are ordered by
 * time, and how the whole queue is saved to and loaded from a file. Two tables drive the line
 * tests: one holds the exact text the writer must produce, the other the looser forms the reader
 * accepts or refuses, and accepted ones are also written out and read again. The file tests work
 * in a fresh temporary folder and follow a queue through load_queue and save_queue, including
 * damaged lines, a missing file and a save that fails. A bad line costs only itself, and the
 * failed save tested here leaves the previous file as it was.
 */
#include <herald/core/queue.hpp>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

namespace herald::core {
namespace {

    namespace fs = std::filesystem;

    // The year is 64 bits wide because the reader's table goes up to year 999,999,999,999.
    EventTime utc(std::int64_t year, int month, int day, int hour, int minute, int second, std::int32_t nanos = 0)
    {
        return make_event_time(CivilDate {year, month, day}, hour, minute, second, nanos);
    }

    // The defaults give the smallest event, whose line has just three keys; the name and backfill
    // keys are written only when they are set.
    QueuedEvent event(std::string character, EventTime at, EventKind kind = EventKind::LevelUp,
        std::optional<std::string> name = std::nullopt, bool backfill = false)
    {
        return QueuedEvent {std::move(character), kind, at, std::move(name), backfill};
    }

    // Reads in binary so that line ends are compared as they are on disk. A file that cannot be
    // opened gives an empty string, so a test for an empty file must also check that it exists.
    std::string read_file(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    void write_file(const fs::path& path, std::string_view bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Gives each test an empty folder of its own and removes it with everything in it afterwards,
    // so tests cannot see each other's queue files.
    class TempDir : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // mkdtemp replaces the X characters in place, so it needs a writable string, and m_dir
            // may be set only after the call.
            std::string pattern = (fs::temp_directory_path() / "herald-queue-XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            m_dir = pattern;
        }
        void TearDown() override
        {
            std::error_code ec;
            // Gives the owner full access again first, since a folder without it could not be
            // emptied. The error code keeps a failed cleanup from throwing.
            fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
            fs::remove_all(m_dir, ec);
        }
        fs::path m_dir;
    };

    // One event and the exact line it must turn into. The line is a view of a string literal, so
    // it stays valid for the whole run.
    struct LineCase {
        const char* label;
        QueuedEvent event;
        std::string_view line;
    };

    // GoogleTest finds this by argument lookup and prints the label in its messages instead of the
    // raw bytes of the struct.
    void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

    class QueueLine : public ::testing::TestWithParam<LineCase> { };

    // Compares whole text, so key order, spacing and escapes are all fixed, then reads the same
    // text to show that nothing is lost on the way back.
    TEST_P(QueueLine, WritesTheFixedFormAndReadsItBack)
    {
        EXPECT_EQ(queued_event_line(GetParam().event), GetParam().line);
        EXPECT_EQ(queued_event_from_line(GetParam().line), GetParam().event);
    }

    // The fraction takes zero, three, six or nine digits, the fewest that hold the value:
    // 123'000'000 ns becomes .123, while 5 ns becomes .000000005. Control characters below 0x20
    // are escaped, but 0x7f and UTF-8 letters are written as they are. Years from 0 to 9999 have
    // four digits and no sign; outside that range a sign is added, so 10000 becomes +10000 and -1
    // becomes -0001.
    const LineCase kLines[] = {
        {"three_keys_whole_second", event("Knight Foo", utc(2024, 3, 15, 17, 25, 30)),
            R"({"characterName":"Knight Foo","type":"LEVEL_UP","occurredAt":"2024-03-15T17:25:30Z"})"},
        {"milliseconds", event("K", utc(2024, 3, 15, 17, 25, 30, 123'000'000), EventKind::DeathPvp),
            R"({"characterName":"K","type":"DEATH_PVP","occurredAt":"2024-03-15T17:25:30.123Z"})"},
        {"microseconds", event("K", utc(2024, 3, 15, 17, 25, 30, 123'456'000)),
            R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-15T17:25:30.123456Z"})"},
        {"nanoseconds", event("K", utc(2024, 3, 15, 17, 25, 30, 5)),
            R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-15T17:25:30.000000005Z"})"},
        {"name_and_backfill",
            event("K", utc(2024, 1, 2, 3, 4, 5), EventKind::BestiaryUnlocked, std::string("Dragon Lord"), true),
            R"({"characterName":"K","type":"BESTIARY_UNLOCKED","occurredAt":"2024-01-02T03:04:05Z","name":"Dragon Lord","backfill":true})"},
        {"escapes_and_utf8", event("Q\"\\\b\t\n\f\r\x01\x1f\x7fÆ", utc(2024, 1, 1, 0, 0, 0)),
            "{\"characterName\":\"Q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\x86\",\"type\":\"LEVEL_UP\","
            "\"occurredAt\":\"2024-01-01T00:00:00Z\"}"},
        {"year_zero", event("K", utc(0, 1, 1, 0, 0, 0)),
            R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"0000-01-01T00:00:00Z"})"},
        {"negative_year", event("K", utc(-1, 12, 31, 23, 59, 59)),
            R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"-0001-12-31T23:59:59Z"})"},
        {"five_digit_year", event("K", utc(10000, 1, 1, 0, 0, 0)),
            R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"+10000-01-01T00:00:00Z"})"},
    };

    // The label becomes part of the test's name, so it must be unique within the table and use
    // only letters, digits and underscores.
    INSTANTIATE_TEST_SUITE_P(Events, QueueLine, ::testing::ValuesIn(kLines),
        [](const ::testing::TestParamInfo<LineCase>& param) { return std::string(param.param.label); });

    // One line and what reading it must give; an empty optional means that the whole line is
    // refused.
    struct ReadCase {
        const char* label;
        std::string_view line;
        std::optional<QueuedEvent> event;
    };

    void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

    // Kept apart from QueueLine because its lines are mostly not in the writer's own form, so
    // comparing them with the written text would fail.
    class QueueLineReader : public ::testing::TestWithParam<ReadCase> { };

    // Comparing optionals covers both outcomes: a refused line must equal nullopt, and an accepted
    // one must match in every field, not just be accepted.
    TEST_P(QueueLineReader, ReadsLenientlyAndRefusesWholeLines)
    {
        EXPECT_EQ(queued_event_from_line(GetParam().line), GetParam().event);
    }

    // Many accepted forms below describe this same moment, 17:25:30 UTC. It has to be defined
    // before the table, which copies it during initialisation.
    const QueuedEvent kBase = event("K", utc(2024, 3, 15, 17, 25, 30));

    // Offsets are subtracted to reach UTC: 19:25:30+02:00 is 17:25:30, and 23:25:30-18:00 on the
    // 14th is 17:25:30 on the 15th. Fraction digits past the ninth are cut off, so .1234567891
    // keeps 123456789 ns. The array form holds character, type, time and name in that order, with
    // backfill as an optional fifth value. A null name counts as no name, but a null backfill
    // refuses the line. The year limit applies after the offset, so one minute can push a time out
    // of range.
    const ReadCase kReads[] = {
        {"any_key_order_extra_keys_and_blanks",
            R"(  { "extra": {"x": [1, {"y": null}]}, "occurredAt": "2024-03-15T17:25:30Z", "type": "LEVEL_UP", "characterName": "K" }  )",
            kBase},
        {"type_as_unit_object", R"({"characterName":"K","type":{"LEVEL_UP":null},"occurredAt":"2024-03-15T17:25:30Z"})",
            kBase},
        {"null_name_and_false_backfill",
            R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-15T17:25:30Z","name":null,"backfill":false})",
            kBase},
        {"offset_converted_to_utc",
            R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-15T19:25:30+02:00"})", kBase},
        {"negative_offset_across_midnight",
            R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-14T23:25:30-18:00"})", kBase},
        {"lower_t_and_utc_word", R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-15t17:25:30uTc"})",
            kBase},
        {"blank_separator_lower_z", R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-15 17:25:30z"})",
            kBase},
        {"long_fraction", R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-15T17:25:30.1234567891Z"})",
            event("K", utc(2024, 3, 15, 17, 25, 30, 123'456'789))},
        {"array_of_four", R"(["K","LEVEL_UP","2024-03-15T17:25:30Z",null])", kBase},
        {"array_of_five", R"(["K",{"SKILL_UP":null},"2024-03-15T17:25:30Z","Orc",true])",
            event("K", utc(2024, 3, 15, 17, 25, 30), EventKind::SkillUp, std::string("Orc"), true)},
        {"unknown_type", R"({"characterName":"K","type":"LEVEL","occurredAt":"2024-03-15T17:25:30Z"})", std::nullopt},
        {"lower_case_type", R"({"characterName":"K","type":"level_up","occurredAt":"2024-03-15T17:25:30Z"})",
            std::nullopt},
        {"two_key_type_object",
            R"({"characterName":"K","type":{"LEVEL_UP":null,"SKILL_UP":null},"occurredAt":"2024-03-15T17:25:30Z"})",
            std::nullopt},
        {"null_backfill",
            R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-15T17:25:30Z","backfill":null})",
            std::nullopt},
        {"numeric_name", R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-15T17:25:30Z","name":3})",
            std::nullopt},
        {"duplicate_key",
            R"({"characterName":"K","characterName":"L","type":"LEVEL_UP","occurredAt":"2024-03-15T17:25:30Z"})",
            std::nullopt},
        {"missing_time", R"({"characterName":"K","type":"LEVEL_UP"})", std::nullopt},
        {"text_after_object", R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-15T17:25:30Z"} x)",
            std::nullopt},
        {"byte_order_mark",
            "\xEF\xBB\xBF{\"characterName\":\"K\",\"type\":\"LEVEL_UP\",\"occurredAt\":\"2024-03-15T17:25:30Z\"}",
            std::nullopt},
        {"empty_line", "", std::nullopt},
        {"array_of_three", R"(["K","LEVEL_UP","2024-03-15T17:25:30Z"])", std::nullopt},
        {"array_of_six", R"(["K","LEVEL_UP","2024-03-15T17:25:30Z",null,false,1])", std::nullopt},
        {"no_offset", R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-15T17:25:30"})", std::nullopt},
        {"bad_date", R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2023-02-29T17:25:30Z"})", std::nullopt},
        {"leap_second", R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-15T17:25:60Z"})", std::nullopt},
        {"empty_fraction", R"({"characterName":"K","type":"LEVEL_UP","occurredAt":"2024-03-15T17:25:30.Z"})",
            std::nullopt},
        // Offsets as a hand-edited file writes them.
        {"offset_without_colon", R"(["K","LEVEL_UP","2024-03-15T19:25:30+0200",null])", kBase},
        {"offset_of_hours_only", R"(["K","LEVEL_UP","2024-03-15T15:25:30-02",null])", kBase},
        {"blank_before_z", R"(["K","LEVEL_UP","2024-03-15 17:25:30 Z",null])", kBase},
        {"blank_before_offset", R"(["K","LEVEL_UP","2024-03-15 19:25:30 +02:00",null])", kBase},
        {"offset_of_one_digit", R"(["K","LEVEL_UP","2024-03-15T19:25:30+2",null])", std::nullopt},
        {"offset_of_three_digits", R"(["K","LEVEL_UP","2024-03-15T19:25:30+020",null])", std::nullopt},
        {"offset_with_text_after", R"(["K","LEVEL_UP","2024-03-15T19:25:30+02:00x",null])", std::nullopt},
        {"offset_of_24_hours", R"(["K","LEVEL_UP","2024-03-15T19:25:30+2400",null])", std::nullopt},
        {"two_blanks_before_z", R"(["K","LEVEL_UP","2024-03-15T17:25:30  Z",null])", std::nullopt},
        // The widest year the reader takes, and a time that an offset carries past it.
        {"twelve_digit_year", R"(["K","LEVEL_UP","+999999999999-12-31T23:59:59Z",null])",
            event("K", utc(999'999'999'999, 12, 31, 23, 59, 59))},
        {"offset_past_the_last_year", R"(["K","LEVEL_UP","+999999999999-12-31T23:59:59-00:01",null])",
            std::nullopt},
        {"offset_before_the_first_year", R"(["K","LEVEL_UP","-999999999999-01-01T00:00:00+00:01",null])",
            std::nullopt},
        {"thirteen_digit_year", R"(["K","LEVEL_UP","+1000000000000-01-01T00:00:00Z",null])", std::nullopt},
    };

    INSTANTIATE_TEST_SUITE_P(Lines, QueueLineReader, ::testing::ValuesIn(kReads),
        [](const ::testing::TestParamInfo<ReadCase>& param) { return std::string(param.param.label); });

    // Whatever the reader takes, the writer must write in a form the reader takes again, or the event is
    // lost at the second load.
    TEST(QueueLineReader, EveryReadLineIsWrittenBackReadably)
    {
        for (ReadCase const& c : kReads) {
            // Cases that expect a refusal have no event to write.
            if (!c.event)
                continue;
            std::string const written = queued_event_line(*c.event);
            // Compares with the expected event rather than only checking for success, so a time or
            // name changed by the rewrite fails too.
            EXPECT_EQ(queued_event_from_line(written), c.event) << c.label << ": " << written;
        }
    }

    TEST(QueueFile, DamagedLinesCostOnlyThemselves)
    {
        std::string const good1 = R"({"characterName":"A","type":"LEVEL_UP","occurredAt":"2024-03-15T17:25:30Z"})";
        std::string const good2 = R"({"characterName":"B","type":"SKILL_UP","occurredAt":"2024-03-15T17:25:31Z"})";
        std::string const good3 = R"({"characterName":"C","type":"DEATH_PVE","occurredAt":"2024-03-15T17:25:32Z"})";
        // Invalid UTF-8 in one line must not empty the whole queue (the next save would then destroy it).
        // A megabyte of nested arrays is refused by its depth; it used to overflow the stack.
        std::string const nested(1'000'000, '[');
        // Seven lines have content and three of them are good. The others are invalid UTF-8, plain
        // text, the deep nesting and a last line cut off in the middle without a line end, as an
        // interrupted write would leave it. A CRLF line end and an empty line must not disturb the
        // good lines around them.
        std::string const text = good1 + "\r\n\r\n" + "{\"characterName\":\"\xff\xfe\",\"type\":\"LEVEL_UP\"}\n" + good2
            + "\n" + "not json\n" + nested + "\n" + good3 + "\n" + R"({"characterName":"D","type":"LEV)";
        auto const events = queued_events_from_lines(text);
        // Stops the test on a wrong count, because the checks below index the first three events.
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].character_name, "A");
        EXPECT_EQ(events[1].character_name, "B");
        EXPECT_EQ(events[2].character_name, "C");
    }

    TEST(QueueOrder, EqualTimesKeepInsertionOrder)
    {
        EventTime const t = utc(2024, 1, 1, 12, 0, 0);
        // The three events at t are mixed with earlier and later ones, so an unstable sort could
        // swap them. "nanos" is one nanosecond after t and must follow all three, which shows that
        // the fraction takes part in the comparison.
        std::vector<QueuedEvent> events
            = {event("late", utc(2024, 1, 1, 12, 0, 1)), event("first", t), event("early", utc(2023, 12, 31, 23, 0, 0)),
                event("second", t), event("third", t), event("nanos", EventTime {t.days, t.seconds, 1})};
        sort_events(events);
        std::vector<std::string> names;
        for (auto const& e : events)
            names.push_back(e.character_name);
        EXPECT_EQ(names, (std::vector<std::string> {"early", "first", "second", "third", "nanos", "late"}));
    }

    using QueueSave = TempDir;

    TEST_F(QueueSave, RoundTripsThroughTheFileInOrderAndLeavesNoTemporary)
    {
        EventQueue queue;
        // Neither parent folder exists yet, so the save has to create both.
        queue.path = m_dir / "nested" / "data" / "queue.jsonl";
        EventTime const t = utc(2024, 1, 1, 12, 0, 0);
        // The first two share a time, so loading, which sorts, must keep them in file order for
        // the comparison at the end to hold.
        queue.events = {event("first", t), event("second", t, EventKind::Achievement, std::string("Name"), true),
            event("third", utc(2024, 1, 2, 0, 0, 0, 1'000))};
        ASSERT_TRUE(save_queue(queue).has_value());

        std::string const text = read_file(queue.path);
        // Every event takes one line, and the last line ends with a line feed as well.
        EXPECT_EQ(text,
            R"({"characterName":"first","type":"LEVEL_UP","occurredAt":"2024-01-01T12:00:00Z"})"
            "\n"
            R"({"characterName":"second","type":"ACHIEVEMENT","occurredAt":"2024-01-01T12:00:00Z","name":"Name","backfill":true})"
            "\n"
            R"({"characterName":"third","type":"LEVEL_UP","occurredAt":"2024-01-02T00:00:00.000001Z"})"
            "\n");
        // The save writes to queue.tmp beside the queue file, and that name must be gone once it
        // has succeeded.
        EXPECT_FALSE(fs::exists(m_dir / "nested" / "data" / "queue.tmp"));

        EventQueue const loaded = load_queue(queue.path);
        // The loaded queue carries its path even though the file does not contain it, so it can be
        // handed straight back to save_queue.
        EXPECT_EQ(loaded.path, queue.path);
        EXPECT_EQ(loaded.events, queue.events);
    }

    TEST_F(QueueSave, EmptyQueueLeavesAnEmptyFileAndMissingFileLoadsEmpty)
    {
        // The file does not exist yet, which gives an empty queue and not an error. The path is
        // set all the same, and the next lines use it.
        EventQueue queue = load_queue(m_dir / "queue.jsonl");
        EXPECT_TRUE(queue.events.empty());
        // Written after the load, so the queue in memory is still empty and the save has to
        // replace this text, not add to it or skip the write.
        write_file(queue.path, "old content\n");
        ASSERT_TRUE(save_queue(queue).has_value());
        // Checked separately because read_file returns an empty string for a missing file too.
        EXPECT_TRUE(fs::exists(queue.path));
        EXPECT_EQ(read_file(queue.path), "");
    }

    TEST_F(QueueSave, LoadSortsAndTheNextSaveDropsUnreadableLines)
    {
        fs::path const path = m_dir / "queue.jsonl";
        write_file(path,
            R"({"characterName":"B","type":"LEVEL_UP","occurredAt":"2024-03-15T19:00:00+02:00"})"
            "\nbroken\n"
            R"({"characterName":"A","type":"LEVEL_UP","occurredAt":"2024-03-15T16:00:00Z"})");
        // B stands first in the file but is at 17:00 UTC once its offset is removed, an hour after
        // A. The last line has no line end and must still be read.
        EventQueue const queue = load_queue(path);
        ASSERT_EQ(queue.events.size(), 2u);
        EXPECT_EQ(queue.events[0].character_name, "A");
        // The file is rewritten from the events alone, so the broken line disappears and B's time
        // comes out in UTC with a Z.
        ASSERT_TRUE(save_queue(queue).has_value());
        EXPECT_EQ(read_file(path),
            R"({"characterName":"A","type":"LEVEL_UP","occurredAt":"2024-03-15T16:00:00Z"})"
            "\n"
            R"({"characterName":"B","type":"LEVEL_UP","occurredAt":"2024-03-15T17:00:00Z"})"
            "\n");
    }

    TEST_F(QueueSave, FailureReturnsTheErrorAndKeepsTheOldFile)
    {
        fs::path const path = m_dir / "queue.jsonl";
        write_file(path, "previous\n");
        EventQueue queue {path, {event("K", utc(2024, 1, 1, 0, 0, 0))}};

        // A folder in the way of the temporary file makes its creation fail.
        fs::create_directory(m_dir / "queue.tmp");
        // The temporary file cannot be opened, so the save must stop before it touches the queue
        // file. The error has to name the file in the way, and the old content must still be
        // there.
        auto const blocked = save_queue(queue);
        ASSERT_FALSE(blocked.has_value());
        EXPECT_NE(blocked.error().message.find("queue.tmp"), std::string::npos) << blocked.error().message;
        EXPECT_EQ(read_file(path), "previous\n");
        // Removed so that the second failure below can come only from the missing folder.
        fs::remove(m_dir / "queue.tmp");

        // A queue path whose parent is a file cannot get its folder.
        EventQueue nowhere {path / "sub" / "queue.jsonl", queue.events};
        // The events are the same as before, so only the path can cause the failure, which must
        // come back as an error value; an exception would fail the test.
        EXPECT_FALSE(save_queue(nowhere).has_value());
    }

} // namespace
} // namespace herald::core
