#pragma once

// A stand-in of the Emberlane service on loopback, for tests, end-to-end runs and the demo.
//
// It serves the six calls of the service under "/api/herald/..." and a small page at GET "/dashboard/herald"
// where a person types the pairing code that the program shows and claims it. It listens on 127.0.0.1 only.
//
// Typical use in a test:
//
//     herald::devservice::DevService service;
//     ASSERT_TRUE(service.start());                       // port 0: an ephemeral port
//     herald::core::ApiClient client(service.base_url(), "0.2.1");
//     service.push_answer("/api/herald/me", {.status = 503});
//     ... call the client ...
//     auto sent = service.requests();                     // what the client sent, in arrival order
//
// Default behaviour (no steering):
// - POST /api/herald/pair/start: 200 {"deviceId","code","claimSecret","expiresAt"}, a new pairing each time
//   (codes "ABCD-0001", "ABCD-0002", ... unless set_pairing_code() fixes one).
// - POST /api/herald/pair/claim: 202 while the pairing is not claimed; 200 {"token": token()} once it is
//   (by claim_code(), the dashboard form, or automatically after set_claim_after_polls(n) pending answers);
//   400 for an unknown deviceId or a wrong claimSecret; 410 for a pairing marked expired with expire_code().
// - GET /api/herald/me: 200 with account() (set_account() replaces it).
// - POST /api/herald/events: 200 {"results":[...]} with one verdict per event, see the events section.
// - POST /api/herald/hunt-sessions, POST /api/herald/profit-entries: 200 {"status":"saved"}, or
//   {"status":"duplicate"} when the same body was saved before.
// - The four authorised calls (me, events, hunt-sessions, profit-entries) answer 401 when the request does
//   not carry "Authorization: Bearer " + token(), unless set_require_token(false).
//
// Every request is recorded before it is answered, scripted or not. All methods are thread-safe.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace herald::devservice {

// One request as the service received it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;

    // The first value of the header `name` (any case), or none.
    std::optional<std::string> header(std::string name) const;
    // The body parsed as JSON, or a discarded value when it is not JSON.
    nlohmann::json json() const;
};

// A scripted answer that replaces the built-in behaviour of a path for one or more requests.
struct ScriptedAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Waits this long before answering (stop() cuts the wait short).
    std::chrono::milliseconds delay {0};
    // Sends the status line and headers announcing `body`'s length (at least one byte), then closes the
    // connection without sending the body: a connection cut in the middle of the answer.
    bool drop = false;
    // Closes the connection without sending anything: no status line, no headers (the client sees an
    // empty reply). Takes precedence over `drop`.
    bool hang_up = false;
    // Further header lines of the answer (for example a redirect's "Location").
    std::vector<std::pair<std::string, std::string>> headers;
};

enum class Verdict {
    Accepted,
    Duplicate,
    Rejected,
};

struct EventVerdict {
    Verdict verdict = Verdict::Accepted;
    std::string reason; // for Rejected, e.g. "not_verified"
};

class DevService {
public:
    DevService();
    ~DevService(); // stops the server
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Listens on 127.0.0.1:`port` (0: an ephemeral port) and serves on a thread of its own until stop().
    // Returns false when the port cannot be bound.
    bool start(int port = 0);
    // Stops listening and waits for the server thread. Safe to call twice.
    void stop();
    int port() const;
    // "http://127.0.0.1:" + port().
    std::string base_url() const;

    // --- Scripted answers, per path (for example "/api/herald/me").
    // Queues an answer for the next request of `path`; queued answers are used first, oldest first.
    void push_answer(const std::string& path, ScriptedAnswer answer);
    // Answers every request of `path` this way once the queued answers are used up, until clear_answers().
    void set_answer(const std::string& path, ScriptedAnswer answer);
    void clear_answers();

    // --- Holding requests, for a test that must act while a call of the program is under way.
    // Requests of `path` that arrive from now on wait, after they were recorded, until release(path) or
    // stop(); then they are answered by the usual rules (scripted or built in).
    void hold(const std::string& path);
    // Lets the held requests of `path` go on; later requests of `path` are answered at once.
    void release(const std::string& path);
    // The number of requests of `path` that wait at this moment.
    int held(const std::string& path) const;

    // --- Account and token.
    void set_account(nlohmann::json account);
    nlohmann::json account() const;
    // The device token handed out by a successful claim and expected by the authorised calls.
    void set_token(std::string token);
    std::string token() const;
    void set_require_token(bool require);

    // --- Pairing.
    // Fixes the code that the next pair/start requests hand out (each still gets its own device id).
    void set_pairing_code(std::string code);
    // A pairing is claimed automatically once `polls` claim requests were answered 202 (-1: never, the
    // default; 0: the first claim request already succeeds).
    void set_claim_after_polls(int polls);
    // Claims the pending pairing whose code is `code`, as the dashboard form does. False when no pairing
    // has that code.
    bool claim_code(const std::string& code);
    // Marks the pairing of `code` as expired: its claim requests are answered 410.
    bool expire_code(const std::string& code);
    // The code of the most recent pair/start, or empty.
    std::string last_code() const;

    // --- Events.
    // The verdict for every event of the character `name` (for example Rejected "not_verified").
    void set_character_verdict(const std::string& name, EventVerdict verdict);
    // Verdicts consumed one per event, in arrival order, before any other rule.
    void push_verdicts(std::vector<EventVerdict> verdicts);
    // When true (the default), an event equal to one accepted before (same characterName, type, occurredAt
    // and name) is answered duplicate.
    void set_detect_duplicates(bool detect);
    // Every event accepted so far, as the JSON objects the client sent.
    std::vector<nlohmann::json> accepted_events() const;

    // --- Recording.
    std::vector<RecordedRequest> requests() const;
    // The requests whose path is `path`.
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    void clear_requests();

    // Forgets all steering, pairings, saved entries, accepted events and recorded requests (the account
    // and token go back to the defaults).
    void reset();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// The account served when none is set: two characters and one party.
nlohmann::json default_account();

} // namespace herald::devservice
