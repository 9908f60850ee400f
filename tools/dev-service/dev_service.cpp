/*
 * Plays the Herald service from memory on a loopback HTTP server, while its owner scripts and
 * inspects it. A request is recorded, waits if its path is held, takes a scripted answer if there
 * is one, and otherwise passes the token check and reaches the built-in pairing, event, save or
 * page code. Handlers run on httplib's threads and the setters and getters on the caller's, so
 * they meet in one `State` under one mutex. `start` has to succeed before `base_url` is of use,
 * and `stop` wakes waiting handlers before it joins the server thread.
 */
#include "dev_service.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace herald::devservice {

namespace {

// The token that a claimed pairing receives and authorised calls must carry until `set_token`
// replaces it; `reset_locked` brings it back.
constexpr const char* kDefaultToken = "dev-device-token-7f3a9c2e51b84d06";

// One pairing attempt. It starts pending, becomes claimed through its code or after enough polls,
// and may be expired at any point; `pair_claim` looks at `expired` first, so expiry wins over a
// claim.
struct Pairing {
    std::string device_id;
    std::string code;
    std::string claim_secret;
    std::string expires_at;
    // Counts the "pending" answers given so far, which `claim_after_polls` is compared with.
    int polls = 0;
    bool claimed = false;
    bool expired = false;
};

std::string lower(std::string text)
{
    // The lambda takes unsigned char because `tolower` is undefined for negative values, which
    // plain char may hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Brings a typed code and a stored one to the same form: white space goes, letters become
// capitals, the hyphen stays. " abcd-0001 " becomes "ABCD-0001".
std::string normalise_code(std::string code)
{
    std::string out;
    for (unsigned char c : code) {
        if (!std::isspace(c))
            out.push_back(static_cast<char>(std::toupper(c)));
    }
    return out;
}

std::string random_hex(std::size_t bytes)
{
    // One generator per thread, seeded on first use, so handler threads do not share its state.
    static thread_local std::mt19937_64 generator {std::random_device {}()};
    std::string out;
    // Each byte takes the low eight bits of one draw and two digits, zero-padded, so 10 gives "0a"
    // and 16 bytes give 32 characters.
    for (std::size_t i = 0; i < bytes; ++i)
        out += fmt::format("{:02x}", static_cast<unsigned>(generator() & 0xff));
    return out;
}

std::string rfc3339_in(std::chrono::seconds from_now)
{
    std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + from_now);
    std::tm utc {};
    // `gmtime_r` fills the local struct, where `gmtime` would use a buffer shared by the threads.
    // The text has 20 characters and a terminator, which fit the array.
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Needed for text from the form or the account that goes into the page. Bytes of multi-byte UTF-8
// characters fall to the default case and pass unchanged.
std::string html_escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// httplib hands a handler no socket, so the connection of `req` is found among the process's descriptors
// by its two ports and shut down; httplib's later write to it then fails quietly.
void hang_up(const httplib::Request& req)
{
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local {};
        sockaddr_in peer {};
        socklen_t local_length = sizeof local;
        socklen_t peer_length = sizeof peer;
        // Skips descriptors that are closed, are no sockets or are not IPv4, and also the
        // listening socket, which has no peer.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 || local.sin_family != AF_INET
            || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
            continue;
        // Both ports must match in this direction. A client in the same process has a socket with
        // the two swapped, so only the server's end is taken. The socket is shut down but not
        // closed, as httplib still owns the descriptor.
        if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

nlohmann::json verdict_json(const EventVerdict& verdict)
{
    // Only a rejection carries a reason, so `Rejected` leaves the switch for the return below it.
    switch (verdict.verdict) {
    case Verdict::Accepted:
        return {{"status", "accepted"}};
    case Verdict::Duplicate:
        return {{"status", "duplicate"}};
    case Verdict::Rejected:
        break;
    }
    return {{"status", "rejected"}, {"reason", verdict.reason}};
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string name) const
{
    // `handle` stores names in lower case, so lowering the wanted name makes the lookup ignore
    // case.
    auto found = headers.find(lower(std::move(name)));
    if (found == headers.end())
        return std::nullopt;
    return found->second;
}

// A body that is no JSON gives a discarded value instead of an exception.
nlohmann::json RecordedRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

nlohmann::json default_account()
{
    // nlohmann-json reads a braced list as an object when every element is a pair starting with a
    // string, and as an array otherwise, so the nesting of braces matters here. The null vocation
    // gives clients a character without one.
    return {
        {"characters",
            {
                {{"name", "Aldric Stormvale"}, {"world", "Solmera"}, {"vocation", "Knight"}, {"level", 142}},
                {{"name", "Mira Thornbloom"}, {"world", "Solmera"}, {"vocation", nullptr}, {"level", 87}},
            }},
        {"parties", {{{"id", "party-1"}, {"name", "Ember Wardens"}, {"memberCount", 4}}}},
    };
}

// Everything the handlers and the public methods share. `handle` takes the mutex and calls the
// other handlers with it held, so they must not lock it again; `claim_locked` and `reset_locked`
// likewise expect the caller to hold it.
struct DevService::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Guards every member below.
    mutable std::mutex mutex;
    // Shared by requests waiting on different held paths and by delayed answers, so it has to be
    // notified with `notify_all`: waking a single waiter could pick one whose condition is still
    // false.
    std::condition_variable stopping;
    bool stop_requested = false;
    // Answers used up one per request, ahead of `sticky`, whose answer is repeated. With A and B
    // queued and S sticky, a path answers A, B, S, S.
    std::map<std::string, std::deque<ScriptedAnswer>> queued;
    std::map<std::string, ScriptedAnswer> sticky;
    std::set<std::string> held_paths;
    std::map<std::string, int> waiting; // per path, the requests that wait for release()
    nlohmann::json account = default_account();
    std::string token = kDefaultToken;
    bool require_token = true;
    // Empty means that `pair_start` makes up a code from the pairing count.
    std::string fixed_code;
    // Negative means that polling never claims a pairing, which leaves it to `claim_code` or the
    // page.
    int claim_after_polls = -1;
    int pairings_started = 0;
    std::vector<Pairing> pairings;
    std::map<std::string, EventVerdict> character_verdicts;
    // Used up one per event, not per request: after three verdicts are pushed, a request with two
    // events leaves the third for the next request.
    std::deque<EventVerdict> scripted_verdicts;
    bool detect_duplicates = true;
    std::vector<nlohmann::json> accepted;
    // The serialised form of each event in `accepted`, which makes a repeated one recognisable.
    std::set<std::string> accepted_keys;
    std::set<std::string> saved_entries;
    std::vector<RecordedRequest> requests;

    // Leaves the server, its port and `stop_requested` alone, so it works while running. `waiting`
    // is not cleared either, because each waiting handler lowers its own count when it wakes.
    // Those handlers need the mutex to go on, so they see the state fully reset.
    void reset_locked()
    {
        queued.clear();
        sticky.clear();
        held_paths.clear();
        stopping.notify_all();
        account = default_account();
        token = kDefaultToken;
        require_token = true;
        fixed_code.clear();
        claim_after_polls = -1;
        pairings_started = 0;
        pairings.clear();
        character_verdicts.clear();
        scripted_verdicts.clear();
        detect_duplicates = true;
        accepted.clear();
        accepted_keys.clear();
        saved_entries.clear();
        requests.clear();
    }

    void handle(const httplib::Request& req, httplib::Response& res);
    void answer_scripted(std::unique_lock<std::mutex>& lock, const ScriptedAnswer& answer, const httplib::Request& req,
        httplib::Response& res);
    void pair_start(httplib::Response& res);
    void pair_claim(const httplib::Request& req, httplib::Response& res);
    void events(const httplib::Request& req, httplib::Response& res);
    void save(const httplib::Request& req, httplib::Response& res, const char* owner_key);
    void dashboard(const httplib::Request& req, httplib::Response& res);
    bool claim_locked(const std::string& code);
};

void DevService::State::handle(const httplib::Request& req, httplib::Response& res)
{
    std::unique_lock lock(mutex);
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    recorded.body = req.body;
    for (const auto& [name, value] : req.headers)
        recorded.headers.emplace(lower(name), value);
    // Recorded before any wait or refusal, so a held request and one answered 401 or 404 both show
    // up in `requests`.
    requests.push_back(recorded);

    if (held_paths.count(req.path)) {
        ++waiting[req.path];
        // The wait gives up the mutex, so other requests and the owner's calls go on meanwhile. A
        // stop ends it as well, or the server thread could not be joined.
        stopping.wait(lock, [&] { return stop_requested || !held_paths.count(req.path); });
        --waiting[req.path];
    }

    std::optional<ScriptedAnswer> scripted;
    // Looked up after the wait, so an answer set while the request was held still applies. It is
    // copied, because a delay gives up the mutex again and the maps may change then.
    if (auto q = queued.find(req.path); q != queued.end() && !q->second.empty()) {
        scripted = q->second.front();
        q->second.pop_front();
    } else if (auto s = sticky.find(req.path); s != sticky.end()) {
        scripted = s->second;
    }
    // Comes before the token check, so a scripted answer is given whatever the request's
    // authorisation.
    if (scripted) {
        answer_scripted(lock, *scripted, req, res);
        return;
    }

    const std::string& path = req.path;
    // Pairing and the page are left out, since a client has no token until its pairing is claimed.
    // A missing header yields nullopt, which differs from any string and so gets 401.
    bool authorised_call = path == "/api/herald/me" || path == "/api/herald/events"
        || path == "/api/herald/hunt-sessions" || path == "/api/herald/profit-entries";
    if (authorised_call && require_token && recorded.header("authorization") != "Bearer " + token) {
        res.status = 401;
        res.set_content(R"({"error":"unauthorized"})", "application/json");
        return;
    }
    if (req.method == "POST" && path == "/api/herald/pair/start")
        pair_start(res);
    else if (req.method == "POST" && path == "/api/herald/pair/claim")
        pair_claim(req, res);
    else if (req.method == "GET" && path == "/api/herald/me")
        res.set_content(account.dump(), "application/json");
    else if (req.method == "POST" && path == "/api/herald/events")
        events(req, res);
    else if (req.method == "POST" && path == "/api/herald/hunt-sessions")
        save(req, res, "partyId");
    else if (req.method == "POST" && path == "/api/herald/profit-entries")
        save(req, res, "characterName");
    else if (path == "/dashboard/herald")
        dashboard(req, res);
    else {
        res.status = 404;
        res.set_content(R"({"error":"not_found"})", "application/json");
    }
}

void DevService::State::answer_scripted(std::unique_lock<std::mutex>& lock, const ScriptedAnswer& answer,
    const httplib::Request& req, httplib::Response& res)
{
    // The predicate looks only at `stop_requested`, so a `release` or `reset` that notifies does
    // not cut the delay short, while `stop` does.
    if (answer.delay.count() > 0)
        stopping.wait_for(lock, answer.delay, [this] { return stop_requested; });
    if (answer.hang_up) {
        hang_up(req);
        return;
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers)
        res.set_header(name, value);
    // The length is at least 1 even for an empty body, so that some announced byte is left
    // undelivered.
    if (answer.drop) {
        // Announce a body and then fail to provide it: httplib closes the connection mid-answer.
        std::size_t length = std::max<std::size_t>(answer.body.size(), 1);
        res.set_content_provider(length, answer.content_type,
            [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    res.set_content(answer.body, answer.content_type);
}

void DevService::State::pair_start(httplib::Response& res)
{
    Pairing pairing;
    // Counted before use, so the third pairing since a reset is "device-0003" with the code
    // "ABCD-0003". Identifiers stay distinct even when `fixed_code` gives every pairing the same
    // code.
    ++pairings_started;
    pairing.device_id = fmt::format("device-{:04}", pairings_started);
    pairing.code = fixed_code.empty() ? fmt::format("ABCD-{:04}", pairings_started) : fixed_code;
    pairing.claim_secret = random_hex(16);
    pairing.expires_at = rfc3339_in(std::chrono::minutes(10));
    // Built before the pairing is moved into the list, which would leave its strings unspecified.
    nlohmann::json body {{"deviceId", pairing.device_id}, {"code", pairing.code},
        {"claimSecret", pairing.claim_secret}, {"expiresAt", pairing.expires_at}};
    pairings.push_back(std::move(pairing));
    res.set_content(body.dump(), "application/json");
}

void DevService::State::pair_claim(const httplib::Request& req, httplib::Response& res)
{
    // Unparsable text gives a discarded value, which is no object, so it ends in the 400 below.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    Pairing* pairing = nullptr;
    if (body.is_object() && body.contains("deviceId") && body["deviceId"].is_string()) {
        for (auto& p : pairings) {
            if (p.device_id == body["deviceId"].get<std::string>())
                pairing = &p;
        }
    }
    // An unknown device and a wrong secret get the same answer. A found pairing implies that
    // `body` is an object, and `contains` keeps `[]` from inserting a null for a missing key.
    if (!pairing || !body.contains("claimSecret") || body["claimSecret"] != pairing->claim_secret) {
        res.status = 400;
        res.set_content(R"({"error":"invalid"})", "application/json");
        return;
    }
    if (pairing->expired) {
        res.status = 410;
        res.set_content(R"({"error":"expired"})", "application/json");
        return;
    }
    // Tested before this poll is counted: with 2, the first two polls answer 202 and the third
    // gets the token; with 0 the first one does.
    if (!pairing->claimed && claim_after_polls >= 0 && pairing->polls >= claim_after_polls)
        pairing->claimed = true;
    if (!pairing->claimed) {
        ++pairing->polls;
        res.status = 202;
        res.set_content(R"({"status":"pending"})", "application/json");
        return;
    }
    res.set_content(nlohmann::json {{"token", token}}.dump(), "application/json");
}

void DevService::State::events(const httplib::Request& req, httplib::Response& res)
{
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("events") || !body["events"].is_array()) {
        res.status = 400;
        res.set_content(R"({"error":"invalid"})", "application/json");
        return;
    }
    nlohmann::json results = nlohmann::json::array();
    // Gives one result per event in the same order, even for an element that is no object.
    for (const auto& event : body["events"]) {
        EventVerdict verdict;
        // An event without a text name counts as "", so a verdict set for the empty name applies
        // to it.
        std::string name = event.is_object() && event.contains("characterName") && event["characterName"].is_string()
            ? event["characterName"].get<std::string>()
            : std::string();
        // nlohmann-json keeps object keys sorted, so two events that differ only in member order
        // give the same key.
        std::string key = event.dump();
        // A scripted verdict goes before one set for the character, and both before duplicate
        // detection. If none applies, the verdict keeps the defaults of `EventVerdict`.
        if (!scripted_verdicts.empty()) {
            verdict = scripted_verdicts.front();
            scripted_verdicts.pop_front();
        } else if (auto found = character_verdicts.find(name); found != character_verdicts.end()) {
            verdict = found->second;
        } else if (detect_duplicates && accepted_keys.count(key)) {
            verdict.verdict = Verdict::Duplicate;
        }
        // Keys are stored even with detection off, so switching it on later recognises earlier
        // events. An event accepted twice is listed once, and a rejected one is not remembered, so
        // sending it again has it judged afresh.
        if (verdict.verdict == Verdict::Accepted && accepted_keys.insert(key).second)
            accepted.push_back(event);
        results.push_back(verdict_json(verdict));
    }
    res.set_content(nlohmann::json {{"results", results}}.dump(), "application/json");
}

void DevService::State::save(const httplib::Request& req, httplib::Response& res, const char* owner_key)
{
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains(owner_key) || !body[owner_key].is_string()
        || !body.contains("rawSessionData") || !body["rawSessionData"].is_string()) {
        res.status = 400;
        res.set_content(R"({"error":"invalid"})", "application/json");
        return;
    }
    // The path is part of the key, so the same owner and session text sent to both save paths is
    // saved twice, once for each.
    std::string key = req.path + '\n' + body[owner_key].get<std::string>() + '\n'
        + body["rawSessionData"].get<std::string>();
    bool duplicate = !saved_entries.insert(key).second;
    res.set_content(nlohmann::json {{"status", duplicate ? "duplicate" : "saved"}}.dump(), "application/json");
}

bool DevService::State::claim_locked(const std::string& code)
{
    std::string wanted = normalise_code(code);
    // Searches from the newest, because pairings can share a fixed code: after the old one has
    // expired, the same code claims its successor. Claiming a claimed pairing again also succeeds.
    for (auto it = pairings.rbegin(); it != pairings.rend(); ++it) {
        if (normalise_code(it->code) == wanted && !it->expired) {
            it->claimed = true;
            return true;
        }
    }
    return false;
}

void DevService::State::dashboard(const httplib::Request& req, httplib::Response& res)
{
    std::string message;
    if (req.method == "POST") {
        // The style shows capitals only on screen and the browser sends what was typed, so the
        // code is normalised for the match and for the message.
        std::string code = req.get_param_value("code");
        message = claim_locked(code) ? fmt::format("<p class=\"ok\">Dispositivo conectado com o código {}.</p>",
                      html_escape(normalise_code(code)))
                                     : fmt::format("<p class=\"error\">Código desconhecido: {}.</p>",
                                         html_escape(normalise_code(code)));
    }
    std::string characters;
    // `set_account` takes any JSON, so the shape is tested at each level and entries without a
    // text name are left out.
    if (account.contains("characters") && account["characters"].is_array()) {
        for (const auto& c : account["characters"]) {
            if (c.is_object() && c.contains("name") && c["name"].is_string())
                characters += "<li>" + html_escape(c["name"].get<std::string>()) + "</li>";
        }
    }
    // fmt takes the format string, so the braces of the style sheet are doubled and the two single
    // pairs receive the message and the list.
    res.set_content(fmt::format(R"(<!doctype html>
<html lang="pt-BR">
<head><meta charset="utf-8"><title>Emberlane — Herald</title>
<style>body{{font-family:sans-serif;max-width:32rem;margin:3rem auto}}.ok{{color:#176b2c}}.error{{color:#a11}}
input{{font-size:1.4rem;letter-spacing:.1rem;text-transform:uppercase}}</style></head>
<body>
<h1>Conectar o Emberlane Herald</h1>
{}
<form method="post" action="/dashboard/herald">
<label for="code">Código mostrado pelo Herald</label><br>
<input id="code" name="code" autocomplete="off" autofocus required>
<button type="submit">Conectar</button>
</form>
<h2>Personagens verificados</h2>
<ul>{}</ul>
</body></html>
)",
                        message, characters),
        "text/html; charset=utf-8");
}

DevService::DevService()
    : m_state(std::make_unique<State>())
{
    // Captures the `State`, not `this`; it lives on the heap at a fixed address and owns the
    // server that keeps the handler.
    auto handler = [state = m_state.get()](const httplib::Request& req, httplib::Response& res) {
        state->handle(req, res);
    };
    // The patterns match every path, so routing is left to `handle` and requests to unknown paths
    // are recorded too.
    m_state->server.Get(".*", handler);
    m_state->server.Post(".*", handler);
    m_state->server.Put(".*", handler);
    m_state->server.Delete(".*", handler);
}

DevService::~DevService() { stop(); }

bool DevService::start(int port)
{
    // A second call on a running server changes nothing, not even the port, whatever port it asks
    // for.
    if (m_state->thread.joinable())
        return true;
    {
        std::lock_guard lock(m_state->mutex);
        // Cleared for a start after a `stop`; left set, it would make holds and delays end at
        // once.
        m_state->stop_requested = false;
    }
    // Port 0 lets the system choose a free one. Binding is done here rather than on the thread, so
    // that a failure can be returned and `port` is known as soon as this returns.
    if (port == 0) {
        m_state->port = m_state->server.bind_to_any_port("127.0.0.1");
    } else {
        m_state->port = m_state->server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (m_state->port <= 0)
        return false;
    m_state->thread = std::thread([state = m_state.get()] { state->server.listen_after_bind(); });
    // httplib's stop() does nothing until the loop runs, so a stop() right after start() would hang.
    while (!m_state->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void DevService::stop()
{
    {
        std::lock_guard lock(m_state->mutex);
        // Set and notified before the server stops, since a handler still waiting would keep the
        // server thread from ending. The lock is dropped before the join, because woken handlers
        // need it to finish.
        m_state->stop_requested = true;
    }
    m_state->stopping.notify_all();
    m_state->server.stop();
    // Not joinable when the server never started or was stopped before, as when the destructor
    // follows an explicit `stop`.
    if (m_state->thread.joinable())
        m_state->thread.join();
}

int DevService::port() const { return m_state->port; }

std::string DevService::base_url() const { return fmt::format("http://127.0.0.1:{}", m_state->port); }

void DevService::push_answer(const std::string& path, ScriptedAnswer answer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->queued[path].push_back(std::move(answer));
}

void DevService::set_answer(const std::string& path, ScriptedAnswer answer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->sticky[path] = std::move(answer);
}

// Holds and event verdicts stay in force; only whole scripted answers are dropped.
void DevService::clear_answers()
{
    std::lock_guard lock(m_state->mutex);
    m_state->queued.clear();
    m_state->sticky.clear();
}

void DevService::hold(const std::string& path)
{
    std::lock_guard lock(m_state->mutex);
    m_state->held_paths.insert(path);
}

void DevService::release(const std::string& path)
{
    {
        std::lock_guard lock(m_state->mutex);
        // Erased under the mutex and then notified, so a handler cannot test the path and fall
        // asleep between the two.
        m_state->held_paths.erase(path);
    }
    m_state->stopping.notify_all();
}

int DevService::held(const std::string& path) const
{
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->waiting.find(path);
    // A handler lowers the count only once it has the mutex again, so right after `release` this
    // may still be above 0.
    return found == m_state->waiting.end() ? 0 : found->second;
}

void DevService::set_account(nlohmann::json account)
{
    std::lock_guard lock(m_state->mutex);
    m_state->account = std::move(account);
}

nlohmann::json DevService::account() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->account;
}

void DevService::set_token(std::string token)
{
    std::lock_guard lock(m_state->mutex);
    // Tokens handed out earlier get 401 from now on, which lets a client meet a revoked token.
    m_state->token = std::move(token);
}

std::string DevService::token() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->token;
}

void DevService::set_require_token(bool require)
{
    std::lock_guard lock(m_state->mutex);
    m_state->require_token = require;
}

void DevService::set_pairing_code(std::string code)
{
    std::lock_guard lock(m_state->mutex);
    // Applies to pairings started from now on; an empty code returns to numbered ones.
    m_state->fixed_code = std::move(code);
}

void DevService::set_claim_after_polls(int polls)
{
    std::lock_guard lock(m_state->mutex);
    // Read at every poll, so it also affects pairings that are already pending.
    m_state->claim_after_polls = polls;
}

bool DevService::claim_code(const std::string& code)
{
    std::lock_guard lock(m_state->mutex);
    return m_state->claim_locked(code);
}

bool DevService::expire_code(const std::string& code)
{
    std::lock_guard lock(m_state->mutex);
    bool found = false;
    // Expires every pairing with this code, unlike `claim_locked`, which takes only the newest
    // that has not expired.
    for (auto& p : m_state->pairings) {
        if (normalise_code(p.code) == normalise_code(code)) {
            p.expired = true;
            found = true;
        }
    }
    return found;
}

std::string DevService::last_code() const
{
    std::lock_guard lock(m_state->mutex);
    // The newest pairing's code even if it is claimed or expired, and empty when there is none.
    return m_state->pairings.empty() ? std::string() : m_state->pairings.back().code;
}

void DevService::set_character_verdict(const std::string& name, EventVerdict verdict)
{
    std::lock_guard lock(m_state->mutex);
    m_state->character_verdicts[name] = std::move(verdict);
}

void DevService::push_verdicts(std::vector<EventVerdict> verdicts)
{
    std::lock_guard lock(m_state->mutex);
    for (auto& v : verdicts)
        m_state->scripted_verdicts.push_back(std::move(v));
}

void DevService::set_detect_duplicates(bool detect)
{
    std::lock_guard lock(m_state->mutex);
    m_state->detect_duplicates = detect;
}

std::vector<nlohmann::json> DevService::accepted_events() const
{
    std::lock_guard lock(m_state->mutex);
    // A copy made under the lock, which the caller can examine while handlers add further events.
    return m_state->accepted;
}

std::vector<RecordedRequest> DevService::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

std::vector<RecordedRequest> DevService::requests_to(const std::string& path) const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<RecordedRequest> out;
    // Compares the whole path, and keeps the order in which the requests were recorded.
    std::copy_if(m_state->requests.begin(), m_state->requests.end(), std::back_inserter(out),
        [&](const RecordedRequest& r) { return r.path == path; });
    return out;
}

void DevService::clear_requests()
{
    std::lock_guard lock(m_state->mutex);
    m_state->requests.clear();
}

void DevService::reset()
{
    std::lock_guard lock(m_state->mutex);
    m_state->reset_locked();
}

} // namespace herald::devservice
