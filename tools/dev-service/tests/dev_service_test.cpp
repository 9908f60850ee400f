// The stand-in's steering, seen through the program's own client, as the runtime's tests and the demo use it.

#include "dev_service.hpp"

#include "herald/core/api.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <future>

using herald::core::ApiClient;
using herald::core::ClaimOutcome;
using herald::devservice::DevService;
using herald::devservice::EventVerdict;
using herald::devservice::Verdict;

namespace {

// Each test steers a running DevService through its C++ methods and checks the effect from
// outside, through the program's ApiClient or a plain httplib client. Where the answer alone does
// not tell enough, the tests also read what the service recorded or accepted. This object is built
// before main() runs, so it exists before the first client does.
const herald::core::CurlGlobal g_curl;

// GoogleTest builds a new fixture for each test, so pairings, verdicts and recorded requests do
// not carry over. Each service takes an ephemeral port.
class DevServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_service.start()); }
    // Builds a new client on each call, with the token the service holds at that moment. Passing
    // false gives the client of a program that is not paired yet.
    ApiClient client(bool with_token = true) const
    {
        ApiClient c(m_service.base_url(), "0.2.1");
        if (with_token)
            c.set_token(m_service.token());
        return c;
    }
    DevService m_service;
};

TEST_F(DevServiceTest, PairingIsClaimedAfterTheConfiguredPolls)
{
    // With 2, the first two claims are answered as pending and the third one pairs, which is why
    // the loop runs three times.
    m_service.set_claim_after_polls(2);
    auto start = client(false).pair_start();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->code, "ABCD-0001");
    std::vector<ClaimOutcome::Kind> kinds;
    for (int i = 0; i < 3; ++i) {
        auto outcome = client(false).pair_claim(*start);
        ASSERT_TRUE(outcome);
        kinds.push_back(outcome->kind);
        if (outcome->kind == ClaimOutcome::Kind::Paired) {
            EXPECT_EQ(outcome->token, m_service.token());
        }
    }
    EXPECT_EQ(kinds,
        (std::vector {ClaimOutcome::Kind::Pending, ClaimOutcome::Kind::Pending, ClaimOutcome::Kind::Paired}));

    // Changes a copy, because the true secret is needed again below. The pairing is already
    // claimed here, and a wrong secret is still refused.
    auto wrong_secret = *start;
    wrong_secret.claimSecret = "guess";
    EXPECT_EQ(client(false).pair_claim(wrong_secret)->kind, ClaimOutcome::Kind::Invalid);
    ASSERT_TRUE(m_service.expire_code(start->code));
    // Expiry wins over an earlier claim: this same pairing handed out its token above.
    EXPECT_EQ(client(false).pair_claim(*start)->kind, ClaimOutcome::Kind::Expired);
}

TEST_F(DevServiceTest, DashboardFormClaimsTheTypedCode)
{
    m_service.set_pairing_code("QX7-42K");
    auto start = client(false).pair_start();
    ASSERT_TRUE(start);
    // Still pending, so the Paired outcome at the end can only come from the form.
    EXPECT_EQ(client(false).pair_claim(*start)->kind, ClaimOutcome::Kind::Pending);

    httplib::Client browser("127.0.0.1", m_service.port());
    auto page = browser.Get("/dashboard/herald");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<form method=\"post\" action=\"/dashboard/herald\">"), std::string::npos);
    // The value is "<b>" in URL encoding. The check holds only while the page uses no such tag of
    // its own.
    auto unknown = browser.Post("/dashboard/herald", "code=%3Cb%3E", "application/x-www-form-urlencoded");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->body.find("<b>"), std::string::npos) << "typed text is escaped";
    // Typed in small letters, the code still matches, and the answer shows it in capitals.
    auto claimed = browser.Post("/dashboard/herald", "code=qx7-42k", "application/x-www-form-urlencoded");
    ASSERT_TRUE(claimed);
    EXPECT_NE(claimed->body.find("QX7-42K"), std::string::npos);

    auto outcome = client(false).pair_claim(*start);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, ClaimOutcome::Kind::Paired);
}

TEST_F(DevServiceTest, EventsGetScriptedThenPerCharacterThenDuplicateVerdicts)
{
    m_service.set_character_verdict("Ghost", {Verdict::Rejected, "not_verified"});
    m_service.push_verdicts({{Verdict::Duplicate, ""}});
    const std::string body = R"({"events":[)"
                             R"({"characterName":"Mira","occurredAt":"2026-12-01T10:00:00Z","type":"LEVEL_UP"},)"
                             R"({"characterName":"Ghost","occurredAt":"2026-12-01T10:00:00Z","type":"LEVEL_UP"},)"
                             R"({"characterName":"Mira","occurredAt":"2026-12-01T11:00:00Z","type":"SKILL_UP"}]})";
    // The queued verdict goes to Mira's LEVEL_UP, which is therefore not stored as accepted. Ghost
    // falls to the character rule, and SKILL_UP is accepted.
    auto first = client().post_events(body);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body,
        R"({"results":[{"status":"duplicate"},{"reason":"not_verified","status":"rejected"},{"status":"accepted"}]})");
    // The queue is now empty. LEVEL_UP was not accepted before, so it is accepted now, while
    // SKILL_UP repeats an accepted event and is a duplicate.
    auto again = client().post_events(body);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body,
        R"({"results":[{"status":"accepted"},{"reason":"not_verified","status":"rejected"},{"status":"duplicate"}]})");
    EXPECT_EQ(m_service.accepted_events().size(), 2u);
}

TEST_F(DevServiceTest, AuthorisedCallsNeedTheTokenUnlessTurnedOff)
{
    auto without = client(false).fetch_account();
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().kind(), herald::core::ApiError::Kind::Unauthorized);
    auto with = client().fetch_account();
    ASSERT_TRUE(with) << with.error().message();
    EXPECT_EQ(with->characters.size(), 2u);

    m_service.set_require_token(false);
    EXPECT_TRUE(client(false).fetch_account());
    // Three calls were made, and the one refused for its missing token counts too.
    EXPECT_EQ(m_service.requests_to("/api/herald/me").size(), 3u);
}

TEST_F(DevServiceTest, SavesReportDuplicatesOfTheSameReport)
{
    EXPECT_EQ(client().post_hunt_session("party-1", "Session data: a", std::nullopt), false);
    // True means duplicate. The differing last argument does not make this a new report, whereas
    // the same text sent as a profit entry below does count as new.
    EXPECT_EQ(client().post_hunt_session("party-1", "Session data: a", std::string("x")), true);
    EXPECT_EQ(client().post_profit_entry("Mira", "Session data: a", std::nullopt, 0, 0), false);
}

TEST_F(DevServiceTest, AHeldRequestIsRecordedAtOnceAndAnsweredOnlyAfterRelease)
{
    m_service.hold("/api/herald/me");
    // The call blocks while it is held, so it needs its own thread. Without launch::async it could
    // be deferred until get(), and the loop below would wait forever.
    auto answer = std::async(std::launch::async, [this] { return client().fetch_account(); });
    while (m_service.held("/api/herald/me") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(m_service.requests_to("/api/herald/me").size(), 1u);
    // Other paths are served meanwhile.
    EXPECT_TRUE(client(false).pair_start());
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Must come before get(), which would otherwise wait for an answer that is still held back.
    m_service.release("/api/herald/me");
    auto account = answer.get();
    ASSERT_TRUE(account) << account.error().message();
    EXPECT_EQ(account->characters.size(), 2u);
    EXPECT_EQ(m_service.held("/api/herald/me"), 0);
}

TEST_F(DevServiceTest, ScriptedAnswersCarryTheirHeaders)
{
    m_service.push_answer("/elsewhere", {.status = 307, .headers = {{"Location", "http://127.0.0.1:1/x"}}});
    httplib::Client raw("127.0.0.1", m_service.port());
    // httplib does not follow redirects unless told to, so the 307 itself arrives here.
    auto res = raw.Get("/elsewhere");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 307);
    EXPECT_EQ(res->get_header_value("Location"), "http://127.0.0.1:1/x");
}

} // namespace
