// The 14 commands through the dispatcher: argument errors, what each command changes, saves, emits and
// answers, the hunt hand-off and its window, the two saves with every error key, and the hint rule.

#include "runtime_support.hpp"
#include "windows.hpp"

using namespace herald::desktop;
using namespace herald::desktop::testing;
using herald::devservice::ScriptedAnswer;
using namespace std::chrono_literals;

namespace {

// The arguments are raw JSON text, so a row can hold a wrong type, a missing key or something that
// is no object at all.
struct BadCall {
    const char* command;
    const char* args;
};

TEST(Commands, BadArgumentsAreRejectedBeforeAnythingChanges)
{
    RuntimeEnv env;
    env.start();
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Pairing));
    // Set directly instead of through accept_capture, so no announcement thread runs and no window
    // opens. The report has to be still there at the end.
    env.app->state.lock()->pending_capture = PendingCapture {kSoloReport, herald::core::CaptureKind::SoloSession, 1};
    // For the counts, -1, 1.5 and 4294967296 (2 to the power of 32) must be rejected; 4294967295,
    // the largest unsigned 32-bit value, is accepted in the profit entry test.
    const BadCall cases[] = {
        {"set_paused", R"({"paused":"true"})"},
        {"set_paused", R"({"paused":null})"},
        {"set_paused", R"({})"},
        {"set_paused", R"([true])"},
        {"set_clipboard", R"({"enabled":1})"},
        {"open_site", R"({"path":5})"},
        {"open_site", R"({})"},
        {"set_autostart", R"({"enabled":"yes"})"},
        {"answer_backfill", R"({"import":null})"},
        {"save_hunt", R"({"partyId":7,"preferred":true})"},
        {"save_hunt", R"({"partyId":"party-1","huntName":3,"preferred":true})"},
        {"save_hunt", R"({"partyId":"party-1"})"},
        {"save_profit", R"({"character":"Mira","preyWildcards":-1,"boostZorvaCoins":0,"preferred":false})"},
        {"save_profit", R"({"character":"Mira","preyWildcards":1.5,"boostZorvaCoins":0,"preferred":false})"},
        {"save_profit", R"({"character":"Mira","preyWildcards":4294967296,"boostZorvaCoins":0,"preferred":false})"},
        {"save_profit", R"({"character":"Mira","preyWildcards":"1","boostZorvaCoins":0,"preferred":false})"},
        {"save_profit", R"({"character":"Mira","preyWildcards":1,"preferred":false})"},
    };
    for (const auto& c : cases) {
        auto called = call(env, c.command, c.args);
        EXPECT_TRUE(called.known) << c.command;
        EXPECT_FALSE(called.result.ok) << c.command << " " << c.args;
        // The message names the command, which tells an argument error from an error key such as
        // "noHunt".
        EXPECT_NE(called.result.payload.find(c.command), std::string::npos) << called.result.payload;
    }
    // No settings file exists before the first save, so its absence shows that none of the calls
    // got as far as saving.
    EXPECT_FALSE(std::filesystem::exists(env.app->settings_path()));
    EXPECT_TRUE(env.shell->opened().empty());
    EXPECT_TRUE(env.service.requests_to("/api/herald/profit-entries").empty());
    EXPECT_TRUE(env.service.requests_to("/api/herald/hunt-sessions").empty());
    EXPECT_TRUE(env.app->state.lock()->pending_capture.has_value());
    EXPECT_EQ(state_of(env)["paused"], false);
    EXPECT_EQ(env.app->clipboard_enabled()->load(), true);
}

TEST(Commands, UnknownNamesAreDeclinedWithoutSettling)
{
    RuntimeEnv env;
    env.start();
    // Near misses of real names: a trailing space, other letter case, the empty name and camel
    // case must not match.
    for (const char* name : {"import", "get_state ", "GET_STATE", "", "getState"}) {
        bool settled = false;
        // The callback refers to a variable of this loop round, so a declined call must drop it
        // without keeping it for later.
        EXPECT_FALSE(invoke_dispatcher(env.app, name, "{}", [&](CommandResult) { settled = true; })) << name;
        EXPECT_FALSE(settled);
    }
}

TEST(Commands, OpenSiteJoinsThePathToTheServerAddressWithOneSlash)
{
    RuntimeEnv env;
    // Two slashes too many at the end of the address, combined with paths with and without a
    // leading slash, must still give a single slash at the joint. The empty path gives the address
    // and one slash.
    env.server_url_env = env.service.base_url() + "//";
    env.start();
    for (const char* path : {"/dashboard/herald", "dashboard/herald", ""}) {
        auto called = call(env, "open_site", nlohmann::json {{"path", path}}.dump());
        ASSERT_TRUE(called.result.ok);
        EXPECT_EQ(called.result.payload, "null");
    }
    EXPECT_EQ(env.shell->opened(),
        (std::vector<std::string> {env.service.base_url() + "/dashboard/herald",
            env.service.base_url() + "/dashboard/herald", env.service.base_url() + "/"}));
}

TEST(Commands, OpenFolderHandsTheFolderToTheOpenerEvenWhenItIsMissing)
{
    RuntimeEnv env;
    // The folder does not exist. The command still succeeds and hands it over; that it is missing
    // shows up in the state's hint instead.
    env.write_settings(R"({"screenshotsDir": "/nowhere/shots"})");
    env.start();
    auto called = call(env, "open_folder");
    ASSERT_TRUE(called.result.ok);
    EXPECT_EQ(called.result.payload, "null");
    EXPECT_EQ(env.shell->opened(), std::vector<std::string> {"/nowhere/shots"});
    EXPECT_EQ(state_of(env)["hint"], "noFolder");
}

TEST(Commands, AutostartAnswersItsStateAndFalseOnFailure)
{
    RuntimeEnv env;
    env.start();
    EXPECT_EQ(call(env, "get_autostart").result.payload, "false");
    EXPECT_EQ(call(env, "set_autostart", R"({"enabled":true})").result.payload, "true");
    EXPECT_EQ(call(env, "get_autostart").result.payload, "true");
    env.shell->autostart_fails = true;
    // Autostart was switched on just before, so this "false" is the answer to a failure and the
    // command still reports no error.
    EXPECT_EQ(call(env, "set_autostart", R"({"enabled":false})").result.payload, "false");
    EXPECT_EQ(call(env, "get_autostart").result.payload, "false");
    EXPECT_FALSE(std::filesystem::exists(env.app->settings_path())); // settings untouched
}

// Starts an unpaired runtime and holds its first claim at the service: with the pairing thread waiting for
// that answer and the uploader idle, nothing else emits, so every "state-changed" comes from the command.
void start_quiet_unpaired(RuntimeEnv& env)
{
    // Long enough that the held claim does not time out during the test, which would set the
    // pairing thread going again.
    env.options.timings.api_timeout = 60s;
    env.service.hold("/api/herald/pair/claim");
    env.start();
    // Returning before the claim has arrived would let the pairing thread's earlier emissions fall
    // into the caller's count.
    ASSERT_TRUE(env.wait([&] { return env.service.held("/api/herald/pair/claim") == 1; }));
}

TEST(Commands, SetPausedAndSetClipboardSaveEmitOnceAndAnswerTheState)
{
    RuntimeEnv env;
    start_quiet_unpaired(env);
    // The count taken here is the base for both commands: each has to add exactly one emission.
    auto emitted = env.shell->state_changed_count();
    auto paused = call(env, "set_paused", R"({"paused":true})");
    ASSERT_TRUE(paused.result.ok);
    auto state = nlohmann::ordered_json::parse(paused.result.payload);
    EXPECT_EQ(state["paused"], true);
    EXPECT_EQ(state["watching"], false);
    // The search text includes the indentation, the comma and the line end, so this also pins the
    // layout of the saved file.
    EXPECT_NE(read_file(env.app->settings_path()).find("  \"paused\": true,\n"), std::string::npos);
    EXPECT_EQ(env.shell->state_changed_count(), emitted + 1);

    auto clip = call(env, "set_clipboard", R"({"enabled":false})");
    ASSERT_TRUE(clip.result.ok);
    EXPECT_EQ(nlohmann::ordered_json::parse(clip.result.payload)["clipboardEnabled"], false);
    // This shared flag is separate from the saved setting, and the command has to change both.
    EXPECT_FALSE(env.app->clipboard_enabled()->load());
    EXPECT_NE(read_file(env.app->settings_path()).find("  \"clipboardEnabled\": false,\n"), std::string::npos);
    EXPECT_EQ(env.shell->state_changed_count(), emitted + 2);
}

TEST(Commands, ChooseFolderStoresThePickAndRestartsTheWatcherOnlyWhenPaired)
{
    RuntimeEnv env;
    start_quiet_unpaired(env);
    auto emitted = env.shell->state_changed_count();

    // Cancelled: nothing saved, nothing emitted.
    auto cancelled = call(env, "choose_folder");
    // No pick has been set on the shell yet, which stands for a cancelled dialog. That is a
    // success, not an error.
    ASSERT_TRUE(cancelled.result.ok);
    EXPECT_FALSE(std::filesystem::exists(env.app->settings_path()));
    EXPECT_EQ(env.shell->state_changed_count(), emitted);

    // Picked while unpaired: stored and saved, no watcher, nothing emitted.
    env.shell->next_pick = env.screenshots;
    auto picked = call(env, "choose_folder");
    auto state = nlohmann::ordered_json::parse(picked.result.payload);
    EXPECT_EQ(state["folder"], env.screenshots.string());
    EXPECT_EQ(state["folderExists"], true);
    EXPECT_EQ(state["watching"], false);
    EXPECT_NE(read_file(env.app->settings_path()).find(env.screenshots.string()), std::string::npos);
    EXPECT_EQ(env.shell->state_changed_count(), emitted);

    // Paired: the watcher starts on the new folder.
    ASSERT_TRUE(env.service.claim_code(env.service.last_code()));
    // From here on the pairing thread runs again and emits on its own, so emissions are no longer
    // counted.
    env.service.release("/api/herald/pair/claim");
    ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->watching; }));
    auto other = env.dir.path() / "other";
    std::filesystem::create_directories(other);
    env.shell->next_pick = other;
    auto again = call(env, "choose_folder");
    EXPECT_EQ(nlohmann::ordered_json::parse(again.result.payload)["folder"], other.string());
    EXPECT_TRUE(env.app->state.lock()->watching);
    // The file goes into the second folder, so an accepted event proves that the watcher really
    // moved there and not just that the setting changed.
    write_file(other / "2024-03-15_172530_Aldric Stormvale_levelup.png");
    EXPECT_TRUE(env.wait([&] { return env.service.accepted_events().size() == 1; }));
}

TEST(Commands, AFolderNameThatIsNotUnicodeMakesSavesFailWithAWarningAndKeepsTheLastGoodFile)
{
    RuntimeEnv env;
    env.start();
    ASSERT_TRUE(call(env, "set_paused", R"({"paused":true})").result.ok);
    // Kept from before the bad folder name, to compare with the file after two saves that must
    // fail.
    auto good = read_file(env.app->settings_path());
    auto log = capture_log();
    // The byte 0xFF cannot occur in valid UTF-8. The state shows it replaced by U+FFFD, while
    // saving fails instead of writing a changed path.
    env.shell->next_pick = env.dir.path() / "bad\xff name";
    auto picked = call(env, "choose_folder");
    ASSERT_TRUE(picked.result.ok);
    EXPECT_NE(picked.result.payload.find("bad\xEF\xBF\xBD name"), std::string::npos); // shown with U+FFFD
    EXPECT_TRUE(log->contains("[emberlane_herald_lib::runtime][warning] could not save settings: "));
    // This command has nothing to do with the folder, but its save fails as well because the
    // settings are written as a whole and still hold the bad name. The command itself answers as a
    // success.
    ASSERT_TRUE(call(env, "set_paused", R"({"paused":false})").result.ok);
    EXPECT_EQ(read_file(env.app->settings_path()), good);
    EXPECT_FALSE(env.app->state.lock()->settings.paused); // the change stands in memory
}

TEST(Commands, TheHintCountsHalfAnHourOfWatchingWithoutAScreenshotStrictly)
{
    RuntimeEnv env;
    // The clock is shared and atomic because the runtime's threads read it while the test sets it,
    // and the copy in the options keeps it alive.
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    env.options.steady_now
        = [now] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load())); };
    env.use_screenshot_folder();
    // The unpaired device's pairing loop marks the device online at every claim; one claim an hour keeps it from
    // undoing what the test sets once the loop shows its first code.
    env.options.timings.pairing_poll = std::chrono::hours(1);
    env.start();
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Pairing));
    {
        auto st = env.app->state.lock();
        // The start is set by hand at zero of the test's clock, so the hint depends on nothing but
        // the time stored in it.
        st->watch_started = std::chrono::steady_clock::time_point(std::chrono::milliseconds(0));
        st->offline = true;
    }
    // 1,800,000 ms is exactly half an hour and not yet enough, so the offline hint shows. One
    // millisecond more brings "noScreenshots", which takes precedence over "offline".
    now->store(1'800'000);
    EXPECT_EQ(state_of(env)["hint"], "offline");
    now->store(1'800'001);
    EXPECT_EQ(state_of(env)["hint"], "noScreenshots");
    // A screenshot time, even one long past, ends the "noScreenshots" hint, and the offline hint
    // behind it shows again.
    env.app->state.lock()->last_screenshot_at = herald::core::make_event_time({2024, 1, 1}, 0, 0, 0);
    EXPECT_EQ(state_of(env)["hint"], "offline");
    env.app->state.lock()->offline = false;
    EXPECT_TRUE(state_of(env)["hint"].is_null());
    // With the last screenshot cleared too and the clock past the limit, the missing start time is
    // all that keeps the hint away.
    env.app->state.lock()->watch_started.reset();
    env.app->state.lock()->last_screenshot_at.reset();
    EXPECT_TRUE(state_of(env)["hint"].is_null()); // a watcher that never started never gives the hint
}

// --- The hunt hand-off, the hunt window and the saves.

class Hunt : public ::testing::Test {
protected:
    RuntimeEnv env;

    // The token is stored before the runtime starts, so it comes up paired. Starting is left to
    // each test, which can first write settings or script answers.
    void SetUp() override { env.store_token(env.service.token()); }
    void start_paired()
    {
        env.start();
        // The step after pairing emits three times: the account refresh, the watcher start and its own end.
        ASSERT_TRUE(env.wait([&] { return env.shell->state_changed_count() >= 3; }));
        // With the account known, announce_capture makes no account request, so the reports that
        // follow cause no refresh.
        ASSERT_TRUE(env.app->state.lock()->account.has_value());
    }
    void copy(const std::string& report, herald::core::CaptureKind kind)
    {
        // The announcement opens the window and then emits; wait for both.
        auto emitted = env.shell->state_changed_count();
        // The count is read before the hand-off because the announcement thread may emit before
        // accept_capture returns.
        accept_capture(env.app, report, kind);
        ASSERT_TRUE(
            env.wait([&] { return env.shell->has_window("hunt") && env.shell->state_changed_count() > emitted; }));
    }
    // A successful payload is JSON, so a saved session reads "saved" with its quotes; a failure's
    // payload is the bare error key.
    CommandResult save_hunt(const std::string& args) { return call(env, "save_hunt", args).result; }
    CommandResult save_profit(const std::string& args) { return call(env, "save_profit", args).result; }
    // At least one request must have reached the path, since back() on an empty list is undefined.
    nlohmann::json last_body(const std::string& path) { return env.service.requests_to(path).back().json(); }
};

TEST_F(Hunt, AReportOpensThePlacedWindowAndGetHuntOffersIt)
{
    env.shell->monitor = MonitorInfo {0, 0, 1920, 1080, 1.0};
    // The remembered party is not among the account's parties, and the character differs from the
    // account's in letter case, so both defaults have to fall back to the first entry.
    env.write_settings(
        R"({"lastPartyId": "gone", "lastCharacter": "mira thornbloom", "preferredSoloHuntName": "Roshamuul"})");
    start_paired();
    copy(kPartyReport, herald::core::CaptureKind::PartySession);
    // 1920 - 404 is 1516 and 1080 - 572 is 508. The move comes before the show, so the window does
    // not appear in one place and jump to another.
    EXPECT_EQ(env.shell->window_ops(),
        (std::vector<std::string> {"build:hunt", "move:hunt:1516,508", "show:hunt", "focus:hunt"}));
    auto offer = nlohmann::ordered_json::parse(call(env, "get_hunt").result.payload);
    EXPECT_EQ(offer["raw"], kPartyReport);
    EXPECT_EQ(offer["kind"], "party");
    EXPECT_EQ(offer["defaultPartyId"], "party-1"); // the remembered party is gone
    EXPECT_EQ(offer["defaultCharacter"], "Aldric Stormvale"); // case matters
    EXPECT_EQ(offer["characters"], nlohmann::ordered_json::array({"Aldric Stormvale", "Mira Thornbloom"}));
    EXPECT_EQ(offer["preferredSoloHuntName"], "Roshamuul");

    // A second report replaces the first and only brings the open window forward.
    copy(kSoloReport, herald::core::CaptureKind::SoloSession);
    // Four operations from the first report plus a show and a focus make six. The wait is needed
    // because the window already exists, so copy() returns at the emission, which can come before
    // the main thread has handled the posted call.
    ASSERT_TRUE(env.wait([&] { return env.shell->window_ops().size() == 6; }));
    EXPECT_EQ(env.shell->window_ops().back(), "focus:hunt");
    EXPECT_EQ(nlohmann::ordered_json::parse(call(env, "get_hunt").result.payload)["kind"], "solo");
    // The pending report is now a solo one and save_hunt wants a party report, so it ends before a
    // request is sent.
    EXPECT_EQ(save_hunt(R"({"partyId":"party-1","preferred":false})").payload, "noHunt");
    EXPECT_TRUE(env.service.requests_to("/api/herald/hunt-sessions").empty());
}

TEST_F(Hunt, AReportWhileUnpairedIsDroppedAndOneWithoutAccountWaitsForTheAccountCall)
{
    env.service.set_require_token(true);
    // The failing account call leaves the device with its token but without an account, the case
    // in which announce_capture has to fetch it.
    env.service.set_answer("/api/herald/me", ScriptedAnswer {.status = 503});
    env.start();
    ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->offline; }));
    auto me_calls = env.service.requests_to("/api/herald/me").size();
    // Lets the next account call succeed. The calls were counted before it, so the one made for
    // the report stands out.
    env.service.clear_answers();
    copy(kSoloReport, herald::core::CaptureKind::SoloSession);
    EXPECT_EQ(env.service.requests_to("/api/herald/me").size(), me_calls + 1); // fetched before the window
    EXPECT_TRUE(env.app->state.lock()->account.has_value());

    env.app->state.lock()->device_token.reset();
    // Without a token accept_capture returns before it stores anything or starts a thread, so the
    // result can be checked at once, and the earlier report is untouched.
    accept_capture(env.app, kPartyReport, herald::core::CaptureKind::PartySession);
    EXPECT_EQ(env.app->state.lock()->pending_capture->kind, herald::core::CaptureKind::SoloSession);
}

TEST_F(Hunt, AWindowThatCannotBeBuiltIsLoggedAndTheReportStays)
{
    auto log = capture_log();
    env.shell->build_window_fails = true;
    start_paired();
    // Called directly because copy() waits for a hunt window, which never appears here.
    accept_capture(env.app, kSoloReport, herald::core::CaptureKind::SoloSession);
    ASSERT_TRUE(env.wait([&] { return log->contains("could not open the hunt popup: no display"); }));
    EXPECT_TRUE(log->contains("[emberlane_herald_lib::windows][error]"));
    EXPECT_TRUE(env.app->state.lock()->pending_capture.has_value());
}

TEST_F(Hunt, ASavedSessionClearsTheReportRemembersTheChoiceAndClosesTheWindow)
{
    start_paired();
    copy(kPartyReport, herald::core::CaptureKind::PartySession);
    auto emitted = env.shell->state_changed_count();
    // The name is trimmed before it is sent and remembered, while the report's text goes out
    // unchanged.
    auto saved = save_hunt(R"({"partyId":"party-1","huntName":"  Yalahar  ","preferred":true})");
    ASSERT_TRUE(saved.ok) << saved.payload;
    EXPECT_EQ(saved.payload, "\"saved\"");
    EXPECT_EQ(last_body("/api/herald/hunt-sessions")["huntName"], "Yalahar");
    EXPECT_EQ(last_body("/api/herald/hunt-sessions")["rawSessionData"], kPartyReport);
    EXPECT_FALSE(env.shell->has_window("hunt"));
    EXPECT_FALSE(env.app->state.lock()->pending_capture);
    auto settings = read_file(env.app->settings_path());
    EXPECT_NE(settings.find("\"lastPartyId\": \"party-1\""), std::string::npos);
    EXPECT_NE(settings.find("\"preferredPartyHuntName\": \"Yalahar\""), std::string::npos);
    // The report was cleared and the settings changed, yet a save emits nothing.
    EXPECT_EQ(env.shell->state_changed_count(), emitted);

    // The same report again is a duplicate, handled like a save; without "preferred" the name is forgotten.
    copy(kPartyReport, herald::core::CaptureKind::PartySession);
    auto duplicate = save_hunt(R"({"partyId":"party-1","huntName":"  Yalahar  ","preferred":false})");
    EXPECT_EQ(duplicate.payload, "\"duplicate\"");
    EXPECT_NE(read_file(env.app->settings_path()).find("\"preferredPartyHuntName\": null"), std::string::npos);
    // The duplicate answer consumed the report too, so there is nothing left to save.
    EXPECT_EQ(save_hunt(R"({"partyId":"party-1","preferred":false})").payload, "noHunt");
}

TEST_F(Hunt, AProfitEntrySendsBlankNamesAsNullAndOthersUntrimmed)
{
    start_paired();
    copy(kSoloReport, herald::core::CaptureKind::SoloSession);
    // A name of nothing but blanks is sent as null. The second count is the largest unsigned
    // 32-bit value and must arrive without being cut or turned negative.
    ASSERT_EQ(
        save_profit(
            R"({"character":"Mira Thornbloom","huntName":"   ","preyWildcards":2,"boostZorvaCoins":4294967295,"preferred":true})")
            .payload,
        "\"saved\"");
    auto body = last_body("/api/herald/profit-entries");
    EXPECT_TRUE(body["huntName"].is_null());
    EXPECT_EQ(body["preyWildcards"], 2);
    EXPECT_EQ(body["boostZorvaCoins"], 4294967295u);
    // Although "preferred" is true, a blank name is remembered as null and not as spaces.
    EXPECT_NE(read_file(env.app->settings_path()).find("\"preferredSoloHuntName\": null"), std::string::npos);

    // The added newline keeps this text different from the one just saved.
    copy(kSoloReport + "\n", herald::core::CaptureKind::SoloSession);
    ASSERT_TRUE(save_profit(
        R"({"character":"Mira Thornbloom","huntName":" Issavi ","preyWildcards":0,"boostZorvaCoins":0,"preferred":true})")
                    .ok);
    // Unlike save_hunt, save_profit sends the name with its spaces; the remembered name is trimmed
    // all the same.
    EXPECT_EQ(last_body("/api/herald/profit-entries")["huntName"], " Issavi ");
    auto settings = read_file(env.app->settings_path());
    EXPECT_NE(settings.find("\"preferredSoloHuntName\": \"Issavi\""), std::string::npos);
    EXPECT_NE(settings.find("\"lastCharacter\": \"Mira Thornbloom\""), std::string::npos);
}

TEST_F(Hunt, FailedSavesGiveTheirErrorKeyAndLeaveReportSettingsAndWindow)
{
    // Shorter than the 1000 ms delay of one case, so that answer comes too late and counts as a
    // failure.
    env.options.timings.api_timeout = 300ms;
    start_paired();
    copy(kPartyReport, herald::core::CaptureKind::PartySession);
    struct Case {
        ScriptedAnswer answer;
        const char* key;
    };
    // Three statuses have keys of their own and the other failures share "offline". The last three
    // rows carry status 200 and still fail: the connection is dropped, the answer is late, or its
    // body has no status.
    const Case cases[] = {
        {{.status = 400}, "invalid"},
        {{.status = 403}, "forbidden"},
        {{.status = 503}, "priceUnavailable"},
        {{.status = 404}, "offline"},
        {{.status = 409}, "offline"},
        {{.status = 500}, "offline"},
        {{.status = 200, .body = R"({"status":"saved"})", .drop = true}, "offline"},
        {{.status = 200, .body = R"({"status":"saved"})", .delay = 1000ms}, "offline"},
        {{.status = 200, .body = R"({"nothing":1})"}, "offline"},
    };
    auto emitted = env.shell->state_changed_count();
    // One report serves all rounds: had a failure cleared it, the next round would answer
    // "noHunt".
    for (const auto& c : cases) {
        env.service.set_answer("/api/herald/hunt-sessions", c.answer);
        auto result = save_hunt(R"({"partyId":"party-1","huntName":"x","preferred":true})");
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.payload, c.key) << c.answer.status;
    }
    EXPECT_TRUE(env.app->state.lock()->pending_capture.has_value());
    EXPECT_TRUE(env.shell->has_window("hunt"));
    // The settings file may be absent or present; what matters is that the party of a failed save
    // was not remembered.
    EXPECT_FALSE(std::filesystem::exists(env.app->settings_path())
        && read_file(env.app->settings_path()).find("party-1") != std::string::npos);
    // The error key "offline" belongs to this save alone and does not mark the device as offline.
    EXPECT_FALSE(env.app->state.lock()->offline);
    EXPECT_EQ(env.shell->state_changed_count(), emitted);
}

TEST_F(Hunt, AnUnauthorizedSaveClearsTheReportAndPairsAgain)
{
    start_paired();
    copy(kSoloReport, herald::core::CaptureKind::SoloSession);
    env.service.set_answer("/api/herald/profit-entries", ScriptedAnswer {.status = 401});
    auto result
        = save_profit(R"({"character":"Mira Thornbloom","preyWildcards":0,"boostZorvaCoins":0,"preferred":false})");
    EXPECT_EQ(result.payload, "unauthorized");
    EXPECT_FALSE(env.app->state.lock()->pending_capture);
    // The window stays open although its report is gone, unlike after a successful save.
    EXPECT_TRUE(env.shell->has_window("hunt"));
    EXPECT_EQ(herald::core::read_device_token(env.credential_service()), std::nullopt);
    EXPECT_TRUE(env.wait_phase(PairingPhaseKind::Pairing));
    // The second try finds no report and answers "noHunt", even though the device has no token
    // either.
    EXPECT_EQ(save_profit(R"({"character":"Mira Thornbloom","preyWildcards":0,"boostZorvaCoins":0,"preferred":false})")
                  .payload,
        "noHunt");
}

// A save whose answer is held at the service until the test releases it.
struct HeldSave {
    // The callback holds its own reference to the promise, so it can still settle it after a test
    // has ended early and dropped this object.
    std::shared_ptr<std::promise<CommandResult>> settled = std::make_shared<std::promise<CommandResult>>();
    // Must stay declared after the promise, because members are initialised in order and this one
    // reads it.
    std::future<CommandResult> future = settled->get_future();
};

HeldSave start_held_save_hunt(RuntimeEnv& env)
{
    HeldSave save;
    // The hold has to be in place before the command starts, or the answer could come back at
    // once.
    env.service.hold("/api/herald/hunt-sessions");
    // EXPECT is used here because GoogleTest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(invoke_dispatcher(env.app, "save_hunt", R"({"partyId":"party-1","preferred":false})",
        [settled = save.settled](CommandResult r) { settled->set_value(std::move(r)); }));
    // Once the request has arrived, the report has been taken and sent, so whatever the caller
    // does next falls between request and answer.
    EXPECT_TRUE(env.wait([&] { return env.service.held("/api/herald/hunt-sessions") == 1; }));
    return save;
}

struct RaceCase {
    const char* label;
    ScriptedAnswer answer;
    const char* payload;
    bool still_paired;
};

// Without this GoogleTest would print the parameter as raw bytes.
void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.label; }

// Hunt is already a ::testing::Test, so the parameter interface is added alone; TestWithParam
// would bring in a second Test base.
class HuntSaveRace : public Hunt, public ::testing::WithParamInterface<RaceCase> { };

TEST_P(HuntSaveRace, AReportCopiedWhileASaveRunsSurvivesItsAnswer)
{
    start_paired();
    copy(kPartyReport, herald::core::CaptureKind::PartySession);
    env.service.push_answer("/api/herald/hunt-sessions", GetParam().answer);
    auto save = start_held_save_hunt(env);
    // The new report is stored before accept_capture returns, so it is certain to be pending when
    // the answer is released. Its higher serial tells it from the one being saved.
    accept_capture(env.app, kSoloReport, herald::core::CaptureKind::SoloSession);
    env.service.release("/api/herald/hunt-sessions");
    // A limit on the wait makes a save that never settles fail the test instead of hanging it.
    ASSERT_EQ(save.future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(save.future.get().payload, GetParam().payload);
    auto pending = env.app->state.lock()->pending_capture;
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->text, kSoloReport);
    // The 401 takes the token away but must spare the newer report, which the request did not
    // carry.
    EXPECT_EQ(env.app->state.lock()->device_token.has_value(), GetParam().still_paired);
}

const RaceCase kRaces[] = {
    {"saved", {.status = 200, .body = R"({"status":"saved"})"}, "\"saved\"", true},
    {"unauthorized", {.status = 401}, "unauthorized", false},
};

// The labels become parts of the test names, so they must be unique and hold just ASCII letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Answers, HuntSaveRace, ::testing::ValuesIn(kRaces),
    [](const ::testing::TestParamInfo<RaceCase>& param) { return std::string(param.param.label); });

TEST_F(Hunt, ALate401ForTheOldTokenKeepsTheDevicePairedSinceThenAndTheReportCopiedSince)
{
    start_paired();
    copy(kPartyReport, herald::core::CaptureKind::PartySession);
    // Queued for the first save alone: the second try at the end has to get the service's normal
    // answer.
    env.service.push_answer("/api/herald/hunt-sessions", ScriptedAnswer {.status = 401});
    auto save = start_held_save_hunt(env);

    // Meanwhile the user disconnects, pairs again and copies the report once more.
    ASSERT_TRUE(call(env, "disconnect").result.ok);
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Pairing));
    // The service's token changes before the code is claimed, so the new pairing receives the
    // second one and the held request still carries the first.
    env.service.set_token("second-token");
    ASSERT_TRUE(env.service.claim_code(env.service.last_code()));
    ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->device_token == "second-token"; }));
    // The text and kind equal those of the report in flight, so the serial is what sets the two
    // apart.
    copy(kPartyReport, herald::core::CaptureKind::PartySession);

    env.service.release("/api/herald/hunt-sessions");
    ASSERT_EQ(save.future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(save.future.get().payload, "unauthorized");
    // The 401 speaks for the old token, so the new one must remain in memory, in the phase and in
    // the credential store.
    EXPECT_EQ(env.app->state.lock()->device_token, "second-token");
    EXPECT_EQ(env.app->state.lock()->phase.kind, PairingPhaseKind::Ready);
    EXPECT_EQ(herald::core::read_device_token(env.credential_service()), "second-token");
    // The report copied under the new pairing stays, and a second try goes out under the new token.
    ASSERT_TRUE(env.app->state.lock()->pending_capture.has_value());
    EXPECT_EQ(save_hunt(R"({"partyId":"party-1","preferred":false})").payload, "\"saved\"");
    EXPECT_EQ(env.service.requests_to("/api/herald/hunt-sessions").back().header("authorization"),
        "Bearer second-token");
}

// The token that a save carried is no longer stored when its 401 comes back: another call forgot the
// device meanwhile, and the user may have paired it again since.
struct Late401Case {
    const char* label;
    bool paired_again;
};

void PrintTo(const Late401Case& c, std::ostream* os) { *os << c.label; }

class HuntLate401 : public Hunt, public ::testing::WithParamInterface<Late401Case> { };

TEST_P(HuntLate401, DropsTheReportItSentSoThatNothingHoldsBackUpdates)
{
    start_paired();
    copy(kPartyReport, herald::core::CaptureKind::PartySession);
    env.service.push_answer("/api/herald/hunt-sessions", ScriptedAnswer {.status = 401});
    auto save = start_held_save_hunt(env);
    // Disconnecting leaves the report pending, so it is the late 401 that has to clear it.
    ASSERT_TRUE(call(env, "disconnect").result.ok);
    ASSERT_TRUE(env.wait_phase(PairingPhaseKind::Pairing));
    if (GetParam().paired_again) {
        env.service.set_token("second-token");
        ASSERT_TRUE(env.service.claim_code(env.service.last_code()));
        ASSERT_TRUE(env.wait([&] { return env.app->state.lock()->device_token == "second-token"; }));
    }

    env.service.release("/api/herald/hunt-sessions");
    ASSERT_EQ(save.future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(save.future.get().payload, "unauthorized");
    // A report left pending here would keep capture_pending true in the update loop and hold the
    // install back.
    EXPECT_FALSE(env.app->state.lock()->pending_capture.has_value());
    EXPECT_EQ(save_hunt(R"({"partyId":"party-1","preferred":false})").payload, "noHunt");
    // The pairing since then is left alone.
    EXPECT_EQ(env.app->state.lock()->device_token,
        GetParam().paired_again ? std::optional<std::string>("second-token") : std::nullopt);
}

const Late401Case kLate401s[] = {
    {"forgotten", false},
    {"pairedAgain", true},
};

INSTANTIATE_TEST_SUITE_P(Tokens, HuntLate401, ::testing::ValuesIn(kLate401s),
    [](const ::testing::TestParamInfo<Late401Case>& param) { return std::string(param.param.label); });

TEST_F(Hunt, DismissDropsTheReportAndClosesTheWindowSilently)
{
    start_paired();
    copy(kSoloReport, herald::core::CaptureKind::SoloSession);
    auto emitted = env.shell->state_changed_count();
    auto dismissed = call(env, "dismiss_hunt");
    EXPECT_EQ(dismissed.result.payload, "null");
    EXPECT_FALSE(env.app->state.lock()->pending_capture);
    EXPECT_FALSE(env.shell->has_window("hunt"));
    // The shell's window goes away, but no "state-changed" is emitted for it.
    EXPECT_EQ(env.shell->state_changed_count(), emitted);
    EXPECT_EQ(call(env, "dismiss_hunt").result.payload, "null"); // no window: nothing to close

    // Disconnecting leaves a pending report in place.
    copy(kSoloReport, herald::core::CaptureKind::SoloSession);
    ASSERT_TRUE(call(env, "disconnect").result.ok);
    EXPECT_TRUE(env.app->state.lock()->pending_capture.has_value());
    EXPECT_TRUE(env.shell->has_window("hunt"));
}

} // namespace
