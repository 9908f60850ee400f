// The runtime's pure rules: server address and credential name, back-off, hunt window placement, the import
// offer's grouping, the recent list's matching, and the exact JSON of the state object and the hunt offer.

#include "commands.hpp"
#include "runtime_support.hpp"
#include "windows.hpp"

#include <cmath>

using namespace herald::desktop;
using namespace herald::desktop::testing;
using herald::core::EventKind;
using namespace std::chrono_literals;

namespace {

// The url is the expected result of resolve_server_url; that result is then passed on to
// credential_service_for, which must give service.
struct UrlCase {
    std::optional<std::string> env;
    std::optional<std::string> setting;
    std::string url;
    std::string service;
};

TEST(ServerAddress, EnvironmentThenSettingThenDefaultWithTrailingSlashesRemoved)
{
    const UrlCase cases[] = {
        {std::nullopt, std::nullopt, "https://emberlane.app", "app.emberlane.herald"},
        {"https://emberlane.app///", std::nullopt, "https://emberlane.app", "app.emberlane.herald"},
        {"http://127.0.0.1:9000/", "https://other.example", "http://127.0.0.1:9000",
            "app.emberlane.herald:http://127.0.0.1:9000"},
        {std::nullopt, "https://staging.example//", "https://staging.example",
            "app.emberlane.herald:https://staging.example"},
        // An empty environment value counts as set: no fallback to the setting.
        {"", "https://staging.example", "", "app.emberlane.herald:"},
        {std::nullopt, "", "", "app.emberlane.herald:"},
    };
    for (const auto& c : cases) {
        auto url = resolve_server_url(c.env, c.setting);
        EXPECT_EQ(url, c.url) << c.env.value_or("(unset)") << " / " << c.setting.value_or("(unset)");
        EXPECT_EQ(credential_service_for(url), c.service);
    }
}

// An empty XDG_DATA_HOME counts as unset and falls through to HOME, unlike the server address
// above, where an empty value is taken as given. With neither variable there is no folder at all,
// and the caller gets nullopt.
TEST(DataFolder, XdgDataHomeThenHome)
{
    auto env = [](std::map<std::string, std::string> vars) {
        // The map is captured by copy because the returned function outlives the parameter it was
        // made from.
        return [vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end())
                return std::nullopt;
            return it->second;
        };
    };
    EXPECT_EQ(default_data_dir(env({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}})),
        std::filesystem::path("/x/data/app.emberlane.herald"));
    EXPECT_EQ(default_data_dir(env({{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}})),
        std::filesystem::path("/home/u/.local/share/app.emberlane.herald"));
    EXPECT_EQ(default_data_dir(env({})), std::nullopt);
}

TEST(UploaderWait, DoublesFromFiveSecondsUpToFiveMinutesAndIdlesAtThirtyWithoutFailures)
{
    // The wait is 5 s times two to the power of n - 1, cut off at 300 s: the sixth failure gives
    // 160 s, and the seventh would give 320 s and is held at 300 s. Zero failures is a separate
    // case with the idle time of 30 s.
    Timings t; // the program's own durations
    EXPECT_EQ(uploader_wait(0, t), 30s);
    const std::chrono::seconds expected[] = {5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s, 300s};
    for (std::uint32_t n = 1; n <= 9; ++n)
        EXPECT_EQ(uploader_wait(n, t), expected[n - 1]) << n << " failures";
    // The largest count guards the doubling itself: a plain shift or multiplication by so many
    // steps would overflow, yet the result must still be the cap.
    EXPECT_EQ(uploader_wait(UINT32_MAX, t), 300s);
}

// The corner offset is the window's size plus a margin, times the scale. At scale 1 that is 404 by
// 572, which is 380 by 500 plus 24 and 72, so 1920 - 404 = 1516 and 1080 - 572 = 508. At scale 2
// the offset doubles to 808 by 1144, giving 3032 and 1016.
TEST(HuntWindow, PlacedAtTheMonitorsBottomRightCorner)
{
    struct Case {
        MonitorInfo monitor;
        std::int32_t x, y;
    };
    // The monitor's origin is added in, so a screen to the left of the main one gives a negative
    // x: -1920 + 1920 - 404 = -404. A scale that is not a number makes the offset zero, which
    // leaves the bare corner at 800, 600.
    const Case cases[] = {
        {{0, 0, 1920, 1080, 1.0}, 1516, 508},
        {{0, 0, 3840, 2160, 2.0}, 3032, 1016},
        {{-1920, 0, 1920, 1080, 1.0}, -404, 508},
        {{0, 0, 1366, 768, 1.25}, 861, 53}, // 505.0 and 715.0 truncated
        {{0, 0, 800, 600, std::nan("")}, 800, 600},
    };
    for (const auto& c : cases) {
        auto [x, y] = hunt_window_position(c.monitor);
        EXPECT_EQ(x, c.x) << c.monitor.width << "x" << c.monitor.height << "@" << c.monitor.scale;
        EXPECT_EQ(y, c.y);
    }
    // Width and height here are the same 380 and 500 that the positions above are worked out from,
    // so a change of size has to change the expected corners as well.
    auto props = hunt_window_spec();
    EXPECT_EQ(props.label, "hunt");
    EXPECT_EQ(props.page, "index.html?view=hunt");
    EXPECT_EQ(props.width, 380);
    EXPECT_EQ(props.height, 500);
    EXPECT_FALSE(props.visible);
    EXPECT_TRUE(props.always_on_top);
    EXPECT_TRUE(props.skip_taskbar);
    EXPECT_FALSE(props.resizable || props.minimizable || props.maximizable);
}

TEST(UnicodeLower, MapsBeyondAscii)
{
    EXPECT_EQ(unicode_lower("Knight ÁRVÍ"), "knight árví");
    EXPECT_EQ(unicode_lower("ΣΟΦΙΑ"), "σοφια");
    // One character becomes two: a plain i followed by the combining dot U+0307, whose UTF-8 bytes
    // are CC 87. The text can therefore grow in code points, and a character-by-character mapping
    // would not do.
    EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87"); // capital I with dot above: the full mapping
}

// --- The import offer built from a folder.

class BackfillOffer : public ::testing::Test {
protected:
    TempDir dir;
    herald::core::LocalZone utc = *herald::core::LocalZone::named("UTC");

    void shot(const std::string& name) { write_file(dir.path() / name); }
    // Only the names matter to these tests; world, vocation and level are the same filler for each
    // character.
    herald::core::Account account(std::vector<std::string> names)
    {
        herald::core::Account a;
        for (auto& n : names)
            a.characters.push_back({n, "Solmera", std::nullopt, 1});
        return a;
    }
};

// Four spellings of one name fall into a single group, which is verified because the account's
// "Knight FOO" also matches once case is ignored. The group shows the spelling of the earliest
// file.
TEST_F(BackfillOffer, GroupsByLowerCasedNameNamedAsFirstFileAndCountsKinds)
{
    shot("2024-03-01_120000_KNIGHT foo_achievement.png");
    shot("2024-03-02_120000_Knight Foo_bestiaryentryunlocked.png");
    shot("2024-03-03_120000_knight foo_bestiaryentrycompleted.png");
    shot("2024-03-04_120000_Knight Foo_bossdefeated.png");
    shot("2024-03-05_120000_Knight Foo_levelup.png");
    auto [offer, files] = build_backfill_offer(dir.path(), account({"Knight FOO"}), utc);
    ASSERT_EQ(offer.size(), 1u);
    // The numbers are total, achievements, bestiary and bosses. Both bestiary kinds add to the
    // same count, giving 2, while the level-up has no count of its own and shows up only in the
    // total: 1 + 2 + 1 + 1 = 5.
    EXPECT_EQ(offer[0], (BackfillSummary {"KNIGHT foo", true, 5, 1, 2, 1}));
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0].path.filename(), "2024-03-01_120000_KNIGHT foo_achievement.png");
    EXPECT_EQ(files[1].parsed.character, "Knight Foo"); // each file keeps its own spelling
}

// Stranger has the most files, three, and still comes after each verified name. Bob and Zed tie at
// two, so the lower-cased name decides; comparing the raw names would put "Zed" first, as a
// capital Z sorts before a small b.
TEST_F(BackfillOffer, VerifiedFirstThenByTotalThenByLowerCasedName)
{
    for (int i = 0; i < 3; ++i)
        shot("2024-03-0" + std::to_string(i + 1) + "_120000_Stranger_levelup.png");
    shot("2024-03-01_120000_Zed_levelup.png");
    shot("2024-03-02_120000_Zed_levelup.png");
    shot("2024-03-01_120000_bob_levelup.png");
    shot("2024-03-02_120000_bob_levelup.png");
    shot("2024-03-01_120000_Amy_levelup.png");
    // Not verified: a trailing blank, a diacritic.
    shot("2024-03-01_120000_Émile_levelup.png");
    // The account has "Emile" without the accent. Ignoring case does not ignore diacritics, so the
    // files of "Émile" stay unverified.
    auto [offer, files] = build_backfill_offer(dir.path(), account({"zed", "Bob", "amy", "Emile"}), utc);
    std::vector<std::string> order;
    for (auto& o : offer)
        order.push_back(o.name + (o.verified ? "+" : "-"));
    EXPECT_EQ(order, (std::vector<std::string> {"bob+", "Zed+", "Amy+", "Stranger-", "Émile-"}));
    // Two for bob, two for Zed and one for Amy. The offer still lists the unverified names, but
    // their files are left out of the list to import.
    EXPECT_EQ(files.size(), 5u); // only the verified characters' files
}

// Each entry fails for one reason: a name without the screenshot pattern, the wrong extension, a
// folder that carries a perfect screenshot name, and a file one level down, since the search does
// not descend. A missing folder gives an empty offer instead of an error.
TEST_F(BackfillOffer, IgnoresOtherFilesAndGivesNothingForAnEmptyOrMissingFolder)
{
    shot("not a screenshot.png");
    shot("2024-03-01_120000_Amy_levelup.jpg");
    std::filesystem::create_directories(dir.path() / "2024-03-01_120000_Amy_levelup.png");
    shot("sub/2024-03-01_120000_Amy_levelup.png");
    auto [offer, files] = build_backfill_offer(dir.path(), account({"Amy"}), utc);
    EXPECT_TRUE(offer.empty());
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(build_backfill_offer(dir.path() / "missing", account({"Amy"}), utc).first.empty());
}

TEST(RecentStatus, MarksTheNewestMatchingEntryOnly)
{
    auto time = herald::core::make_event_time({2024, 3, 15}, 17, 25, 30, 123'000'000);
    std::deque<RecentEntry> recent;
    // Two identical entries, as two level-ups within the same instant would give. The front of the
    // queue is the newest, and the update has to stop at the first match so that the second entry
    // keeps its status.
    recent.push_back({"Amy", EventKind::LevelUp, std::nullopt, time, "queued", std::nullopt});
    recent.push_back({"Amy", EventKind::LevelUp, std::nullopt, time, "queued", std::nullopt});
    herald::core::QueuedEvent event {"Amy", EventKind::LevelUp, time, std::nullopt, false};
    set_recent_status(recent, event, "rejected", std::string("not_verified"));
    EXPECT_EQ(recent[0].status, "rejected");
    EXPECT_EQ(recent[0].reason, "not_verified");
    EXPECT_EQ(recent[1].status, "queued");

    herald::core::QueuedEvent other = event;
    // Times are compared to the full nanosecond, although the JSON below shows milliseconds. Entry
    // 1 would match in every other field and would otherwise become "sent".
    other.occurred_at.nanos += 1; // differs only in nanoseconds
    set_recent_status(recent, other, "sent", std::nullopt);
    EXPECT_EQ(recent[1].status, "queued");
}

// --- Exact JSON.

TEST(StateJson, EmptyStateWritesEveryKeyWithNulls)
{
    // Fields left alone show their defaults. Absent values are written as null and empty lists as
    // [], never dropped, so a reader of the object finds the same keys in each state.
    StateSnapshot snap;
    snap.version = "0.2.1";
    snap.server_url = "https://emberlane.app";
    snap.hint = "noFolder";
    EXPECT_EQ(write_state_json(snap),
        R"({"phase":"starting","pairingCode":null,"pairingExpiresAt":null,"account":null,"folder":null,)"
        R"("folderExists":false,"watching":false,"paused":false,"clipboardEnabled":true,"queueLen":0,)"
        R"("lastScreenshotAt":null,"recent":[],"ocrEngines":[],"backfill":null,"backfillProgress":null,)"
        R"("unverified":[],"hint":"noFolder","version":"0.2.1","serverUrl":"https://emberlane.app"})");
}

TEST(StateJson, FilledStateKeepsKeyOrderAndEscapesOnlyWhatJsonRequires)
{
    // The values are picked for their edge cases: quotes inside a party name, a line break and
    // non-ASCII letters in an event name, a missing vocation and a level of -1. Quotes and the
    // line break are escaped, while "Ação" is written as it is.
    StateSnapshot snap;
    snap.phase = PairingPhaseKind::Pairing;
    snap.pairing_code = "ABCD-0001";
    snap.pairing_expires_at = "2026-12-16T10:50:00Z";
    snap.account = herald::core::Account {
        {{"Aldric", "Solmera", std::string("Knight"), 142}, {"Mira", "Solmera", std::nullopt, -1}},
        {{"party-1", "Ember \"Wardens\"", 4}}};
    snap.folder = "/home/u/Zorva/shots";
    snap.folder_exists = true;
    snap.watching = true;
    snap.clipboard_enabled = false;
    snap.queue_len = 3;
    // 123,000,000 nanoseconds come out as ".123Z"; the second recent entry has none, and its time
    // is written without a fraction, as "17:25:30Z".
    auto t = herald::core::make_event_time({2024, 3, 15}, 17, 25, 30, 123'000'000);
    snap.last_screenshot_at = t;
    snap.recent.push_back(
        {"Mira", EventKind::Achievement, std::string("Ação\n"), t, "rejected", std::string("not_verified")});
    snap.recent.push_back({"Aldric", EventKind::LevelUp, std::nullopt,
        herald::core::make_event_time({2024, 3, 15}, 17, 25, 30), "queued", std::nullopt});
    snap.ocr_engines = {"neural", "tesseract"};
    snap.backfill = std::vector<BackfillSummary> {{"Mira", true, 5, 1, 2, 1}};
    // The pair is written as an array of two numbers, [50,120], not as an object.
    snap.backfill_progress = std::pair<std::uint64_t, std::uint64_t> {50, 120};
    snap.unverified = {"Mira"};
    snap.hint = std::nullopt;
    snap.version = "0.2.1";
    snap.server_url = "http://127.0.0.1:8080";
    EXPECT_EQ(write_state_json(snap),
        R"({"phase":"pairing","pairingCode":"ABCD-0001","pairingExpiresAt":"2026-12-16T10:50:00Z",)"
        R"("account":{"characters":[{"name":"Aldric","world":"Solmera","vocation":"Knight","level":142},)"
        R"({"name":"Mira","world":"Solmera","vocation":null,"level":-1}],)"
        R"("parties":[{"id":"party-1","name":"Ember \"Wardens\"","memberCount":4}]},)"
        R"("folder":"/home/u/Zorva/shots","folderExists":true,"watching":true,"paused":false,)"
        R"("clipboardEnabled":false,"queueLen":3,"lastScreenshotAt":"2024-03-15T17:25:30.123Z",)"
        R"("recent":[{"character":"Mira","type":"ACHIEVEMENT","name":"Ação\n","occurredAt":"2024-03-15T17:25:30.123Z",)"
        R"("status":"rejected","reason":"not_verified"},)"
        R"({"character":"Aldric","type":"LEVEL_UP","name":null,"occurredAt":"2024-03-15T17:25:30Z",)"
        R"("status":"queued","reason":null}],"ocrEngines":["neural","tesseract"],)"
        R"("backfill":[{"name":"Mira","verified":true,"total":5,"achievements":1,"bestiary":2,"bosses":1}],)"
        R"("backfillProgress":[50,120],"unverified":["Mira"],"hint":null,"version":"0.2.1",)"
        R"("serverUrl":"http://127.0.0.1:8080"})");
}

TEST(HuntOfferJson, EmptyOfferAndFilledOffer)
{
    HuntOffer empty;
    empty.preferred_solo_hunt_name = "Yalahar";
    EXPECT_EQ(write_hunt_offer_json(empty),
        R"({"raw":null,"kind":null,"parties":[],"characters":[],"defaultPartyId":null,"defaultCharacter":null,)"
        R"("preferredPartyHuntName":null,"preferredSoloHuntName":"Yalahar"})");

    HuntOffer filled;
    // The text holds a real carriage return and line feed. The expected JSON is a raw string, so
    // its \r\n are the written-out escapes: the report must come through with both characters
    // intact.
    filled.raw = "Session data: From 2024-03-15\r\nLoot: 5";
    filled.kind = herald::core::CaptureKind::PartySession;
    filled.parties = {{"p1", "One", 2}};
    filled.characters = {"Amy"};
    filled.default_party_id = "p1";
    filled.default_character = "Amy";
    EXPECT_EQ(write_hunt_offer_json(filled),
        R"({"raw":"Session data: From 2024-03-15\r\nLoot: 5","kind":"party","parties":[{"id":"p1","name":"One",)"
        R"("memberCount":2}],"characters":["Amy"],"defaultPartyId":"p1","defaultCharacter":"Amy",)"
        R"("preferredPartyHuntName":null,"preferredSoloHuntName":null})");
}

} // namespace

namespace {

TEST(OcrEngines, WithoutModelsOnlyThePlatformEngineIsBuiltAndTheNeuralOneIsReported)
{
    // The sink has to be in place before the engines are built, because the warning is logged
    // during the build.
    auto log = capture_log();
    TempDir dir;
    auto engines = build_ocr_engines(dir.path());
    std::vector<std::string> names;
    for (const auto& e : engines)
        names.emplace_back(e->name());
    // The temporary folder is empty, so there are no model files to load. The neural engine is
    // left out with a warning, and the build as a whole still returns; no count of the other
    // engines is asserted.
    EXPECT_EQ(std::count(names.begin(), names.end(), "neural"), 0);
    EXPECT_TRUE(
        log->contains("[emberlane_herald_lib::runtime][warning] neural unavailable: loading the text detection model"));

    // An empty path takes a different branch with its own message. The returned engines are
    // dropped, as the log line alone is checked.
    build_ocr_engines({});
    EXPECT_TRUE(log->contains("[emberlane_herald_lib::runtime][warning] no resource dir: "));
}

} // namespace
