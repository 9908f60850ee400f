/*
 * Checks how the settings are turned into JSON text, read back, and kept in a file. The
 * table-driven reader cases pin down which texts are accepted; any error must give plain defaults,
 * not a partly filled object. The format tests compare the written text exactly and send it
 * through the reader again. The file tests then work in a fresh folder per test, where a save must
 * replace the old file completely or leave it untouched, even with several threads saving at once.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <thread>
#include <vector>

namespace herald::desktop {
namespace {

    namespace fs = std::filesystem;

    // Starts from the defaults and changes just the named fields, so each expected value below
    // states only its difference. The parameter is a plain function pointer, which accepts lambdas
    // without captures.
    Settings with(void (*change)(Settings&))
    {
        Settings settings;
        change(settings);
        return settings;
    }

    struct ReadCase {
        const char* label;
        // A view, not a copy: the text has to stay alive for the whole run, which holds for
        // literals and for the constants below. As a view with a length it can also carry any
        // bytes.
        std::string_view text;
        Settings expected;
    };

    // GoogleTest finds this through the namespace of ReadCase and prints the label for a case;
    // without it the output would show the raw bytes of the struct.
    void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

    class SettingsReader : public ::testing::TestWithParam<ReadCase> { };

    TEST_P(SettingsReader, ReadsAllOrNothing)
    {
        EXPECT_EQ(settings_from_json_text(GetParam().text), GetParam().expected);
    }

    using namespace std::string_view_literals;

    const Settings kDefaults {};

    // The object itself is the first level of nesting, so `levels` arrays under it reach levels + 1.
    std::string paused_with_nested_arrays(std::size_t levels)
    {
        return R"({"paused": true, "futureKey": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
    }
    // 31 arrays inside the object make a depth of 32, which is still read; one more makes 33 and
    // is refused. These strings must stay above kReads: constants in one source file are
    // initialised in order, and the table takes views of them.
    const std::string kNestedAtTheLimit = paused_with_nested_arrays(31);
    const std::string kNestedPastTheLimit = paused_with_nested_arrays(32);
    // A megabyte of open arrays used to overflow the stack while the tree was torn down.
    const std::string kMegabyteOfArrays = R"({"paused": true, "futureKey": )" + std::string(1'000'000, '[');

    // Failing cases such as paused_as_string put a valid "clipboardEnabled": false before the
    // error. Its default is true, so a reader that kept what it had read so far would differ from
    // kDefaults and be caught.
    const ReadCase kReads[] = {
        {"empty_object", "{}", kDefaults},
        {"only_paused", R"({"paused": true})", with([](Settings& s) { s.paused = true; })},
        {"every_key",
            "\r\n\t {\"screenshotsDir\":\"C:\\\\Shots\",\"clipboardEnabled\":false,\"paused\":true,"
            "\"backfillOffered\":true,\"autostartInitialized\":true,\"lastPartyId\":\"p1\",\"lastCharacter\":\"\","
            "\"preferredPartyHuntName\":\"Ærø\",\"preferredSoloHuntName\":null,\"serverUrl\":\"http://x\"} \n",
            with([](Settings& s) {
                s.screenshotsDir = fs::path("C:\\Shots");
                s.clipboardEnabled = false;
                s.paused = true;
                s.backfillOffered = true;
                s.autostartInitialized = true;
                s.lastPartyId = "p1";
                // An empty text is a value of its own and differs from null: lastCharacter becomes
                // "", while preferredSoloHuntName, given as null, stays unset like the default.
                s.lastCharacter = "";
                s.preferredPartyHuntName = "Ærø";
                s.serverUrl = "http://x";
            })},
        {"unknown_keys_skipped",
            R"({"futureKey": {"a": [1, 2, {"b": null}]}, "futureKey": 3, "backfillOffered": true})",
            with([](Settings& s) { s.backfillOffered = true; })},
        {"array_prefix", R"([null, false, true])", with([](Settings& s) {
             // An array is read by position in the order of the keys: null for screenshotsDir,
             // false for clipboardEnabled, true for paused. Positions that are missing keep their
             // defaults, but an eleventh element, one more than there are keys, is an error.
             s.clipboardEnabled = false;
             s.paused = true;
         })},
        {"null_server_url", R"({"serverUrl": null, "paused": true})", with([](Settings& s) { s.paused = true; })},
        // Every error drops everything read so far, so one bad value costs the keys that were fine too.
        {"paused_as_string", R"({"clipboardEnabled": false, "paused": "true"})", kDefaults},
        {"paused_null", R"({"clipboardEnabled": false, "paused": null})", kDefaults},
        {"paused_twice", R"({"clipboardEnabled": false, "paused": true, "paused": true})", kDefaults},
        {"text_as_number", R"({"clipboardEnabled": false, "lastPartyId": 5})", kDefaults},
        {"text_after_value", R"({"clipboardEnabled": false} x)", kDefaults},
        {"second_value", R"({"clipboardEnabled": false}{})", kDefaults},
        {"array_too_long", R"([null,false,false,false,false,null,null,null,null,null,null])", kDefaults},
        {"array_wrong_type", R"([null, "no"])", kDefaults},
        {"malformed", R"({"clipboardEnabled": false,)", kDefaults},
        {"empty_file", "", kDefaults},
        {"blank_file", " \n", kDefaults},
        {"top_level_number", "1", kDefaults},
        {"byte_order_mark", "\xEF\xBB\xBF{\"clipboardEnabled\": false}", kDefaults},
        {"invalid_utf8_outside_strings", "{\"clipboardEnabled\": false}\n\xff", kDefaults},
        {"invalid_utf8_in_string", "{\"clipboardEnabled\": false, \"lastCharacter\": \"\xc3\"}", kDefaults},
        {"case_differs", R"({"Paused": true})", kDefaults},
        {"nested_at_the_limit", kNestedAtTheLimit, with([](Settings& s) { s.paused = true; })},
        {"nested_past_the_limit", kNestedPastTheLimit, kDefaults},
        {"megabyte_of_open_arrays", kMegabyteOfArrays, kDefaults},
    };

    // The label becomes part of the test's name, so it must be unique and consist of letters,
    // digits and underscores.
    INSTANTIATE_TEST_SUITE_P(Texts, SettingsReader, ::testing::ValuesIn(kReads),
        [](const ::testing::TestParamInfo<ReadCase>& param) { return std::string(param.param.label); });

    // Ten keys, one per line, and the two braces make the twelve lines. Unset values are written
    // as null, and the text ends at the closing brace without a line break.
    TEST(SettingsFormat, DefaultsGiveTwelveLinesWithoutFinalBreak)
    {
        auto const text = settings_to_json_text(Settings {});
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text,
            "{\n"
            "  \"screenshotsDir\": null,\n"
            "  \"clipboardEnabled\": true,\n"
            "  \"paused\": false,\n"
            "  \"backfillOffered\": false,\n"
            "  \"autostartInitialized\": false,\n"
            "  \"lastPartyId\": null,\n"
            "  \"lastCharacter\": null,\n"
            "  \"preferredPartyHuntName\": null,\n"
            "  \"preferredSoloHuntName\": null,\n"
            "  \"serverUrl\": null\n"
            "}");
    }

    TEST(SettingsFormat, EscapesTextsAndKeepsNonAsciiAndRoundTrips)
    {
        Settings settings;
        settings.screenshotsDir = fs::path("C:\\Users\\Zoë\\Shots");
        settings.paused = true;
        settings.lastCharacter = "Sir \"Q\"\t\x01";
        settings.preferredSoloHuntName = "Ærø West";
        auto const text = settings_to_json_text(settings);
        ASSERT_TRUE(text.has_value());
        EXPECT_NE(text->find("  \"screenshotsDir\": \"C:\\\\Users\\\\Zoë\\\\Shots\",\n"), std::string::npos) << *text;
        EXPECT_NE(text->find("  \"lastCharacter\": \"Sir \\\"Q\\\"\\t\\u0001\",\n"), std::string::npos) << *text;
        EXPECT_NE(text->find("  \"preferredSoloHuntName\": \"Ærø West\",\n"), std::string::npos) << *text;
        EXPECT_EQ(settings_from_json_text(*text), settings);
    }

    TEST(SettingsFormat, FolderNameThatIsNotUnicodeCannotBeWritten)
    {
        Settings settings;
        // A Linux file name may hold any byte except a slash and null, but 0xFF never occurs in
        // UTF-8. The conversion must fail instead of storing a changed name that would point to
        // another folder.
        settings.screenshotsDir = fs::path("/home/u/shots-\xff");
        EXPECT_FALSE(settings_to_json_text(settings).has_value());
    }

    class SettingsFile : public ::testing::Test {
    protected:
        void SetUp() override
        {
            std::string pattern = (fs::temp_directory_path() / "herald-settings-XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            // mkdtemp has put the real name into pattern by now, so the string can serve as the
            // path. The data folder below it is deliberately not created: the first save has to do
            // that.
            m_dir = pattern;
            m_path = m_dir / "data" / "settings.json";
        }
        void TearDown() override
        {
            std::error_code ec;
            fs::remove_all(m_dir, ec);
        }
        std::string read() const
        {
            std::ifstream in(m_path, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        // Only settings.json may remain in its folder: no temporary file is left behind.
        std::vector<std::string> folder_entries() const
        {
            std::vector<std::string> names;
            for (auto const& entry : fs::directory_iterator(m_path.parent_path()))
                names.push_back(entry.path().filename().string());
            return names;
        }
        fs::path m_dir;
        fs::path m_path;
    };

    TEST_F(SettingsFile, MissingFileGivesDefaultsAndWriteCreatesTheFolder)
    {
        EXPECT_EQ(read_settings_file(m_path), Settings {});
        Settings settings;
        settings.lastPartyId = "party-1";
        ASSERT_TRUE(write_settings_file(m_path, settings).has_value());
        EXPECT_EQ(read_settings_file(m_path), settings);
        // The bytes on disk are exactly the formatter's text, with nothing such as a final line
        // break added by the file layer.
        EXPECT_EQ(read(), *settings_to_json_text(settings));
        EXPECT_EQ(folder_entries(), std::vector<std::string> {"settings.json"});
    }

    // Covers two points of failure: a value that cannot be turned into text, and a target that
    // cannot be replaced. In both the save must report an error and leave no trace.
    TEST_F(SettingsFile, FailedSaveKeepsTheLastGoodFile)
    {
        Settings good;
        good.paused = true;
        ASSERT_TRUE(write_settings_file(m_path, good).has_value());
        std::string const before = read();

        Settings bad = good;
        // The name is not valid UTF-8, so the save fails while the text is being made, and the
        // earlier file must still hold the same bytes.
        bad.screenshotsDir = fs::path("/shots-\xfe");
        auto const result = write_settings_file(m_path, bad);
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().message.find("UTF-8"), std::string::npos) << result.error().message;
        EXPECT_EQ(read(), before);

        // A folder in place of the file makes the rename fail; nothing is left behind beside it.
        fs::path const blocked = m_dir / "blocked" / "settings.json";
        // The child keeps the folder from being empty. The count of 1 further down is the blocking
        // folder itself; a forgotten temporary file would make it 2.
        fs::create_directories(blocked / "child");
        EXPECT_FALSE(write_settings_file(blocked, good).has_value());
        EXPECT_EQ(std::distance(fs::directory_iterator(blocked.parent_path()), fs::directory_iterator()), 1);
    }

    TEST_F(SettingsFile, ConcurrentSavesNeverTearOrMixTheFile)
    {
        // Long texts of different lengths per writer make a torn or mixed file detectable.
        std::vector<Settings> copies(4);
        // The defaults come first because the reader may look before any writer has saved. The
        // list is complete before the threads start and is only read from then on, so it needs no
        // lock.
        std::vector<std::string> complete = {*settings_to_json_text(Settings {})};
        for (std::size_t w = 0; w < copies.size(); ++w) {
            // The writers use 200, 3200, 6200 and 9200 copies of a, b, c and d. A shorter text
            // written over a longer one without cutting it would leave a tail of the other letter
            // and match no complete copy.
            copies[w].lastCharacter = std::string(200 + w * 3000, static_cast<char>('a' + w));
            complete.push_back(*settings_to_json_text(copies[w]));
        }
        // The file must exist before the reader starts: a missing file reads as an empty string,
        // which would count as torn.
        ASSERT_TRUE(write_settings_file(m_path, Settings {}).has_value());

        std::atomic<bool> stop {false};
        std::atomic<int> torn {0};
        // A reader looks at the file throughout the saves: every look must find one complete copy.
        std::thread reader([&] {
            while (!stop.load()) {
                std::string const text = read();
                if (std::find(complete.begin(), complete.end(), text) == complete.end())
                    torn.fetch_add(1);
            }
        });
        std::vector<std::thread> writers;
        for (std::size_t w = 0; w < copies.size(); ++w) {
            writers.emplace_back([&, w] {
                for (int i = 0; i < 40; ++i)
                    EXPECT_TRUE(write_settings_file(m_path, copies[w]).has_value());
            });
        }
        for (auto& writer : writers)
            writer.join();
        // The reader is stopped only after the writers are joined, so it watches all 160 saves;
        // without the flag its loop would not end and join would hang.
        stop.store(true);
        reader.join();
        EXPECT_EQ(torn.load(), 0);
        // Which writer comes last is left to chance, so any of the four copies will do. The search
        // starts one further on because the defaults must have been replaced by then.
        EXPECT_NE(std::find(complete.begin() + 1, complete.end(), read()), complete.end());
        EXPECT_EQ(folder_entries(), std::vector<std::string> {"settings.json"});
    }

} // namespace
} // namespace herald::desktop
