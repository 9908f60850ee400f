#pragma once

// The blocking client of the Emberlane service and the records it reads.
//
// Every call runs on the calling thread and returns once the answer has been read or the call has failed,
// after at most the client's time limit (20 seconds unless a test injects a shorter one). An ApiClient
// belongs to the thread that built it and is never shared; it takes no lock of the program.
//
// The device token and the pairing claim secret are never logged by anything in this module.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace herald::core {

// --- Account records: what the account call tells about the paired user's account. Lists keep the
// service's order; nothing is sorted or de-duplicated.

struct Character {
    std::string name;
    std::string world;
    std::optional<std::string> vocation;
    std::int64_t level = 0;

    bool operator==(const Character&) const = default;
};

struct Party {
    std::string id;
    std::string name;
    std::int64_t memberCount = 0;

    bool operator==(const Party&) const = default;
};

struct Account {
    std::vector<Character> characters;
    std::vector<Party> parties;

    bool operator==(const Account&) const = default;
};

// Decodes the account call's answer body: objects (any key order, undeclared keys skipped, a declared key
// twice refused) or arrays of exactly the record's field count, strict JSON types, nothing after the value.
// Any failure anywhere gives none: there is no partial account.
std::optional<Account> decode_account(std::string_view body);

// --- Pairing records.

// The answer of pairing start. `claimSecret` is a secret of this pairing: never log or show it.
struct PairingStart {
    std::string deviceId;
    std::string code;
    std::string claimSecret;
    std::string expiresAt; // as the service sent it; never parsed

    bool operator==(const PairingStart&) const = default;
};

// Decodes the pairing start answer under the same rules as decode_account.
std::optional<PairingStart> decode_pairing_start(std::string_view body);
// The device token of a successful claim answer ({"token": ...} or ["..."]); never log it.
std::optional<std::string> decode_claim_token(std::string_view body);
// The status text of a save answer ({"status": ...} or ["..."]); "duplicate" marks a duplicate.
std::optional<std::string> decode_save_status(std::string_view body);

// The result of the claim call. `token` is set only for Paired; it is the device token and is never logged.
struct ClaimOutcome {
    enum class Kind {
        Pending,
        Paired,
        Expired,
        Invalid,
    };
    Kind kind = Kind::Pending;
    std::string token;
};

// --- Failures.

// The failure of a call to the service.
class ApiError {
public:
    enum class Kind {
        Unauthorized, // 401, except in the claim call
        Status,       // another status outside 200 to 299 that the call does not treat otherwise
        Http,         // request not built or sent, time limit, answer body unreadable or not decodable
    };

    static ApiError unauthorized() { return ApiError(Kind::Unauthorized, 0, {}); }
    static ApiError status(std::uint16_t code) { return ApiError(Kind::Status, code, {}); }
    static ApiError http(std::string detail) { return ApiError(Kind::Http, 0, std::move(detail)); }

    Kind kind() const { return m_kind; }
    // The status code of a Status failure, 0 otherwise.
    std::uint16_t status_code() const { return m_status; }
    // "the device was disconnected", "the server answered 503", or the HTTP layer's own text.
    std::string message() const;

private:
    ApiError(Kind kind, std::uint16_t status, std::string detail)
        : m_kind(kind)
        , m_status(status)
        , m_detail(std::move(detail))
    {
    }

    Kind m_kind;
    std::uint16_t m_status;
    std::string m_detail;
};

template <class T>
using ApiResult = tl::expected<T, ApiError>;

// --- The process-wide libcurl set-up. Construct one in main() before any thread starts, and one per test
// program (a global or in main). It is not reference-counted: make exactly one.
class CurlGlobal {
public:
    CurlGlobal();
    ~CurlGlobal();
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

// The answer of one raw request: the status and, only for a status from 200 to 299, the whole body.
struct HttpAnswer {
    std::uint16_t status = 0;
    std::string body;
};

inline constexpr std::chrono::milliseconds kApiTimeout {20'000};

// The blocking client of the service. Cheap to build: build one per use (with a copy of the token).
class ApiClient {
public:
    // Removes every trailing "/" of `base_url`. `version` is the application version text: the user agent is
    // "EmberlaneHerald/" + version, and "x-herald-version" carries it when it is a valid header value. A
    // version that is not a valid header value makes every call of this client fail with ApiError::Http
    // ("http client") instead of ending the thread.
    ApiClient(std::string_view base_url, std::string version);

    const std::string& base_url() const { return m_base_url; }
    const std::string& version() const { return m_version; }
    // When set, every request carries "Authorization: Bearer <token>".
    const std::optional<std::string>& token() const { return m_token; }
    void set_token(std::optional<std::string> token) { m_token = std::move(token); }
    // The total limit per request (connect, send, wait, read); tests inject a shorter one.
    void set_timeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

    // POST /api/herald/pair/start, no body, no token.
    ApiResult<PairingStart> pair_start() const;
    // POST /api/herald/pair/claim with {"claimSecret","deviceId"} of `start`.
    ApiResult<ClaimOutcome> pair_claim(const PairingStart& start) const;
    // GET /api/herald/me.
    ApiResult<Account> fetch_account() const;
    // POST /api/herald/hunt-sessions; gives true when the service reported a duplicate.
    ApiResult<bool> post_hunt_session(std::string_view party_id, std::string_view report,
        const std::optional<std::string>& hunt_name) const;
    // POST /api/herald/profit-entries; gives true when the service reported a duplicate.
    ApiResult<bool> post_profit_entry(std::string_view character_name, std::string_view report,
        const std::optional<std::string>& hunt_name, std::uint32_t prey_wildcards, std::uint32_t boost_coins) const;

    // The events upload's request, for flush_queue: POST base_url + "/api/herald/events" with `json_body` as
    // the compact JSON body (content type "application/json"), under the same rules as every other call
    // (bearer token, user agent, version header, time limit, one request, no retry). The answer's status is
    // handed back as it is, 401 and 400 included, so flush_queue classifies it itself; the body is read only
    // for a status from 200 to 299. Only a transport failure (nothing sent, no answer, time limit, a 2xx body
    // that does not arrive whole) is an ApiError, always of kind Http.
    ApiResult<HttpAnswer> post_events(const std::string& json_body) const;

    // The general form behind every call: `method` "GET" or "POST", `path` appended to base_url as it is,
    // `json_body` sent when given. The body of the answer is read only when `read_body(status)` says so.
    ApiResult<HttpAnswer> send(std::string_view method, std::string_view path, const std::string* json_body,
        bool (*read_body)(std::uint16_t status)) const;

private:
    std::string m_base_url;
    std::string m_version;
    std::optional<std::string> m_token;
    std::chrono::milliseconds m_timeout = kApiTimeout;
    bool m_valid = true;
};

} // namespace herald::core
