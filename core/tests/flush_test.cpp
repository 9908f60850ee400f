/*
 * Runs flush_queue against a scripted HTTP service owned by the fixture, then checks the request
 * body writer and the answer reader on their own with fixed texts. A flush test fills the queue
 * and its file, scripts the answers, flushes with a fresh client and compares the report with the
 * queue in memory, the file and the requests the service recorded. Answers have to be pushed
 * before the flush, since they are used up one per request in the order pushed.
 */
#include <dev_service.hpp>
#include <herald/core/api.hpp>
#include <herald/core/log.hpp>
#include <herald/core/queue.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

namespace herald::core {
namespace {

    namespace fs = std::filesystem;
    using devservice::EventVerdict;
    using devservice::ScriptedAnswer;
    using devservice::Verdict;

    // Kept at namespace scope so that it outlives the fixtures and the clients they create.
    CurlGlobal const g_curl;

    constexpr char kEvents[] = "/api/herald/events";

    // The separator goes before each entry except the first, so results_body(2) gives
    // {"results":[{"status":"accepted"},{"status":"accepted"}]} and 0 gives an empty array. Stop
    // cases pass 49 or 51 to disagree with a batch of 50.
    std::string results_body(std::size_t accepted)
    {
        std::string body = "{\"results\":[";
        for (std::size_t i = 0; i < accepted; ++i)
            body += std::string(i ? "," : "") + "{\"status\":\"accepted\"}";
        return body + "]}";
    }

    class Flush : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(m_service.start());
            // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
            // string, and m_dir may be taken from it only after the call.
            std::string pattern = (fs::temp_directory_path() / "herald-flush-XXXXXX").string();
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            m_dir = pattern;
            m_queue.path = m_dir / "queue.jsonl";
        }
        void TearDown() override
        {
            m_service.stop();
            // The error_code overload reports a failed removal through ec instead of throwing out
            // of the teardown.
            std::error_code ec;
            fs::remove_all(m_dir, ec);
        }

        ApiClient client() const
        {
            ApiClient api(m_service.base_url(), "0.2.1");
            api.set_token(m_service.token());
            // Must stay well below the 3000 ms delay of the "too_slow" case, or that answer would
            // arrive in time and the flush would not stop.
            api.set_timeout(std::chrono::milliseconds(1000));
            return api;
        }

        // Queues `count` live events one second apart, named "c0", "c1", ... in time order, and saves them.
        void fill(std::size_t count)
        {
            for (std::size_t i = 0; i < count; ++i) {
                // Neither a name nor the backfill flag is set, so both optional keys are absent
                // from the request that the first test compares.
                m_queue.events.push_back(QueuedEvent {"c" + std::to_string(i), EventKind::LevelUp,
                    make_event_time({2024, 1, 1}, 0, 0, 0), std::nullopt, false});
                // The seconds are replaced after the push, which leaves c0 at midnight and puts c1
                // one second later.
                m_queue.events.back().occurred_at.seconds = static_cast<std::int32_t>(i);
            }
            // ASSERT macros return from the enclosing function, so this helper has to stay void.
            ASSERT_TRUE(save_queue(m_queue).has_value());
        }

        // Counts newline characters, which equals the number of saved events because the queue
        // file holds one event per line. A file that cannot be opened reads as empty text and also
        // gives 0.
        std::size_t file_lines() const
        {
            std::ifstream in(m_queue.path, std::ios::binary);
            std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        }

        // Sizes come from the bodies the service received, in order of arrival, so they show what
        // was really sent and not what the report claims.
        std::vector<std::size_t> batch_sizes() const
        {
            std::vector<std::size_t> sizes;
            for (auto const& request : m_service.requests_to(kEvents))
                sizes.push_back(request.json()["events"].size());
            return sizes;
        }

        devservice::DevService m_service;
        fs::path m_dir;
        EventQueue m_queue;
    };

    TEST_F(Flush, UploadsInBatchesOfFiftyUnderTheBearerToken)
    {
        fill(120);
        auto const report = flush_queue(m_queue, client());
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->processed, 120u);
        ASSERT_EQ(report->accepted.size(), 120u);
        EXPECT_EQ(report->accepted.front().character_name, "c0");
        EXPECT_EQ(report->accepted.back().character_name, "c119");
        EXPECT_TRUE(m_queue.events.empty());
        EXPECT_EQ(file_lines(), 0u);

        // 120 events split into two full batches and a remainder of 20.
        EXPECT_EQ(batch_sizes(), (std::vector<std::size_t> {50, 50, 20}));
        for (auto const& request : m_service.requests_to(kEvents)) {
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.header("authorization"), "Bearer " + m_service.token());
            EXPECT_EQ(request.header("content-type"), "application/json");
        }
        // This compares parsed JSON, so key order does not matter here; the EventsBody test pins
        // the exact bytes.
        EXPECT_EQ(m_service.requests_to(kEvents)[0].json()["events"][0],
            (nlohmann::json {{"characterName", "c0"}, {"occurredAt", "2024-01-01T00:00:00Z"}, {"type", "LEVEL_UP"}}));
    }

    TEST_F(Flush, SortsVerdictsIntoAcceptedRejectedAndDroppedDuplicates)
    {
        fill(4);
        // Verdicts are matched to events by position: c0 is the duplicate, c1 and c3 are rejected
        // and c2 is accepted. The duplicate counts in processed but is in neither list, hence 4
        // processed against 1 accepted and 2 rejected.
        m_service.push_verdicts({{Verdict::Duplicate, ""}, {Verdict::Rejected, "not_verified"}, {Verdict::Accepted, ""},
            {Verdict::Rejected, "too_old"}});
        auto const report = flush_queue(m_queue, client());
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->processed, 4u);
        ASSERT_EQ(report->accepted.size(), 1u);
        EXPECT_EQ(report->accepted[0].character_name, "c2");
        ASSERT_EQ(report->rejected.size(), 2u);
        EXPECT_EQ(report->rejected[0].first.character_name, "c1");
        EXPECT_EQ(report->rejected[0].second, "not_verified");
        EXPECT_EQ(report->rejected[1].second, "too_old");
    }

    TEST_F(Flush, BadRequestRejectsTheBatchAndGoesOn)
    {
        fill(120);
        m_service.push_answer(kEvents, {.status = 200, .body = results_body(50)});
        // Only the first two requests are scripted. The third batch gets the service's normal
        // answer, which accepts its 20 events, so 50 + 20 = 70 are accepted while c50 to c99 are
        // rejected.
        m_service.push_answer(kEvents, {.status = 400, .body = "{\"error\":\"bad\"}"});
        auto const report = flush_queue(m_queue, client());
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->processed, 120u);
        EXPECT_EQ(report->accepted.size(), 70u);
        ASSERT_EQ(report->rejected.size(), 50u);
        EXPECT_EQ(report->rejected.front().first.character_name, "c50");
        EXPECT_EQ(report->rejected.back().first.character_name, "c99");
        // The reason is the flush's own word for a refused batch, not the "bad" from the answer's
        // body.
        EXPECT_EQ(report->rejected.front().second, "invalid");
        EXPECT_EQ(batch_sizes(), (std::vector<std::size_t> {50, 50, 20}));
    }

    // Each row steers the answer to the second batch; the run stops there, the first batch stays removed (in
    // memory and in the file) and the second one stays at the head of the queue.
    struct StopCase {
        const char* label;
        ScriptedAnswer answer;
        FlushError error;
    };

    // GoogleTest finds this by argument lookup, so it must stay in the namespace of StopCase. It
    // makes failures show the label instead of the raw bytes of the struct.
    void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

    // Flush already derives from ::testing::Test, so only the parameter interface is added;
    // TestWithParam would bring in a second Test base.
    class FlushStops : public Flush, public ::testing::WithParamInterface<StopCase> { };

    TEST_P(FlushStops, KeepsTheFailingBatchAtTheHead)
    {
        fill(120);
        m_service.push_answer(kEvents, {.status = 200, .body = results_body(50)});
        m_service.push_answer(kEvents, GetParam().answer);
        auto const report = flush_queue(m_queue, client());
        ASSERT_FALSE(report.has_value());
        EXPECT_EQ(report.error(), GetParam().error);
        // 120 minus the 50 of the first batch leaves 70, headed by c50.
        ASSERT_EQ(m_queue.events.size(), 70u);
        EXPECT_EQ(m_queue.events.front().character_name, "c50");
        EXPECT_EQ(file_lines(), 70u);
        // Reading the file back proves that disk and memory agree on content and order, not just
        // on the count.
        EXPECT_EQ(load_queue(m_queue.path).events, m_queue.events);
        // Two requests mean that the failing batch was not retried within the run and that the
        // last 20 events were never sent.
        EXPECT_EQ(m_service.requests_to(kEvents).size(), 2u);
    }

    // Only 401 maps to an error of its own. The rows with 49 and 51 results show that the count
    // must match the batch exactly, and the dropped and slow rows carry a valid body of 50 results
    // so that nothing but the transport can cause the failure.
    const StopCase kStops[] = {
        {"server_error", {.status = 500, .body = "oops"}, FlushError::Failed},
        {"unauthorized", {.status = 401}, FlushError::Unauthorized},
        {"not_found", {.status = 404}, FlushError::Failed},
        // A redirect back to the same address: a client that followed it would post the batch again and
        // have it accepted, so the run would not stop here.
        {"redirect_found", {.status = 302, .headers = {{"Location", kEvents}}}, FlushError::Failed},
        {"redirect_temporary", {.status = 307, .headers = {{"Location", kEvents}}}, FlushError::Failed},
        {"forty_nine_results", {.status = 200, .body = results_body(49)}, FlushError::Failed},
        {"fifty_one_results", {.status = 200, .body = results_body(51)}, FlushError::Failed},
        {"unreadable_body", {.status = 200, .body = "{\"results\":"}, FlushError::Failed},
        // A megabyte of open arrays used to overflow the stack while the answer's tree was torn down.
        {"deeply_nested_body", {.status = 200, .body = std::string(1'000'000, '[')}, FlushError::Failed},
        {"dropped_connection", {.status = 200, .body = results_body(50), .drop = true}, FlushError::Failed},
        {"too_slow", {.status = 200, .body = results_body(50), .delay = std::chrono::milliseconds(3000)},
            FlushError::Failed},
    };

    // Labels become part of the test names, so they must be unique and hold only letters, digits
    // and underscores.
    INSTANTIATE_TEST_SUITE_P(SecondBatch, FlushStops, ::testing::ValuesIn(kStops),
        [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.label); });

    TEST_F(Flush, ARedirectToAnotherHostIsNotFollowedSoTheTokenStaysWithTheService)
    {
        devservice::DevService elsewhere;
        ASSERT_TRUE(elsewhere.start());
        // With no token demanded, a redirected request that came without one would not be turned
        // away for that reason.
        elsewhere.set_require_token(false);
        fill(3);
        // All five redirect codes are tried because clients treat them differently: 307 and 308
        // keep the POST and its body, while the others may turn into a GET.
        for (int status : {301, 302, 303, 307, 308}) {
            m_service.push_answer(
                kEvents, {.status = status, .headers = {{"Location", elsewhere.base_url() + kEvents}}});
            auto const report = flush_queue(m_queue, client());
            ASSERT_FALSE(report.has_value()) << status;
            EXPECT_EQ(report.error(), FlushError::Failed) << status;
        }
        EXPECT_TRUE(elsewhere.requests().empty()) << "the batch and its bearer token went to another host";
        EXPECT_EQ(m_queue.events.size(), 3u);
        // The three events stay queued after each failure, so each of the five rounds sends the
        // same single batch again.
        EXPECT_EQ(m_service.requests_to(kEvents).size(), 5u);
    }

    TEST_F(Flush, NoServiceFailsAndKeepsEverything)
    {
        fill(3);
        // The client is built after the stop, so it points at an address where nothing answers.
        // TearDown stops the service a second time, which stop has to tolerate.
        m_service.stop();
        auto const report = flush_queue(m_queue, client());
        ASSERT_FALSE(report.has_value());
        EXPECT_EQ(report.error(), FlushError::Failed);
        EXPECT_EQ(m_queue.events.size(), 3u);
    }

    TEST_F(Flush, FailedSaveIsLoggedAndTheRunGoesOn)
    {
        fill(60);
        std::ostringstream lines;
        herald::log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(lines)});
        // A regular file where the queue's folder should be makes every save fail.
        std::ofstream(m_dir / "blocker") << "x";
        // The path changes only after fill has saved to the good one, so the failing saves are
        // those made by the flush.
        m_queue.path = m_dir / "blocker" / "queue.jsonl";
        auto const report = flush_queue(m_queue, client());
        // The sink holds a reference to the local stream, so the sinks are replaced before the
        // first assertion that could leave the test early.
        herald::log::set_sinks({});
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->processed, 60u);
        std::string const text = lines.str();
        std::string const expected
            = "[emberlane_herald_core::queue][WARN] could not save the queue at " + m_queue.path.string();
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        // 60 events make batches of 50 and 10, with one save and so one warning after each.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    }

    // The body is compared as text, which fixes the key order, the escaped quotes and the
    // unescaped UTF-8 name. The fraction of 123'000'000 nanoseconds is written as .123, while the
    // whole second in the first flush test has no fraction at all.
    TEST(EventsBody, KeysInByteOrderAndOptionalKeysOnlyWhenPresent)
    {
        EventTime const at = make_event_time({2024, 3, 15}, 17, 25, 30, 123'000'000);
        std::vector<QueuedEvent> const batch = {
            {"Knight \"Q\"", EventKind::Achievement, at, std::string("Dragon Slayer"), true},
            {"Ærøn", EventKind::BossDefeated, at, std::nullopt, false},
        };
        EXPECT_EQ(events_request_body(batch),
            R"({"events":[{"backfill":true,"characterName":"Knight \"Q\"","name":"Dragon Slayer",)"
            R"("occurredAt":"2024-03-15T17:25:30.123Z","type":"ACHIEVEMENT"},)"
            R"({"characterName":"Ærøn","occurredAt":"2024-03-15T17:25:30.123Z","type":"BOSS_DEFEATED"}]})");
        EXPECT_EQ(events_request_body({}), R"({"events":[]})");
    }

    // A nullopt means the whole answer is refused, which differs from an empty list, the valid
    // result for an empty results array.
    struct AnswerCase {
        const char* label;
        std::string_view body;
        std::optional<std::vector<EventStatus>> statuses;
    };

    void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.label; }

    class EventsAnswer : public ::testing::TestWithParam<AnswerCase> { };

    // One bad entry discards the good ones before it: "accepted" followed by "queued" gives
    // nullopt, not a list of one.
    TEST_P(EventsAnswer, ReadsWholeOrNotAtAll) { EXPECT_EQ(parse_events_answer(GetParam().body), GetParam().statuses); }

    using Kind = EventStatus::Kind;

    // Unknown keys are skipped along with what they contain, so the status nested under "x" does
    // not count as a second one. A repeated known key refuses the answer. An array of exactly one
    // element may stand in for the outer object, its element being read as the results; two
    // elements are refused.
    const AnswerCase kAnswers[] = {
        {"three_kinds_extra_keys_status_last",
            R"({"ok":1,"results":[{"status":"accepted","id":7},{"x":{"status":1},"status":"duplicate"},)"
            R"({"reason":"not_verified","more":null,"status":"rejected"}]})",
            std::vector<EventStatus> {{Kind::Accepted, ""}, {Kind::Duplicate, ""}, {Kind::Rejected, "not_verified"}}},
        {"wrapped_in_one_element_array", R"([[{"status":"accepted"}]])",
            std::vector<EventStatus> {{Kind::Accepted, ""}}},
        {"empty_results", R"({"results":[]})", std::vector<EventStatus> {}},
        {"rejected_without_reason", R"({"results":[{"status":"rejected"}]})", std::nullopt},
        {"rejected_reason_not_text", R"({"results":[{"status":"rejected","reason":null}]})", std::nullopt},
        {"unknown_status", R"({"results":[{"status":"accepted"},{"status":"queued"}]})", std::nullopt},
        {"status_in_capitals", R"({"results":[{"status":"ACCEPTED"}]})", std::nullopt},
        {"missing_status", R"({"results":[{"reason":"x"}]})", std::nullopt},
        {"status_twice", R"({"results":[{"status":"accepted","status":"duplicate"}]})", std::nullopt},
        {"results_twice", R"({"results":[],"results":[]})", std::nullopt},
        {"no_results", R"({"result":[]})", std::nullopt},
        {"results_not_array", R"({"results":{}})", std::nullopt},
        {"text_after_value", R"({"results":[]} [])", std::nullopt},
        {"two_element_array", R"([[],[]])", std::nullopt},
        {"empty_body", "", std::nullopt},
    };

    INSTANTIATE_TEST_SUITE_P(Bodies, EventsAnswer, ::testing::ValuesIn(kAnswers),
        [](const ::testing::TestParamInfo<AnswerCase>& param) { return std::string(param.param.label); });

} // namespace
} // namespace herald::core
