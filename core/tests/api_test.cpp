/*
 * Runs ApiClient against a local DevService that records requests and plays back scripted answers,
 * and runs decode_account directly on literal bodies. The fixture starts a service for each test.
 * A test scripts answers where it needs them, makes its calls, then checks the recorded requests
 * or the returned results. Tables of cases feed the parameterized tests, so a new row is a new
 * test under the row's name.
 */
#include "herald/core/api.hpp"

#include "dev_service.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

using herald::core::Account;
using herald::core::ApiClient;
using herald::core::ApiError;
using herald::core::ClaimOutcome;
using herald::core::PairingStart;
using herald::devservice::DevService;
using herald::devservice::ScriptedAnswer;

namespace {

// At namespace scope it is destroyed only after main() returns, so it outlasts every client made
// in a test.
const herald::core::CurlGlobal g_curl;

// The expected headers below spell out this version and the token as literals, so they have to
// change together with these constants.
constexpr const char* kVersion = "0.2.1";
constexpr const char* kToken = "tok-123";

// GoogleTest builds a new fixture for each test, so recorded requests and scripted answers do not
// carry over from one test to the next.
class ApiClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test goes on without
        // a service.
        ASSERT_TRUE(m_service.start());
        m_service.set_token(kToken);
    }

    // Uses the service's address, so it may be called only after SetUp() has started the service.
    // Each call builds a separate client, and without the flag that client has no token.
    ApiClient client(bool with_token = false) const
    {
        ApiClient c(m_service.base_url(), kVersion);
        if (with_token)
            c.set_token(kToken);
        return c;
    }

    // Expects exactly one recorded request and returns it. The reference points into m_requests,
    // which the next call overwrites, so it must not be kept across calls.
    const herald::devservice::RecordedRequest& only_request()
    {
        m_requests = m_service.requests();
        EXPECT_EQ(m_requests.size(), 1u);
        // EXPECT_EQ does not end the test, so an empty record is added to give the returned
        // reference something to refer to.
        if (m_requests.empty())
            m_requests.emplace_back();
        return m_requests.front();
    }

    DevService m_service;
    std::vector<herald::devservice::RecordedRequest> m_requests;
};

// The values are device id, code, claim secret and expiry, in that order. The PairClaim row shows
// that just the first and third are sent.
PairingStart sample_start() { return {"dev-1", "ABCD-0001", "s3cret", "2026-12-16T10:00:00Z"}; }

// --- What each call sends.

struct RequestCase {
    const char* name;
    // The result is thrown away in these rows, since only the recorded request is checked.
    std::function<void(const ApiClient&)> call;
    bool with_token;
    const char* method;
    const char* path;
    const char* body; // nullptr: no body and no content type
};
// Names the row in test listings instead of dumping its bytes.
void PrintTo(const RequestCase& row, std::ostream* out) { *out << row.name; }

class ApiRequestTest : public ApiClientTest, public ::testing::WithParamInterface<RequestCase> { };

// Makes one call per row and compares everything the service recorded of it. No answer is
// scripted, because what the call returns plays no part here.
TEST_P(ApiRequestTest, SendsMethodPathHeadersAndSortedCompactBody)
{
    const RequestCase& c = GetParam();
    c.call(client(c.with_token));

    const auto& sent = only_request();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.path, c.path);
    // The version travels twice, inside the user agent and in a header of its own.
    EXPECT_EQ(sent.header("user-agent"), std::optional<std::string>("EmberlaneHerald/0.2.1"));
    EXPECT_EQ(sent.header("x-herald-version"), std::optional<std::string>("0.2.1"));
    if (c.with_token)
        EXPECT_EQ(sent.header("authorization"), std::optional<std::string>("Bearer tok-123"));
    else
        EXPECT_FALSE(sent.header("authorization"));
    if (c.body) {
        // Compared as raw text and not as parsed JSON, so a change in key order or added spaces
        // fails too.
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(sent.header("content-type"), std::optional<std::string>("application/json"));
    } else {
        EXPECT_EQ(sent.body, "");
        EXPECT_FALSE(sent.header("content-type"));
    }
}

// The two saves treat the hunt name differently. A hunt session trims it, U+00A0 and U+3000
// included, and leaves the key out when nothing remains; a profit entry keeps the spaces and
// writes a missing name as null. 4294967295 is the largest unsigned 32-bit value, which a signed
// 32-bit field could not carry. The events body goes out exactly as given.
const RequestCase kRequestCases[] = {
    {"PairStart", [](const ApiClient& c) { (void)c.pair_start(); }, false, "POST", "/api/herald/pair/start", nullptr},
    {"PairClaim", [](const ApiClient& c) { (void)c.pair_claim(sample_start()); }, false, "POST",
        "/api/herald/pair/claim", R"({"claimSecret":"s3cret","deviceId":"dev-1"})"},
    {"AccountWithToken", [](const ApiClient& c) { (void)c.fetch_account(); }, true, "GET", "/api/herald/me", nullptr},
    {"AccountWithoutToken", [](const ApiClient& c) { (void)c.fetch_account(); }, false, "GET", "/api/herald/me",
        nullptr},
    {"HuntSessionTrimsName",
        [](const ApiClient& c) { (void)c.post_hunt_session("p-1", "Session data: x", std::string("\u00a0 Rotworms \t")); },
        true, "POST", "/api/herald/hunt-sessions",
        R"({"huntName":"Rotworms","partyId":"p-1","rawSessionData":"Session data: x"})"},
    {"HuntSessionBlankNameLeftOut",
        [](const ApiClient& c) { (void)c.post_hunt_session("p-1", "r", std::string(" \u3000 ")); }, true, "POST",
        "/api/herald/hunt-sessions", R"({"partyId":"p-1","rawSessionData":"r"})"},
    {"HuntSessionNoName", [](const ApiClient& c) { (void)c.post_hunt_session("p-1", "r", std::nullopt); }, true,
        "POST", "/api/herald/hunt-sessions", R"({"partyId":"p-1","rawSessionData":"r"})"},
    {"ProfitEntryKeepsNameUntrimmed",
        [](const ApiClient& c) { (void)c.post_profit_entry("Mira", "r", std::string("  Cave  "), 3, 4294967295u); },
        true, "POST", "/api/herald/profit-entries",
        R"({"boostZorvaCoins":4294967295,"characterName":"Mira","huntName":"  Cave  ","preyWildcards":3,"rawSessionData":"r"})"},
    {"ProfitEntryNullName", [](const ApiClient& c) { (void)c.post_profit_entry("Mira", "r", std::nullopt, 0, 0); },
        true, "POST", "/api/herald/profit-entries",
        R"({"boostZorvaCoins":0,"characterName":"Mira","huntName":null,"preyWildcards":0,"rawSessionData":"r"})"},
    {"Events", [](const ApiClient& c) { (void)c.post_events(R"({"events":[]})"); }, true, "POST",
        "/api/herald/events", R"({"events":[]})"},
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, which limits what a row may be called.
INSTANTIATE_TEST_SUITE_P(Calls, ApiRequestTest, ::testing::ValuesIn(kRequestCases),
    [](const ::testing::TestParamInfo<RequestCase>& param) { return std::string(param.param.name); });

TEST_F(ApiClientTest, TrailingSlashesAreRemovedAndAPathPrefixIsKept)
{
    // All three extra slashes must go, or the joined path would start with several of them.
    ApiClient slashes(m_service.base_url() + "///", kVersion);
    EXPECT_EQ(slashes.base_url(), m_service.base_url());
    (void)slashes.fetch_account();
    // Only the slashes at the end are cut: "/emberlane//" becomes "/emberlane", and the API path
    // follows it.
    ApiClient prefixed(m_service.base_url() + "/emberlane//", kVersion);
    (void)prefixed.fetch_account();

    auto sent = m_service.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].path, "/api/herald/me");
    EXPECT_EQ(sent[1].path, "/emberlane/api/herald/me");
}

// A line break inside a header value would end that header and let the rest pass as another one,
// so the client has to refuse such values itself.
TEST_F(ApiClientTest, InvalidHeaderValuesFailBeforeAnythingIsSent)
{
    ApiClient bad_token = client();
    bad_token.set_token(std::string("tok\r\nX-Injected: 1"));
    auto account = bad_token.fetch_account();
    ASSERT_FALSE(account);
    EXPECT_EQ(account.error().kind(), ApiError::Kind::Http);

    // A single line feed at the very end is enough to make the version invalid.
    ApiClient bad_version(m_service.base_url(), "0.2.1\n");
    auto start = bad_version.pair_start();
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().kind(), ApiError::Kind::Http);
    EXPECT_EQ(start.error().message(), "http client");

    // Covers both calls above. With no request recorded, the failures must have come from the
    // client and not from an answer.
    EXPECT_TRUE(m_service.requests().empty());
}

// --- How answers are classified.

enum class Expect { Ok, Unauthorized, Status, Http };

// One scripted answer to pair_start() and how the client should classify it.
struct StartCase {
    const char* name;
    int status;
    const char* body;
    Expect expect;
};
// Names the row in test listings instead of dumping its bytes.
void PrintTo(const StartCase& row, std::ostream* out) { *out << row.name; }

class PairStartAnswerTest : public ApiClientTest, public ::testing::WithParamInterface<StartCase> { };

// Scripts the answer before the call, then checks the branch that the row names. A Status failure
// must also repeat the number, as in "the server answered 500".
TEST_P(PairStartAnswerTest, ClassifiesTheAnswer)
{
    const StartCase& c = GetParam();
    m_service.push_answer("/api/herald/pair/start", {.status = c.status, .body = c.body});
    auto result = client().pair_start();
    switch (c.expect) {
    case Expect::Ok:
        ASSERT_TRUE(result) << result.error().message();
        // One expected value serves all Ok rows, so a new Ok row has to encode these same four
        // strings.
        EXPECT_EQ(*result, (PairingStart {"d", "C-1", "s", "2027-01-01T00:00:00Z"}));
        return;
    case Expect::Unauthorized:
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), ApiError::Kind::Unauthorized);
        EXPECT_EQ(result.error().message(), "the device was disconnected");
        return;
    case Expect::Status:
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), ApiError::Kind::Status);
        EXPECT_EQ(result.error().message(), "the server answered " + std::to_string(c.status));
        return;
    case Expect::Http:
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), ApiError::Kind::Http);
        return;
    }
}

// An answer may be an object or an array of exactly four strings in field order. Unknown keys are
// ignored even when repeated, while a known key given twice is an error. Status 204 counts as
// success and then fails on its empty body, so it is Http and not Status. Status 401 is decided
// before the body is looked at, so a body that has all the fields changes nothing.
const StartCase kStartCases[] = {
    {"ExtraKeysIgnored", 200,
        R"({"expiresAt":"2027-01-01T00:00:00Z","extra":{"a":1,"a":2},"code":"C-1","claimSecret":"s","deviceId":"d","extra":[]})",
        Expect::Ok},
    {"ArrayOfFour", 201, R"( ["d","C-1","s","2027-01-01T00:00:00Z"] )", Expect::Ok},
    {"ArrayOfThree", 200, R"(["d","C-1","s"])", Expect::Http},
    {"ArrayOfFive", 200, R"(["d","C-1","s","2027-01-01T00:00:00Z","x"])", Expect::Http},
    {"CodeTwice", 200, R"({"deviceId":"d","code":"C-1","code":"C-2","claimSecret":"s","expiresAt":"x"})", Expect::Http},
    {"MissingExpiresAt", 200, R"({"deviceId":"d","code":"C-1","claimSecret":"s"})", Expect::Http},
    {"NullString", 200, R"({"deviceId":"d","code":null,"claimSecret":"s","expiresAt":"x"})", Expect::Http},
    {"NumberForString", 200, R"({"deviceId":"d","code":7,"claimSecret":"s","expiresAt":"x"})", Expect::Http},
    {"TextAfterTheValue", 200, R"({"deviceId":"d","code":"C-1","claimSecret":"s","expiresAt":"x"} x)", Expect::Http},
    {"NotJson", 200, "<html>", Expect::Http},
    {"NoContent", 204, "", Expect::Http},
    {"Unauthorized", 401, R"({"deviceId":"d","code":"C-1","claimSecret":"s","expiresAt":"x"})", Expect::Unauthorized},
    {"ServerError", 500, "oops", Expect::Status},
    {"NotFound", 404, "", Expect::Status},
};

INSTANTIATE_TEST_SUITE_P(Answers, PairStartAnswerTest, ::testing::ValuesIn(kStartCases),
    [](const ::testing::TestParamInfo<StartCase>& param) { return std::string(param.param.name); });

// One scripted answer to pair_claim(). Rows that have an outcome leave error_kind at its default,
// and the test does not read it for them.
struct ClaimCase {
    const char* name;
    int status;
    const char* body;
    std::optional<ClaimOutcome::Kind> outcome; // none: an ApiError of `error_kind`
    ApiError::Kind error_kind;
};
// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ClaimCase& row, std::ostream* out) { *out << row.name; }

class PairClaimAnswerTest : public ApiClientTest, public ::testing::WithParamInterface<ClaimCase> { };

TEST_P(PairClaimAnswerTest, ClassifiesTheAnswer)
{
    const ClaimCase& c = GetParam();
    m_service.push_answer("/api/herald/pair/claim", {.status = c.status, .body = c.body});
    auto result = client().pair_claim(sample_start());
    // Tests whether the row has an outcome at all; without one the call must fail with the row's
    // error kind.
    if (!c.outcome) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), c.error_kind);
        return;
    }
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->kind, *c.outcome);
    // The token is filled for Paired only and must stay empty for the other outcomes. Rows that
    // pair therefore have to use "the-token" in their body.
    EXPECT_EQ(result->token, *c.outcome == ClaimOutcome::Kind::Paired ? "the-token" : "");
}

// Here the status mostly decides alone: 202 is pending even when the body is not JSON, 410 is
// expired, and 400, 401 and 409 are invalid. So a 401 is an outcome for this call, not the
// Unauthorized error it is for the others. Just 200 and 201 need a body with one token, as a key
// or as an array of one.
const ClaimCase kClaimCases[] = {
    {"PendingWithAnyBody", 202, "not json at all", ClaimOutcome::Kind::Pending, {}},
    {"PairedOn200", 200, R"({"token":"the-token","other":1})", ClaimOutcome::Kind::Paired, {}},
    {"PairedOn201AsArray", 201, R"(["the-token"])", ClaimOutcome::Kind::Paired, {}},
    {"PairedWithoutToken", 200, R"({"tok":"x"})", std::nullopt, ApiError::Kind::Http},
    {"TokenTwice", 200, R"({"token":"a","token":"b"})", std::nullopt, ApiError::Kind::Http},
    {"BadRequest", 400, "", ClaimOutcome::Kind::Invalid, {}},
    {"UnauthorizedIsInvalid", 401, "", ClaimOutcome::Kind::Invalid, {}},
    {"Conflict", 409, "", ClaimOutcome::Kind::Invalid, {}},
    {"Gone", 410, "", ClaimOutcome::Kind::Expired, {}},
    {"NotFound", 404, "", std::nullopt, ApiError::Kind::Status},
};

INSTANTIATE_TEST_SUITE_P(Answers, PairClaimAnswerTest, ::testing::ValuesIn(kClaimCases),
    [](const ::testing::TestParamInfo<ClaimCase>& param) { return std::string(param.param.name); });

// One body that both save calls have to read in the same way.
struct SaveCase {
    const char* name;
    const char* body;
    std::optional<bool> duplicate; // none: ApiError::Http
};
// Names the row in test listings instead of dumping its bytes.
void PrintTo(const SaveCase& row, std::ostream* out) { *out << row.name; }

class SaveAnswerTest : public ApiClientTest, public ::testing::WithParamInterface<SaveCase> { };

// Plays the same body to both saves, once with 200 and once with 201, so both success statuses are
// covered as well.
TEST_P(SaveAnswerTest, ReadsTheDuplicateFlagOfBothSaves)
{
    const SaveCase& c = GetParam();
    m_service.push_answer("/api/herald/hunt-sessions", {.status = 200, .body = c.body});
    m_service.push_answer("/api/herald/profit-entries", {.status = 201, .body = c.body});
    auto hunt = client(true).post_hunt_session("p", "r", std::nullopt);
    auto profit = client(true).post_profit_entry("c", "r", std::nullopt, 0, 0);
    // The braces copy both results into one list, which works because the two calls return the
    // same type.
    for (const auto& result : {hunt, profit}) {
        // Asks whether the row expects a value, not whether that value is true. A row with false
        // goes through this branch too and is compared below.
        if (c.duplicate) {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(*result, *c.duplicate);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), ApiError::Kind::Http);
        }
    }
}

// Only the exact lower-case word "duplicate" gives true. Another string, even an empty one, means
// saved, but a missing or null status cannot be decoded and is an error.
const SaveCase kSaveCases[] = {
    {"Duplicate", R"({"id":"e-1","status":"duplicate"})", true},
    {"DuplicateAsArray", R"(["duplicate"])", true},
    {"CapitalLettersAreSaved", R"({"status":"DUPLICATE"})", false},
    {"Saved", R"({"status":"saved"})", false},
    {"EmptyIsSaved", R"({"status":""})", false},
    {"MissingStatus", R"({"id":"e-1"})", std::nullopt},
    {"NullStatus", R"({"status":null})", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Answers, SaveAnswerTest, ::testing::ValuesIn(kSaveCases),
    [](const ::testing::TestParamInfo<SaveCase>& param) { return std::string(param.param.name); });

// Gives each of three calls a different failing status, to show that they share one mapping: 401
// becomes Unauthorized, and the others keep their number in the message or in status_code().
TEST_F(ApiClientTest, SavesAndAccountMapStatusesLikeEveryCall)
{
    m_service.push_answer("/api/herald/hunt-sessions", {.status = 401});
    m_service.push_answer("/api/herald/profit-entries", {.status = 503});
    m_service.push_answer("/api/herald/me", {.status = 403});

    auto hunt = client(true).post_hunt_session("p", "r", std::nullopt);
    ASSERT_FALSE(hunt);
    EXPECT_EQ(hunt.error().kind(), ApiError::Kind::Unauthorized);
    auto profit = client(true).post_profit_entry("c", "r", std::nullopt, 0, 0);
    ASSERT_FALSE(profit);
    EXPECT_EQ(profit.error().message(), "the server answered 503");
    auto account = client(true).fetch_account();
    ASSERT_FALSE(account);
    EXPECT_EQ(account.error().status_code(), 403);
}

// A megabyte of open arrays used to overflow the stack while the answer's tree was torn down; every call
// that reads a body must see it as an undecodable answer instead.
TEST_F(ApiClientTest, DeeplyNestedAnswersAreUndecodableInEveryCall)
{
    // The brackets are never closed, so the body is invalid as well as a million levels deep.
    ScriptedAnswer const nested {.status = 200, .body = std::string(1'000'000, '[')};
    for (const char* path : {"/api/herald/pair/start", "/api/herald/pair/claim", "/api/herald/me",
             "/api/herald/hunt-sessions", "/api/herald/profit-entries"})
        m_service.set_answer(path, nested);

    std::vector<std::pair<std::string, ApiError>> failures;
    // Generic because the calls return different result types; only the error, which they have in
    // common, is kept.
    auto keep = [&](const char* call, const auto& result) {
        if (result)
            ADD_FAILURE() << call << " decoded a nested body";
        else
            failures.emplace_back(call, result.error());
    };
    keep("pair_start", client().pair_start());
    keep("pair_claim", client().pair_claim(sample_start()));
    keep("fetch_account", client(true).fetch_account());
    keep("post_hunt_session", client(true).post_hunt_session("p", "r", std::nullopt));
    keep("post_profit_entry", client(true).post_profit_entry("c", "r", std::nullopt, 0, 0));
    // Without this count, a call that wrongly succeeded would merely be absent from the loop
    // below.
    ASSERT_EQ(failures.size(), 5u);
    for (const auto& [call, error] : failures) {
        EXPECT_EQ(error.kind(), ApiError::Kind::Http) << call;
        // Timeouts and broken connections are of kind Http too, so the start of the message is
        // what shows that decoding failed.
        EXPECT_TRUE(error.message().starts_with("error decoding response body: ")) << call << ": " << error.message();
    }
}

TEST_F(ApiClientTest, FetchesTheAccountAsSent)
{
    // The character has no vocation, which must come back as nullopt, and its level of -1 must
    // arrive unchanged.
    m_service.set_account({{"characters", {{{"name", "Zed"}, {"world", "W"}, {"level", -1}}}},
        {"parties", {{"p-1", "Wardens", 4}}}});
    auto account = client(true).fetch_account();
    ASSERT_TRUE(account) << account.error().message();
    EXPECT_EQ(*account, (Account {{{"Zed", "W", std::nullopt, -1}}, {{"p-1", "Wardens", 4}}}));
}

TEST_F(ApiClientTest, TimeLimitAndCutConnectionAreHttpFailures)
{
    // One client makes all four calls, which also shows that it stays usable after a timeout and
    // after broken connections.
    ApiClient c = client(true);
    c.set_timeout(std::chrono::milliseconds(300));
    m_service.push_answer("/api/herald/me", {.status = 200, .body = "{}", .delay = std::chrono::seconds(5)});
    auto start = std::chrono::steady_clock::now();
    auto slow = c.fetch_account();
    // The limit is 300 ms and the answer takes 5 s. The bound of 4 s leaves room for a slow
    // machine and still proves that the call did not wait for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind(), ApiError::Kind::Http);

    // The body would decode as an account with two empty lists, so a failure here can only come
    // from the broken transfer.
    m_service.push_answer("/api/herald/me", {.status = 200, .body = R"({"characters":[],"parties":[]})", .drop = true});
    auto cut = c.fetch_account();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), ApiError::Kind::Http);
    EXPECT_FALSE(cut.error().message().empty());

    m_service.push_answer("/api/herald/me", {.hang_up = true});
    auto nothing = c.fetch_account();
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind(), ApiError::Kind::Http);

    // An answer classified by its status alone stands even when its body never arrives.
    m_service.push_answer("/api/herald/me", {.status = 401, .body = "gone", .drop = true});
    auto unauthorized = c.fetch_account();
    ASSERT_FALSE(unauthorized);
    EXPECT_EQ(unauthorized.error().kind(), ApiError::Kind::Unauthorized);
}

TEST_F(ApiClientTest, NothingListensIsAnHttpFailure)
{
    // Taken while the service still runs, so it is an address that worked until stop().
    std::string url = m_service.base_url();
    m_service.stop();
    auto result = ApiClient(url, kVersion).pair_start();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ApiError::Kind::Http);
}

// This call leaves the status to its caller: 400 and 401 come back as answers and not as an
// ApiError, unlike in the calls above. The text "bad" sent with the 400 must not be handed on.
TEST_F(ApiClientTest, EventsRequestHandsBackTheStatusAndOnlyASuccessfulBody)
{
    m_service.push_answer("/api/herald/events", {.status = 400, .body = "bad"});
    m_service.push_answer("/api/herald/events", {.status = 401, .body = "no"});
    m_service.push_answer("/api/herald/events", {.status = 200, .body = R"({"results":[]})"});
    ApiClient c = client(true);
    std::vector<herald::core::HttpAnswer> answers;
    // The scripted answers are used up in the order they were pushed, so answers[i] belongs to the
    // push at the same position.
    for (int i = 0; i < 3; ++i) {
        auto answer = c.post_events(R"({"events":[]})");
        ASSERT_TRUE(answer) << answer.error().message();
        answers.push_back(*answer);
    }
    EXPECT_EQ(answers[0].status, 400);
    EXPECT_EQ(answers[0].body, "");
    EXPECT_EQ(answers[1].status, 401);
    EXPECT_EQ(answers[2].status, 200);
    EXPECT_EQ(answers[2].body, R"({"results":[]})");
}

// --- Account decoding.

struct AccountCase {
    const char* name;
    const char* body;
    // Tells whether the body decodes at all; the decoded values are not compared in this table.
    bool ok;
};
// Names the row in test listings instead of dumping its bytes.
void PrintTo(const AccountCase& row, std::ostream* out) { *out << row.name; }

// Derives from the plain parameter fixture, because decoding a string needs no service.
class AccountDecodeTest : public ::testing::TestWithParam<AccountCase> { };

TEST_P(AccountDecodeTest, AcceptsOnlyTheDeclaredForms)
{
    const AccountCase& c = GetParam();
    // Prints the body when the check fails, as the row's name alone does not show what was
    // decoded.
    EXPECT_EQ(herald::core::decode_account(c.body).has_value(), c.ok) << c.body;
}

// Puts one or more characters into an otherwise complete account. Adjacent string literals are
// joined at compile time, so x has to be a literal, which is why this is a macro and not a
// function.
#define CH(x) R"({"characters":[)" x R"(],"parties":[]})"
// A level must be written as an integer that fits 64 signed bits: -9223372036854775808 passes,
// while 9223372036854775808, one above the maximum, fails, and so does 1e3 although it is whole.
// The vocation may be missing or null in an object, but an array needs its place filled:
// ["a","w",null,3] passes and ["a","w",3] fails. A byte order mark, invalid UTF-8 and text after
// the value are refused.
const AccountCase kAccountCases[] = {
    {"BothListsEmpty", R"({"parties":[],"characters":[]})", true},
    {"AsArray", R"([[],[]])", true},
    {"ArrayOfThree", R"([[],[],[]])", false},
    {"VocationMissing", CH(R"({"name":"a","world":"w","level":1})"), true},
    {"VocationNull", CH(R"({"name":"a","world":"w","vocation":null,"level":1})"), true},
    {"VocationNumber", CH(R"({"name":"a","world":"w","vocation":5,"level":1})"), false},
    {"LevelFraction", CH(R"({"name":"a","world":"w","level":12.5})"), false},
    {"LevelExponent", CH(R"({"name":"a","world":"w","level":1e3})"), false},
    {"LevelString", CH(R"({"name":"a","world":"w","level":"12"})"), false},
    {"LevelNull", CH(R"({"name":"a","world":"w","level":null})"), false},
    {"LevelTooLarge", CH(R"({"name":"a","world":"w","level":9223372036854775808})"), false},
    {"LevelNegative", CH(R"({"name":"a","world":"w","level":-1})"), true},
    {"LevelLowest", CH(R"({"name":"a","world":"w","level":-9223372036854775808})"), true},
    {"CharacterAsArrayOfFour", CH(R"(["a","w",null,3])"), true},
    {"CharacterAsArrayOfThree", CH(R"(["a","w",3])"), false},
    {"NameTwice", CH(R"({"name":"a","name":"b","world":"w","level":1})"), false},
    {"ExtraKeyIgnored", CH(R"({"name":"a","avatar":"https://x/y.png","world":"w","level":1})"), true},
    {"MixedForms", CH(R"({"name":"a","world":"w","level":1},["b","w","Druid",2])"), true},
    {"PartyAsArray", R"({"characters":[],"parties":[["p","Wardens",3]]})", true},
    {"PartyCountFraction", R"({"characters":[],"parties":[{"id":"p","name":"n","memberCount":3.0}]})", false},
    {"PartyMissingName", R"({"characters":[],"parties":[{"id":"p","memberCount":3}]})", false},
    {"CharactersNull", R"({"characters":null,"parties":[]})", false},
    {"CharactersMissing", R"({"parties":[]})", false},
    {"PartiesTwice", R"({"characters":[],"parties":[],"parties":[]})", false},
    {"TextAfter", R"({"characters":[],"parties":[]}{})", false},
    {"NotAnObject", R"("account")", false},
    {"ByteOrderMark", "\xEF\xBB\xBF{\"characters\":[],\"parties\":[]}", false},
    {"InvalidUtf8", "{\"characters\":[{\"name\":\"\xff\",\"world\":\"w\",\"level\":1}],\"parties\":[]}", false},
};
#undef CH

// The suite's name leads the test names, so the same row name may appear in another table.
INSTANTIATE_TEST_SUITE_P(Bodies, AccountDecodeTest, ::testing::ValuesIn(kAccountCases),
    [](const ::testing::TestParamInfo<AccountCase>& param) { return std::string(param.param.name); });

// The third character repeats the first and the names are not in alphabetical order, so sorting
// the list or removing duplicates would fail here.
TEST(AccountDecode, KeepsOrderAndDuplicatesOfTheLists)
{
    auto account = herald::core::decode_account(
        R"({"characters":[{"name":"Zed","world":"B","level":2},{"name":"Ann","world":"A","vocation":"Knight","level":1},{"name":"Zed","world":"B","level":2}],"parties":[]})");
    ASSERT_TRUE(account);
    // Fatal, because the lines below index up to the third element.
    ASSERT_EQ(account->characters.size(), 3u);
    EXPECT_EQ(account->characters[0].name, "Zed");
    // Compares the whole character, including a vocation that is present, which the repeated
    // entries lack.
    EXPECT_EQ(account->characters[1], (herald::core::Character {"Ann", "A", "Knight", 1}));
    EXPECT_EQ(account->characters[2].name, "Zed");
}

} // namespace
