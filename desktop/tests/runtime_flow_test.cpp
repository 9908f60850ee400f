// The runtime end to end in one process: pairing, the screenshot road, the uploader and its back-off,
// unpairing on 401, the import offer and the import, against the loopback stand-in of the service, with real
// files and the real keyring.

#include "runtime_support.hpp"

#include <glib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <thread>

using namespace herald::desktop;
using namespace herald::desktop::testing;
using herald::devservice::ScriptedAnswer;
using herald::devservice::Verdict;
using namespace std::chrono_literals;

namespace {

// Counts from the start of the env, so a test that waits for a further request has to note the
// number beforehand.
std::size_t count_requests(RuntimeEnv& env, const std::string& path) { return env.service.requests_to(path).size(); }

// --- Construction.

TEST(Construction, ReadsQueueSettingsAndFolderAndStartsAfterPairingWithAStoredToken)
{
    RuntimeEnv env;
    auto data = env.shell->data_dir.value();
    // Four lines, one with an unknown type. The length of 3 expected below shows that an
    // unreadable line is dropped without losing its neighbours, and that the file need not be in
    // time order.
    write_file(data / "queue.jsonl",
        "{\"characterName\":\"A\",\"type\":\"LEVEL_UP\",\"occurredAt\":\"2024-03-15T17:25:30Z\"}\n"
        "{\"characterName\":\"A\",\"type\":\"NOPE\",\"occurredAt\":\"2024-03-15T17:25:31Z\"}\n"
        "{\"characterName\":\"B\",\"type\":\"SKILL_UP\",\"occurredAt\":\"2024-03-15T17:25:29Z\"}\n"
        "{\"characterName\":\"C\",\"type\":\"DEATH_PVE\",\"occurredAt\":\"2024-03-15T17:25:32Z\"}\n");
    env.write_settings(R"({"paused": true, "clipboardEnabled": false})");
    env.store_token(env.service.token());
    // A refused upload keeps the three events queued; otherwise the uploader could send them
    // before the length is checked.
    env.service.set_answer("/api/herald/events", ScriptedAnswer {.status = 503});
    env.start();
    EXPECT_EQ(env.app->state.lock()->queue_len, 3u);
    EXPECT_FALSE(env.app->clipboard_enabled()->load());
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Ready));
    ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->account.has_value(); }));
    // A stored token leads straight to Ready, so no code may have been asked for.
    EXPECT_EQ(count_requests(env, "/api/herald/pair/start"), 0u);
    auto state = state_of(env);
    EXPECT_EQ(state["paused"], true);
    EXPECT_EQ(state["serverUrl"], env.service.base_url());
    EXPECT_EQ(state["version"], "0.2.1");
    EXPECT_TRUE(state["folder"].is_null()); // no screenshotsDir and no LOCALAPPDATA
    EXPECT_EQ(state["hint"], "noFolder");
}

TEST(Construction, FolderAndServerAddressFallbacks)
{
    // An empty folder here means that the state must show null, which differs from the empty
    // string of the second case: an empty screenshotsDir is a choice that was made and does not
    // fall back to LOCALAPPDATA.
    struct Case {
        const char* settings;
        std::optional<std::string> local_app_data;
        std::optional<std::string> env_url;
        std::optional<std::string> folder;
        std::string server_url;
    };
    // Every address here is on loopback: nothing may reach out of the machine.
    const Case cases[] = {
        {"{}", "/win/AppData/Local", "http://127.0.0.1:1/", "/win/AppData/Local/Zorva/packages/Zorva/screenshots",
            "http://127.0.0.1:1"},
        {R"({"screenshotsDir": "", "serverUrl": "http://127.0.0.1:2/"})", "/win/AppData/Local", std::nullopt, "",
            "http://127.0.0.1:2"},
        // An environment value that is not valid UTF-8 counts as unset.
        {R"({"serverUrl": "http://127.0.0.1:3"})", std::nullopt, std::string("http://\xff"), std::nullopt,
            "http://127.0.0.1:3"},
    };
    for (const auto& c : cases) {
        RuntimeEnv env;
        env.write_settings(c.settings);
        // The case is copied into the function, since a runtime's workers can outlive this test
        // and the array with it.
        env.options.getenv = [c](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "LOCALAPPDATA")
                return c.local_app_data;
            if (std::string_view(name) == "EMBERLANE_SERVER_URL")
                return c.env_url;
            return std::nullopt;
        };
        env.start();
        auto state = state_of(env);
        SCOPED_TRACE(c.settings);
        if (c.folder)
            EXPECT_EQ(state["folder"], *c.folder);
        else
            EXPECT_TRUE(state["folder"].is_null());
        EXPECT_EQ(state["folderExists"], false);
        EXPECT_EQ(state["serverUrl"], c.server_url);
        // The keyring entry is named after the address without its trailing slash, so both
        // spellings of one server find the same token.
        EXPECT_EQ(env.app->credential_service(), credential_service_for(c.server_url));
    }
}

TEST(Construction, WithoutADataFolderTheTemporaryFolderIsUsed)
{
    RuntimeEnv env;
    env.shell->data_dir.reset();
    env.start();
    EXPECT_EQ(env.app->settings_path(), std::filesystem::temp_directory_path() / "emberlane-herald" / "settings.json");
}

// --- Pairing.

TEST(Pairing, ShowsTheCodePollsUntilClaimedAndStoresTheTokenFromTheKeyring)
{
    RuntimeEnv env;
    env.service.set_claim_after_polls(3);
    auto log = capture_log();
    env.start();
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Ready));
    EXPECT_EQ(count_requests(env, "/api/herald/pair/start"), 1u);
    EXPECT_EQ(count_requests(env, "/api/herald/pair/claim"), 4u); // three pending answers, then the token
    EXPECT_EQ(herald::core::read_device_token(env.credential_service()), env.service.token());
    // The account is fetched after the phase turns ready, so it needs a wait of its own.
    ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->account.has_value(); }));
    EXPECT_EQ(env.app->state.lock()->device_token, env.service.token());
    EXPECT_FALSE(env.app->pairing_running.load());
    auto state = state_of(env);
    EXPECT_EQ(state["phase"], "ready");
    EXPECT_TRUE(state["pairingCode"].is_null());
    EXPECT_EQ(state["account"]["characters"][0]["name"], "Aldric Stormvale");
    EXPECT_GE(env.shell->state_changed_count(), 5u); // at least once per poll cycle

    // Neither the token nor the claim secret is in a log line, a file of the data folder or the state object.
    std::vector<std::string> secrets {env.service.token()};
    // Every claim request carries the secret, so the requests that the service saw give all the
    // values to search for.
    for (const auto& claim : env.service.requests_to("/api/herald/pair/claim"))
        secrets.push_back(claim.json()["claimSecret"].get<std::string>());
    // One long text of all that could give a secret away: the state as the window gets it, the log
    // lines, and every file below the env's folder.
    std::string everything = write_state_json(state_snapshot(*env.app));
    for (const auto& line : log->lines())
        everything += line + "\n";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(env.dir.path()))
        if (entry.is_regular_file())
            everything += read_file(entry.path());
    for (const auto& secret : secrets) {
        // An empty secret would be found at position 0 and reported as a leak, so it is ruled out
        // first.
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(everything.find(secret), std::string::npos) << "a secret leaked";
    }
}

TEST(Pairing, PublishesTheCodeAndFetchesANewOneWhenItExpires)
{
    RuntimeEnv env;
    // No automatic claim is set, so pairing stays open until the test claims a code itself.
    env.start();
    ASSERT_TRUE(env.wait([&] { return state_of(env)["pairingCode"].is_string(); }));
    auto first = state_of(env);
    EXPECT_EQ(first["phase"], "pairing");
    EXPECT_EQ(first["pairingCode"], env.service.last_code());
    EXPECT_TRUE(first["pairingExpiresAt"].is_string());
    std::string code = first["pairingCode"];

    // The service ends the code at once, which spares the test its real lifetime. The runtime must
    // then ask for a new code by itself.
    ASSERT_TRUE(env.service.expire_code(code));
    ASSERT_TRUE(env.wait([&] { return state_of(env)["pairingCode"] != code; }));
    std::string second = state_of(env)["pairingCode"];
    EXPECT_EQ(second, env.service.last_code());
    ASSERT_TRUE(env.service.claim_code(second));
    EXPECT_TRUE(env.wait_phase(PairingPhaseKind::Ready));
}

TEST(Pairing, RetriesAFailedStartAndMarksOfflineMeanwhile)
{
    RuntimeEnv env;
    // An answer given with set_answer stays until clear_answers, while one given with push_answer
    // serves a single request.
    env.service.set_answer("/api/herald/pair/start", ScriptedAnswer {.status = 503});
    auto log = capture_log();
    env.start();
    // The third request can only follow two failures that were fully handled, so the offline flag
    // and the warning are in place by then.
    ASSERT_TRUE(env.wait([&] { return count_requests(env, "/api/herald/pair/start") >= 3; }));
    EXPECT_TRUE(env.app->state.lock()->offline);
    EXPECT_EQ(env.app->state.lock()->phase.kind, PairingPhaseKind::Starting);
    EXPECT_TRUE(
        log->contains("[emberlane_herald_lib::runtime][warning] pairing start failed: the server answered 503"));
    env.service.clear_answers();
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Pairing));
    EXPECT_FALSE(env.app->state.lock()->offline);
}

TEST(Pairing, AFailedClaimIsLoggedAndTheSameCodePolledAgain)
{
    RuntimeEnv env;
    // The pushed 500 meets the first claim and is then used up. The single start request counted
    // below shows that the failure did not cost the code.
    env.service.push_answer("/api/herald/pair/claim", ScriptedAnswer {.status = 500});
    env.service.set_claim_after_polls(1);
    auto log = capture_log();
    env.start();
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Ready));
    EXPECT_TRUE(log->contains("pairing poll failed: the server answered 500"));
    EXPECT_EQ(count_requests(env, "/api/herald/pair/start"), 1u);
}

TEST(Pairing, ATokenThatCannotBeStoredBringsANewCode)
{
    RuntimeEnv env;
    env.service.set_token(std::string(1300, 't')); // longer than the credential store takes
    env.service.set_claim_after_polls(0);
    env.start();
    // A second start request shows that the claimed token was given up and pairing began anew. The
    // phase must not have turned ready, as the token would be gone after a restart.
    ASSERT_TRUE(env.wait([&] { return count_requests(env, "/api/herald/pair/start") >= 2; }));
    EXPECT_NE(env.app->state.lock()->phase.kind, PairingPhaseKind::Ready);
    EXPECT_FALSE(env.app->state.lock()->device_token);
    env.service.set_token("short-token-1");
    EXPECT_TRUE(env.wait([&] { return env.app->state.lock()->device_token.has_value(); }));
    EXPECT_EQ(env.app->state.lock()->device_token, "short-token-1");
}

TEST(Pairing, DisconnectDeletesTheTokenStopsWatchingAndPairsAgainWithTheQueueKept)
{
    RuntimeEnv env;
    env.use_screenshot_folder();
    env.store_token(env.service.token());
    // The upload must fail, or the event would leave the queue before the test can see that a
    // disconnect keeps it.
    env.service.set_answer("/api/herald/events", ScriptedAnswer {.status = 503});
    env.start();
    ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->watching; }));
    enqueue_events(*env.app,
        {{"Aldric Stormvale", herald::core::EventKind::LevelUp, herald::core::make_event_time({2024, 3, 15}, 1, 2, 3),
            std::nullopt, false}});
    auto called = call(env, "disconnect");
    ASSERT_TRUE(called.result.ok);
    auto state = nlohmann::json::parse(called.result.payload);
    // The command answers with the state as it stands right after the device was forgotten; the
    // new pairing reaches its code later, which the wait further down covers.
    EXPECT_EQ(state["phase"], "starting");
    EXPECT_EQ(state["watching"], false);
    EXPECT_TRUE(state["account"].is_null());
    EXPECT_EQ(herald::core::read_device_token(env.credential_service()), std::nullopt);
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Pairing));
    // The queue is checked twice, in memory and on disk, as losing either copy would lose the
    // event sooner or later.
    EXPECT_EQ(env.app->event_queue.lock()->events.size(), 1u);
    EXPECT_EQ(herald::core::load_queue(env.shell->data_dir.value() / "queue.jsonl").events.size(), 1u);
}

// GLib reports a misuse of its tasks as a critical message and goes on, so the test counts them.
std::atomic<int> g_glib_complaints {0};

// GLib can combine the level with other flag bits, so it is tested by mask and not by equality.
// The domain may be null and is replaced, since streaming a null string is not allowed.
void count_glib_complaints(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR)) {
        ++g_glib_complaints;
        ADD_FAILURE() << (domain ? domain : "") << ": " << message;
    }
}

TEST(Pairing, TwoUnpairingsAtOnceLeaveNoTokenAndStartOnePairing)
{
    // The disconnect command and a 401 answer can forget the device at the same moment.
    g_log_set_default_handler(count_glib_complaints, nullptr);
    RuntimeEnv env;
    env.store_token(env.service.token());
    env.start();
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Phase and token are read under one lock, so that the two values belong to the same
        // moment and a half-finished pairing does not start the round.
        ASSERT_TRUE(env.wait([&] {
            auto st = env.app->state.lock();
            return st->phase.kind == PairingPhaseKind::Ready && st->device_token.has_value();
        }));
        // Both threads spin on this flag, so they enter forget_device as close together as
        // possible; starting them one after the other would mostly miss the overlap.
        std::atomic<bool> go {false};
        std::vector<std::thread> unpairings;
        for (int i = 0; i < 2; ++i) {
            unpairings.emplace_back([&go, app = env.app] {
                while (!go.load()) { }
                forget_device(app);
            });
        }
        go.store(true);
        for (auto& thread : unpairings)
            thread.join();
        EXPECT_FALSE(env.app->state.lock()->device_token);
        EXPECT_EQ(herald::core::read_device_token(env.credential_service()), std::nullopt);
        ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Pairing));
        // Claiming the code pairs the device again, which is what the next round waits for.
        ASSERT_TRUE(env.service.claim_code(env.service.last_code()));
    }
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Ready));
    // The first pairing came from the stored token, so each of the ten rounds accounts for one
    // start request. If both calls of a round started a pairing, the count would exceed ten.
    EXPECT_EQ(count_requests(env, "/api/herald/pair/start"), static_cast<std::size_t>(kRounds));
    // The handler belongs to the whole process, so it is put back before other tests run.
    g_log_set_default_handler(g_log_default_handler, nullptr);
    EXPECT_EQ(g_glib_complaints.load(), 0);
}

// --- The screenshot road.

class ScreenshotRoad : public ::testing::Test {
protected:
    RuntimeEnv env;

    // Prepares the folder and the token but does not start the runtime, so that a test can still
    // change settings, answers and engines, which are taken up at the start.
    void SetUp() override
    {
        env.use_screenshot_folder();
        env.store_token(env.service.token());
    }
    // Waits for the watcher, so that a file dropped afterwards is seen as a new one. A failed
    // assertion here leaves this helper only, not the test that called it.
    void start_watching()
    {
        env.start();
        ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->watching; }));
    }
    // The content is no picture on purpose: for the kinds dropped this way the file name alone
    // carries the event.
    void drop(const std::string& name) { write_file(env.screenshots / name, "not really a png"); }
    // Gives "character:status" for each recent row, newest first, so that one comparison checks
    // both the number of rows and their states.
    std::vector<std::string> statuses()
    {
        std::vector<std::string> out;
        auto st = env.app->state.lock(); // held for the whole loop
        for (const auto& e : st->recent)
            out.push_back(e.character + ":" + e.status);
        return out;
    }
};

TEST_F(ScreenshotRoad, ADroppedFileIsQueuedThenSent)
{
    auto log = capture_log();
    // The first upload is answered slowly, so that the queued state can be seen.
    env.service.push_answer("/api/herald/events",
        ScriptedAnswer {.status = 200, .body = R"({"results":[{"status":"accepted"}]})", .delay = 400ms});
    start_watching();
    drop("2024-03-15_172530123_Knight Foo_levelup.png");
    // This has to be seen within the 400 ms for which the first upload is held back; after that
    // the length returns to 0.
    ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->queue_len == 1; }));
    auto queued = state_of(env);
    EXPECT_EQ(queued["recent"][0]["status"], "queued");
    EXPECT_EQ(queued["recent"][0]["type"], "LEVEL_UP");
    // The digits 172530123 in the name are the time 17:25:30 and 123 milliseconds, which must
    // survive into the state and the upload.
    EXPECT_EQ(queued["recent"][0]["occurredAt"], "2024-03-15T17:25:30.123Z");
    EXPECT_EQ(queued["lastScreenshotAt"], "2024-03-15T17:25:30.123Z");
    EXPECT_EQ(queued["queueLen"], 1);
    EXPECT_TRUE(log->contains("[emberlane_herald_lib::runtime][info] Knight Foo LEVEL_UP None"));

    ASSERT_TRUE(env.wait([&] { return statuses() == std::vector<std::string> {"Knight Foo:sent"}; }));
    EXPECT_EQ(env.app->state.lock()->queue_len, 0u);
    // The file stays behind empty once its last event is sent; it is not deleted.
    EXPECT_EQ(read_file(env.shell->data_dir.value() / "queue.jsonl"), "");
    auto sent = env.service.requests_to("/api/herald/events").at(0).json();
    // Comparing the whole text also shows that an event without a name or an import mark is sent
    // without those fields.
    EXPECT_EQ(sent["events"][0].dump(),
        R"({"characterName":"Knight Foo","occurredAt":"2024-03-15T17:25:30.123Z","type":"LEVEL_UP"})");
}

TEST_F(ScreenshotRoad, AnAchievementsNameIsReadByTheEnginesAndSent)
{
    // The smallest valid PNG: one black pixel.
    static const unsigned char kPng[]
        = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
            0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
            0x0C, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x60, 0x60, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0xF6,
            0x17, 0x38, 0x55, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // Engines are handed over before the start. This one gives the same line for any picture, and
    // the name is the part between the quotation marks.
    env.options.ocr_engines->push_back(
        std::make_unique<FixedOcrEngine>(std::vector<std::string> {"You earned the achievement \"Ace of Spades\""}));
    auto log = capture_log();
    start_watching();
    EXPECT_EQ(state_of(env)["ocrEngines"], nlohmann::ordered_json::array({"fixed"}));
    // Engines are given a decoded image, so this file has to be a real PNG, unlike those of
    // drop(). The length is passed along because the bytes contain zeros.
    write_file(env.screenshots / "2024-03-15_172530_Mira Thornbloom_achievement.png",
        std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
    ASSERT_TRUE(env.wait([&] { return env.service.accepted_events().size() == 1; }));
    EXPECT_EQ(env.service.accepted_events()[0]["name"], "Ace of Spades");
    EXPECT_EQ(state_of(env)["recent"][0]["name"], "Ace of Spades");
    EXPECT_TRUE(log->contains("Mira Thornbloom ACHIEVEMENT Some(\"Ace of Spades\")"))
        << ::testing::PrintToString(log->lines());
}

// An OCR engine that notes the niceness of every thread that asks it for lines.
class PriorityNotingEngine : public herald::core::OcrEngine {
public:
    std::string_view name() const override { return "noting"; }
    herald::Result<std::vector<std::string>> recognize(
        const std::filesystem::path&, const herald::core::RgbImage&) const override
    {
        std::lock_guard lock(m_mutex);
        // On Linux niceness belongs to a thread, so the thread's own id is asked for; the process
        // id would give the main thread's value.
        m_niceness.push_back(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))));
        return std::vector<std::string> {"You earned the achievement \"Ace of Spades\""};
    }
    std::vector<int> niceness() const
    {
        std::lock_guard lock(m_mutex);
        return m_niceness;
    }

private:
    // Recognition is a const method and may run on different threads, so the list and its lock are
    // mutable.
    mutable std::mutex m_mutex;
    mutable std::vector<int> m_niceness;
};

// The names are read at the reading threads' low priority, so that a game on the same cores never waits for a
// read: on the pipeline's thread and on the import's.
TEST_F(ScreenshotRoad, NamesAreReadAtTheReadingPriorityOnThePipelineAndTheImport)
{
    // The smallest valid PNG: one black pixel.
    static const unsigned char kPng[]
        = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
            0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
            0x0C, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x60, 0x60, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0xF6,
            0x17, 0x38, 0x55, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    // A higher number means a lower priority. Were the test already at the reading priority, the
    // values noted below would match even if no thread had been lowered.
    ASSERT_LT(own, herald::core::kReadingNiceness) << "the test needs to start above the reading priority";
    auto engine = std::make_unique<PriorityNotingEngine>();
    // Taken before the engine is moved away. Moving the pointer leaves the object where it is, so
    // the test can still read its notes.
    const PriorityNotingEngine& noting = *engine;
    env.options.ocr_engines->push_back(std::move(engine));
    start_watching();
    const std::string watched = "2024-03-15_172530_Mira Thornbloom_achievement.png";
    write_file(env.screenshots / watched, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
    // The first reading is over once its event is accepted, so the notes come in a known order
    // before the import begins.
    ASSERT_TRUE(env.wait([&] { return env.service.accepted_events().size() == 1; }));

    // The imported screenshot lies outside the watched folder, so that only the import reads it.
    const std::string imported = "2024-03-15_172531_Mira Thornbloom_achievement.png";
    const auto old_shots = env.dir.path() / "old";
    std::filesystem::create_directories(old_shots);
    write_file(old_shots / imported, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
    auto parsed = herald::core::parse_screenshot_name(imported, env.app->zone());
    ASSERT_TRUE(parsed);
    // The worker gets a thread of its own, as the runtime gives it, since it lowers the priority
    // of the thread it runs on. The join makes sure that its note is there.
    std::thread import(backfill_worker, env.app, std::vector<BackfillFile> {{old_shots / imported, *parsed}});
    import.join();

    // Exactly two entries: one reading by the pipeline and one by the import, both at the low
    // priority.
    EXPECT_EQ(noting.niceness(), (std::vector<int> {herald::core::kReadingNiceness, herald::core::kReadingNiceness}));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), own)
        << "only the reading threads are lowered";
}

TEST_F(ScreenshotRoad, NotVerifiedRejectionsMarkTheRowsAndListTheCharacterOnce)
{
    // The verdict hangs on the character, so both files below are rejected whichever is uploaded
    // first and whether or not they share a batch.
    env.service.set_character_verdict("Stranger", {Verdict::Rejected, "not_verified"});
    start_watching();
    drop("2024-03-15_172530_Stranger_levelup.png");
    drop("2024-03-15_172531_Stranger_skillup.png");
    ASSERT_TRUE(env.wait([&] {
        return statuses() == std::vector<std::string> {"Stranger:rejected", "Stranger:rejected"};
    })) << ::testing::PrintToString(statuses());
    auto state = state_of(env);
    EXPECT_EQ(state["recent"][0]["reason"], "not_verified");
    // Two rejected rows, yet one entry: the list names characters, not events.
    EXPECT_EQ(state["unverified"], nlohmann::ordered_json::array({"Stranger"}));
}

TEST_F(ScreenshotRoad, ScreenshotsWhilePausedAreNeverQueued)
{
    // This replaces the settings written by SetUp, so the folder has to be named again beside the
    // pause.
    env.write_settings("{\"screenshotsDir\": \"" + env.screenshots.string() + "\", \"paused\": true}");
    start_watching();
    // The watcher itself runs, as start_watching has just waited for it, but the state shows it as
    // not watching during a pause.
    EXPECT_EQ(state_of(env)["watching"], false);
    drop("2024-03-15_172530_Knight Foo_levelup.png");
    std::this_thread::sleep_for(600ms); // well past the watcher's delay and the settling
    ASSERT_TRUE(call(env, "set_paused", R"({"paused":false})").result.ok);
    drop("2024-03-15_172531_Knight Foo_skillup.png");
    ASSERT_TRUE(env.wait([&] { return env.service.accepted_events().size() == 1; }));
    // Leaves time for the level-up from the pause to turn up late, which the checks below would
    // then catch.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(statuses(), std::vector<std::string> {"Knight Foo:sent"});
    EXPECT_EQ(env.service.accepted_events().at(0)["type"], "SKILL_UP");
}

TEST_F(ScreenshotRoad, TheRecentListKeepsTheNewestThirty)
{
    start_watching();
    // Calls the pipeline's step directly, with no files on disk, as a level-up needs only its
    // name. Seconds 00 to 30 make 31 events, so 00 must drop out and 30 to 01 remain, newest
    // first.
    for (int i = 0; i < 31; ++i)
        handle_screenshot(*env.app,
            env.screenshots
                / ("2024-03-15_1725" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "_Amy_levelup.png"));
    auto recent = state_of(env)["recent"];
    ASSERT_EQ(recent.size(), 30u);
    EXPECT_EQ(recent[0]["occurredAt"], "2024-03-15T17:25:30Z");
    EXPECT_EQ(recent[29]["occurredAt"], "2024-03-15T17:25:01Z");
}

// --- The queue's length in the state.

TEST(QueueLength, AnEnqueuePublishesTheNewLengthBeforeAnyoneElseTakesTheQueue)
{
    // Whoever takes the queue after an enqueue, the uploader above all, must find the state already showing
    // that queue. Were the length published after the queue lock is released, an upload that finished in
    // between would publish its shorter length first and then be overwritten by the older, larger one.
    RuntimeEnv env;
    env.start();
    auto app = env.app;
    struct Seen {
        // Shared with the second thread: stop ends its loop even if it never saw an event, and a
        // length of -1 means that it has seen none.
        std::atomic<bool> stop {false};
        std::atomic<long> length {-1};
    };
    auto seen = std::make_shared<Seen>();
    std::thread enqueuer;
    std::thread other;
    {
        // With the state held, the enqueue gets as far as publishing its length and stops there.
        // If it still holds the queue at that point, the other thread cannot get in.
        auto st = app->state.lock(); // the enqueue cannot publish its length while the test holds this
        enqueuer = std::thread([app] {
            enqueue_events(*app,
                {{"Aldric Stormvale", herald::core::EventKind::LevelUp,
                    herald::core::make_event_time({2024, 3, 15}, 10, 0, 1), std::nullopt, false}});
        });
        // Another user of the queue takes it as soon as it is free and notes a queue that is no longer empty.
        other = std::thread([app, seen] {
            while (!seen->stop.load()) {
                auto q = app->event_queue.lock();
                if (!q->events.empty()) {
                    seen->length.store(static_cast<long>(q->events.size()));
                    return;
                }
            }
        });
        // The test passes when nothing happens for this long, so the wait is bounded. A sighting
        // ends it early and fails the check.
        auto deadline = std::chrono::steady_clock::now() + 500ms;
        while (seen->length.load() < 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(seen->length.load(), -1) << "the queue was free again while the state still said "
                                           << st->queue_len << " events";
    }
    // Joined only after the block has released the state: the enqueue waits for that lock, and
    // joining inside the block would hang for good.
    enqueuer.join();
    seen->stop.store(true);
    other.join();
    EXPECT_EQ(app->state.lock()->queue_len, 1u);
    EXPECT_EQ(app->event_queue.lock()->events.size(), 1u);
}

// --- The uploader.

class Uploader : public ::testing::Test {
protected:
    RuntimeEnv env;
    // Shared with the uploader thread, which outlives the test.
    struct Waits {
        std::mutex mutex;
        std::vector<std::chrono::milliseconds> values;
    };
    std::shared_ptr<Waits> waits = std::make_shared<Waits>();

    void SetUp() override
    {
        env.store_token(env.service.token());
        // The callback copies the shared pointer and does not capture the fixture, which is gone
        // while the uploader thread may still report a wait.
        env.options.on_uploader_wait = [waits = waits](std::chrono::milliseconds w) {
            std::lock_guard l(waits->mutex);
            waits->values.push_back(w);
        };
    }
    std::vector<std::chrono::milliseconds> recorded()
    {
        std::lock_guard l(waits->mutex);
        return waits->values;
    }
    // The second is the only difference between two events, so each test gives its events
    // different ones to keep them apart.
    herald::core::QueuedEvent event(int second)
    {
        return {"Aldric Stormvale", herald::core::EventKind::LevelUp,
            herald::core::make_event_time({2024, 3, 15}, 10, 0, second), std::nullopt, false};
    }
};

TEST_F(Uploader, BacksOffFromFiveToThreeHundredAndResetsAfterASuccess)
{
    env.options.timings.backoff_base = 5ms;
    env.options.timings.backoff_cap = 300ms;
    env.service.set_answer("/api/herald/events", ScriptedAnswer {.status = 500});
    env.start();
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Ready));
    enqueue_events(*env.app, {event(1)});
    // Two waits at the cap show that the back-off has reached it and stays there.
    ASSERT_TRUE(env.wait([&] {
        auto w = recorded();
        return std::count(w.begin(), w.end(), 300ms) >= 2;
    }));
    EXPECT_TRUE(env.app->state.lock()->offline);
    EXPECT_EQ(state_of(env)["hint"], "noFolder"); // no folder here: that hint comes before "offline"
    env.service.clear_answers();
    ASSERT_TRUE(env.wait([&] { return env.service.accepted_events().size() == 1; }));
    // 60 ms is the uploader's idle wait in these tests, so seeing it last means that the back-off
    // is over.
    ASSERT_TRUE(env.wait([&] { return !env.app->state.lock()->offline && recorded().back() == 60ms; }));

    auto w = recorded();
    auto first_failure = std::find(w.begin(), w.end(), 5ms);
    ASSERT_NE(first_failure, w.end());
    std::vector<std::chrono::milliseconds> after(first_failure, w.end());
    // Each failure doubles the wait from 5 ms: 160 would be followed by 320, which the cap cuts to
    // 300.
    const std::vector<std::chrono::milliseconds> expected {5ms, 10ms, 20ms, 40ms, 80ms, 160ms, 300ms, 300ms};
    ASSERT_GE(after.size(), expected.size() + 1);
    EXPECT_EQ(std::vector(after.begin(), after.begin() + expected.size()), expected);
    EXPECT_EQ(after.back(), 60ms);
    // Before the first failure only idle waits may appear; a back-off without a failed upload
    // would show here.
    EXPECT_TRUE(std::all_of(w.begin(), first_failure, [](auto x) { return x == 60ms; }));
}

TEST_F(Uploader, AnEventDuringTheLongestBackOffWakesItAtOnce)
{
    // Base and cap are equal, so the very first failure already brings the longest wait.
    env.options.timings.backoff_base = 10s;
    env.options.timings.backoff_cap = 10s;
    // The service keeps failing until the back-off is reached, so that a late wake-up from the end of pairing
    // (which arrives after the phase turns ready) only repeats the failure instead of ending the back-off.
    env.service.set_answer("/api/herald/events", ScriptedAnswer {.status = 500});
    env.start();
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Ready));
    enqueue_events(*env.app, {event(1)});
    ASSERT_TRUE(env.wait([&] { return !recorded().empty() && recorded().back() == 10s; }));
    env.service.clear_answers();
    auto before = std::chrono::steady_clock::now();
    enqueue_events(*env.app, {event(2)});
    // The limit is half the back-off, so both events can arrive in time only if the new one cut
    // the wait short.
    ASSERT_TRUE(env.wait([&] { return env.service.accepted_events().size() == 2; }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(Uploader, Status401UnpairsAndKeepsTheQueue)
{
    env.start();
    ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->account.has_value(); }));
    // A failed upload first, so that the 401 meets a back-off and an offline flag to leave or reset. The new
    // pairing's first request is held: its poll cycle clears the offline flag, which must be seen before.
    env.service.push_answer("/api/herald/events", ScriptedAnswer {.status = 500});
    // The pushed 500 is used first and this 401 meets the retry, which makes the two requests
    // counted below. Without a token no third one follows.
    env.service.set_answer("/api/herald/events", ScriptedAnswer {.status = 401});
    env.service.hold("/api/herald/pair/start");
    enqueue_events(*env.app, {event(1), event(2)});
    ASSERT_TRUE(env.wait([&] { return env.service.held("/api/herald/pair/start") == 1; }));
    EXPECT_EQ(count_requests(env, "/api/herald/events"), 2u);
    EXPECT_TRUE(env.app->state.lock()->offline) << "the 401 leaves the offline flag as it was";
    // The device is forgotten in the state and in the keyring, but the events stay on disk and in
    // the count, as they can still be sent under a new token.
    EXPECT_FALSE(env.app->state.lock()->device_token);
    EXPECT_FALSE(env.app->state.lock()->account);
    EXPECT_EQ(env.app->state.lock()->phase.kind, PairingPhaseKind::Starting);
    EXPECT_EQ(herald::core::read_device_token(env.credential_service()), std::nullopt);
    EXPECT_EQ(herald::core::load_queue(env.shell->data_dir.value() / "queue.jsonl").events.size(), 2u);
    EXPECT_EQ(env.app->state.lock()->queue_len, 2u);
    // The back-off of the failure was reset: the wait after the 401 is the idle one again.
    ASSERT_TRUE(env.wait([&] {
        auto w = recorded();
        auto failure = std::find(w.begin(), w.end(), 5ms);
        // The entry after the 5 ms wait may not be recorded yet, so its presence is checked before
        // it is read below.
        return failure != w.end() && failure + 1 != w.end();
    }));
    auto w = recorded();
    EXPECT_EQ(*(std::find(w.begin(), w.end(), 5ms) + 1), 60ms);

    // Paired again, the kept events go out under the new token.
    env.service.release("/api/herald/pair/start");
    env.service.clear_answers();
    env.service.set_token("second-token");
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Pairing));
    ASSERT_TRUE(env.service.claim_code(env.service.last_code()));
    ASSERT_TRUE(env.wait([&] { return env.service.accepted_events().size() == 2; }));
}

TEST_F(Uploader, ALate401ForTheOldTokenKeepsTheDevicePairedSinceThen)
{
    // Kept now, because set_token below changes what the service gives as its token.
    const std::string first_token = env.service.token();
    env.start();
    ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->account.has_value(); }));
    // The upload under the first token is held at the service and answered 401 once released.
    env.service.hold("/api/herald/events");
    env.service.push_answer("/api/herald/events", ScriptedAnswer {.status = 401});
    enqueue_events(*env.app, {event(1)});
    ASSERT_TRUE(env.wait([&] { return env.service.held("/api/herald/events") == 1; }));

    // Meanwhile the user disconnects and pairs again.
    ASSERT_TRUE(call(env, "disconnect").result.ok);
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Pairing));
    env.service.set_token("second-token");
    ASSERT_TRUE(env.service.claim_code(env.service.last_code()));
    ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->device_token == "second-token"; }));

    env.service.release("/api/herald/events");
    // The event goes out again under the new token once the late answer is handled.
    ASSERT_TRUE(env.wait([&] {
        // A lost token also ends the wait, so that a wrongly forgotten device fails at the checks
        // below and not only after the whole time limit.
        return env.service.accepted_events().size() == 1 || !env.app->state.lock()->device_token;
    }));
    EXPECT_EQ(env.app->state.lock()->device_token, "second-token");
    EXPECT_EQ(env.app->state.lock()->phase.kind, PairingPhaseKind::Ready);
    EXPECT_EQ(herald::core::read_device_token(env.credential_service()), "second-token");
    ASSERT_EQ(env.service.accepted_events().size(), 1u);
    auto sent = env.service.requests_to("/api/herald/events");
    ASSERT_EQ(sent.size(), 2u);
    // The two headers prove the order: the refused upload went out under the old token and the
    // retry under the new one.
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + first_token);
    EXPECT_EQ(sent[1].header("authorization"), "Bearer second-token");
}

TEST_F(Uploader, FaultsOfTheServiceLoseNoEventAndMarkOffline)
{
    // Shorter than the 1000 ms delay of one case below, which is thereby a timeout. The low cap of
    // the back-off keeps the many retries quick.
    env.options.timings.api_timeout = 300ms;
    env.options.timings.backoff_cap = 20ms;
    env.start();
    ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->account.has_value(); }));
    struct Fault {
        const char* what;
        ScriptedAnswer answer;
    };
    // Several of these answer 200, so the status alone must not count as success: the body has to
    // parse and give one result for each event sent.
    const Fault faults[] = {
        {"500", {.status = 500}},
        {"503", {.status = 503}},
        {"past the time limit", {.status = 200, .body = R"({"results":[]})", .delay = 1000ms}},
        {"cut connection", {.status = 200, .body = R"({"results":[{"status":"accepted"}]})", .drop = true}},
        {"malformed JSON", {.status = 200, .body = R"({"results":[{"status":"accep)"}},
        {"results of the wrong length", {.status = 200, .body = R"({"results":[]})"}},
    };
    int second = 0;
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        env.service.set_answer("/api/herald/events", fault.answer);
        auto before = count_requests(env, "/api/herald/events");
        enqueue_events(*env.app, {event(++second)});
        // Two more requests are awaited, not one: the second is sent only after the first was
        // answered and handled, so its effects can be checked.
        ASSERT_TRUE(env.wait([&] { return count_requests(env, "/api/herald/events") > before + 1; }));
        ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->offline; }));
        EXPECT_EQ(state_of(env)["hint"], "noFolder");
        // No fault may remove an event, so the queue grows by one a round: 1 after the first
        // fault, 6 after the last.
        EXPECT_EQ(env.app->event_queue.lock()->events.size(), static_cast<std::size_t>(second));
        EXPECT_EQ(herald::core::load_queue(env.shell->data_dir.value() / "queue.jsonl").events.size(),
            static_cast<std::size_t>(second));
    }
    env.service.clear_answers();
    ASSERT_TRUE(env.wait([&] { return env.app->event_queue.lock()->events.empty(); }));
    // Equal to the number of events, so the repeated attempts neither lost one nor delivered one
    // twice.
    EXPECT_EQ(env.service.accepted_events().size(), static_cast<std::size_t>(second));
    EXPECT_TRUE(env.wait([&] { return !env.app->state.lock()->offline; }));
}

// --- Overlapping account refreshes.

class AccountRefresh : public ::testing::Test {
protected:
    RuntimeEnv env;

    void SetUp() override
    {
        env.store_token(env.service.token());
        env.start();
        // The step after pairing emits three times: the account refresh, the watcher start and its own end.
        ASSERT_TRUE(env.wait([&] { return env.shell->state_changed_count() >= 3; }));
    }
    // Starts a refresh on a thread of its own and waits until its request has reached the service.
    void refresh_in_background()
    {
        // Counted before the thread starts, or a quick request could already be included and the
        // wait would never end. Waiting for its arrival also fixes the order of several refreshes.
        auto before = count_requests(env, "/api/herald/me");
        std::thread([app = env.app] { refresh_account(app); }).detach();
        ASSERT_TRUE(env.wait([&] { return count_requests(env, "/api/herald/me") > before; }));
    }
    static std::string account_with(const std::string& name)
    {
        // The extra braces make the characters an array with one object in it. The empty list of
        // parties is spelled out, since empty braces would give null.
        return nlohmann::json {{"characters", {{{"name", name}, {"world", "W"}, {"vocation", nullptr}, {"level", 1}}}},
            {"parties", nlohmann::json::array()}}
            .dump();
    }
};

TEST_F(AccountRefresh, AnOlderAnswerNeverReplacesTheAccountOfALaterCall)
{
    env.service.push_answer("/api/herald/me", ScriptedAnswer {.body = account_with("Older"), .delay = 400ms});
    env.service.push_answer("/api/herald/me", ScriptedAnswer {.body = account_with("Newer")});
    // Pushed answers are handed out in order, so the first call gets the slow "Older" and the
    // second the immediate "Newer". The answers thus arrive in the reverse order of the calls.
    refresh_in_background();
    refresh_in_background();
    ASSERT_TRUE(env.wait([&] { return state_of(env)["account"]["characters"][0]["name"] == "Newer"; }));
    std::this_thread::sleep_for(600ms); // the older answer has arrived by now
    EXPECT_EQ(state_of(env)["account"]["characters"][0]["name"], "Newer");
}

TEST_F(AccountRefresh, AnAnswerForATokenNoLongerStoredIsIgnored)
{
    // One answer that would forget the device and one that would set the offline flag. Both are
    // delayed, so the token can change while they are under way.
    env.service.push_answer("/api/herald/me", ScriptedAnswer {.status = 401, .delay = 300ms});
    env.service.push_answer("/api/herald/me", ScriptedAnswer {.status = 500, .delay = 300ms});
    refresh_in_background();
    refresh_in_background();
    // Only the token in memory is replaced. The keyring keeps the old one, so the last check would
    // notice if the late 401 deleted it.
    env.app->state.lock()->device_token = "paired-again-meanwhile";
    // Twice the delay of the answers, so both have been handled when the checks begin.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(env.app->state.lock()->device_token, "paired-again-meanwhile");
    EXPECT_EQ(env.app->state.lock()->phase.kind, PairingPhaseKind::Ready);
    EXPECT_FALSE(env.app->state.lock()->offline);
    EXPECT_EQ(herald::core::read_device_token(env.credential_service()), env.service.token());
}

// --- The import offer and the import.

class Import : public ::testing::Test {
protected:
    RuntimeEnv env;
    void SetUp() override
    {
        env.use_screenshot_folder();
        env.store_token(env.service.token());
    }
    // The files are empty: the offer is built from names alone.
    void shot(const std::string& name) { write_file(env.screenshots / name); }
};

TEST_F(Import, OfferedOnceFromTheFolderAndImportedInBatchesOf25WithProgress)
{
    // One file more than a batch of 25 holds, so the import needs a second batch and reports
    // progress twice.
    for (int i = 0; i < 26; ++i)
        shot("2024-03-01_1200" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "_aldric stormvale_levelup.png");
    shot("2024-03-02_120000_Stranger_bossdefeated.png");
    env.service.set_require_token(true);
    env.service.set_answer("/api/herald/events", ScriptedAnswer {.status = 503}); // keep the events queued
    env.start();
    ASSERT_TRUE(env.wait([&] { return !state_of(env)["backfill"].is_null(); }));
    // The name in the files is in lower case but still counts as verified against the account's
    // "Aldric Stormvale". The stranger is listed with its counts and marked as not verified.
    EXPECT_EQ(state_of(env)["backfill"].dump(),
        R"([{"name":"aldric stormvale","verified":true,"total":26,"achievements":0,"bestiary":0,"bosses":0},)"
        R"({"name":"Stranger","verified":false,"total":1,"achievements":0,"bestiary":0,"bosses":1}])");

    struct Seen {
        std::mutex mutex;
        std::vector<std::string> values;
    };
    auto seen = std::make_shared<Seen>();
    // The callback takes the state's lock to read the progress, so it relies on events being
    // emitted while that lock is free.
    env.shell->set_on_emit([seen, app = env.app](std::string_view) {
        auto progress = app->state.lock()->backfill_progress;
        std::lock_guard l(seen->mutex);
        seen->values.push_back(
            progress ? std::to_string(progress->first) + "/" + std::to_string(progress->second) : "-");
    });
    auto answered = call(env, "answer_backfill", R"({"import":true})");
    ASSERT_TRUE(answered.result.ok);
    EXPECT_TRUE(nlohmann::json::parse(answered.result.payload)["backfill"].is_null());
    // 26 and not 27: the stranger's screenshot was part of the offer, but unverified characters
    // are left out of the import.
    ASSERT_TRUE(env.wait([&] { return env.app->event_queue.lock()->events.size() == 26; }));
    ASSERT_TRUE(env.wait([&] { return state_of(env)["backfillProgress"].is_null(); }));
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard l(seen->mutex);
        // Other workers emit too: keep each change of the progress once, from its first value on.
        std::vector<std::string> progress;
        // Drops every "-" before the first value and every repetition, so that "-, 25/26, 25/26,
        // 26/26, -" becomes "25/26, 26/26, -".
        for (auto& s : seen->values)
            if ((s != "-" || !progress.empty()) && (progress.empty() || progress.back() != s))
                progress.push_back(s);
        ASSERT_GE(progress.size(), 3u);
        EXPECT_EQ(
            std::vector(progress.begin(), progress.begin() + 3), (std::vector<std::string> {"25/26", "26/26", "-"}));
    }
    auto queued = herald::core::load_queue(env.shell->data_dir.value() / "queue.jsonl").events;
    ASSERT_EQ(queued.size(), 26u);
    EXPECT_TRUE(std::all_of(queued.begin(), queued.end(), [](auto& e) { return e.backfill; }));
    // Imported events carry the backfill mark and stay out of the recent list, which would
    // otherwise fill with old screenshots.
    EXPECT_TRUE(env.app->state.lock()->recent.empty());
    EXPECT_NE(read_file(env.app->settings_path()).find("\"backfillOffered\": true"), std::string::npos);

    // A second answer finds no offer and starts nothing.
    ASSERT_TRUE(call(env, "answer_backfill", R"({"import":true})").result.ok);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(env.app->event_queue.lock()->events.size(), 26u);
}

TEST_F(Import, AFolderWithNothingToImportClosesTheQuestionForGood)
{
    shot("holiday.png");
    env.start();
    // The name does not follow the screenshot pattern, so there is nothing to offer. The answer is
    // saved all the same, and a later start does not ask again.
    ASSERT_TRUE(env.wait(
        [&] { return read_file(env.app->settings_path()).find("\"backfillOffered\": true") != std::string::npos; }));
    EXPECT_TRUE(state_of(env)["backfill"].is_null());
}

TEST_F(Import, AnsweringNoDropsTheOfferAndImportsNothing)
{
    shot("2024-03-01_120000_Mira Thornbloom_achievement.png");
    // Uploads fail, so an event imported by mistake would stay in the queue, where the check below
    // finds it; a successful upload would hide it.
    env.service.set_answer("/api/herald/events", ScriptedAnswer {.status = 503});
    env.start();
    ASSERT_TRUE(env.wait([&] { return !state_of(env)["backfill"].is_null(); }));
    auto answered = call(env, "answer_backfill", R"({"import":false})");
    ASSERT_TRUE(answered.result.ok);
    EXPECT_TRUE(nlohmann::json::parse(answered.result.payload)["backfill"].is_null());
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(env.app->event_queue.lock()->events.empty());
    EXPECT_TRUE(env.app->state.lock()->settings.backfillOffered);
}

TEST_F(Import, A401FromTheAccountCallForgetsTheDeviceWithoutAWarning)
{
    // Replaces the token stored by SetUp with one that the service does not know, so the first
    // account call is answered 401.
    env.store_token("stale-token");
    auto log = capture_log();
    env.start();
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Pairing));
    EXPECT_FALSE(log->contains("account refresh failed"));
    EXPECT_EQ(herald::core::read_device_token(env.credential_service()), std::nullopt);
}

TEST_F(Import, AFailedAccountCallWarnsAndSetsOffline)
{
    env.service.set_answer("/api/herald/me", ScriptedAnswer {.status = 500});
    auto log = capture_log();
    env.start();
    ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->offline; }));
    EXPECT_TRUE(
        log->contains("[emberlane_herald_lib::runtime][warning] account refresh failed: the server answered 500"));
    EXPECT_TRUE(state_of(env)["backfill"].is_null());
    // Here "offline" does show, because this fixture has a screenshot folder; without one the
    // missing folder would be named first.
    EXPECT_EQ(state_of(env)["hint"], "offline");
}

} // namespace
