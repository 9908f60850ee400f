/*
 * Sends the program's requests to the service with libcurl and turns each answer into a decoded
 * value or an ApiError. A call builds its JSON text and hands it to send, which runs one blocking
 * transfer on a curl handle of its own. Two callbacks share a Transfer with send and use the
 * caller's status predicate to decide whether the body is worth receiving. The answer is then
 * classified by status first, and only a wanted success body reaches the strict JSON tree and the
 * record decoders. A CurlGlobal should exist before the first call and outlive the last one.
 */
#include "herald/core/api.hpp"

#include "herald/core/strict_json.hpp"
#include "herald/core/text.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <limits>
#include <memory>

namespace herald::core {

namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// Frees the whole chain from its first node, so the owner must hold the head of the list and no
// node may be freed separately.
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// A header value may hold any byte but the control characters other than horizontal tab, and DEL.
bool is_valid_header_value(std::string_view value)
{
    for (char c : value) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, compare
        // below 0x20 and make UTF-8 text count as invalid.
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
            return false;
    }
    return true;
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Adds one header line, which curl copies. On failure the list keeps its earlier lines and stays
// owned by `list`.
bool append_header(CurlSlist& list, const std::string& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown)
        return false;
    // For a non-empty list curl returns the same head it was given. Ownership has to be given up
    // first, since reset would otherwise free the very list it is about to hold.
    list.release();
    list.reset(grown);
    return true;
}

// The state of one call, living on the stack of send while curl runs and reached by both callbacks
// through their user pointer. `skipped` tells send that a callback ended the transfer
// deliberately, so that the resulting curl error is not taken for a real one.
struct Transfer {
    CURL* handle = nullptr;
    bool (*read_body)(std::uint16_t) = nullptr;
    std::string body;
    bool skipped = false;
};

// Reads the body only when the caller wants it for this status; otherwise the transfer is cut short on
// purpose, so that a broken body of an answer that is classified by its status alone cannot turn it into
// a transport failure.
extern "C" size_t collect_body(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    long code = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &code);
    if (!transfer->read_body(static_cast<std::uint16_t>(code))) {
        transfer->skipped = true;
        // Returning fewer bytes than were offered makes curl stop with CURLE_WRITE_ERROR, which
        // send accepts only together with `skipped`.
        return 0;
    }
    // curl may deliver a body in several pieces, so each is appended; the bytes carry no
    // terminating zero and need the explicit length.
    transfer->body.append(data, size * count);
    return size * count;
}

// Ends the transfer as soon as the headers of an answer whose body is not wanted are complete, so that a
// body that never arrives cannot count against it.
extern "C" size_t inspect_header(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // curl passes one header line per call, and an empty line marks the end of a header block. The
    // status is settled only then.
    if (line != "\r\n" && line != "\n")
        return size * count;
    long code = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &code);
    // An interim answer such as 100 ends with an empty line too. The lower bound lets it pass, so
    // that the transfer goes on to the final status.
    if (code >= 200 && !transfer->read_body(static_cast<std::uint16_t>(code))) {
        transfer->skipped = true;
        return 0;
    }
    return size * count;
}

// Gives JSON on one line, with keys in ascending order because nlohmann::json sorts them. Invalid
// UTF-8 in a report or a name is replaced by U+FFFD; the default handler would throw instead.
std::string compact(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// --- Record decoding over the strict tree.

using json::Value;

std::optional<Value> parse_tree(std::string_view text) { return json::parse(text); }

// Decodes a record given as an object (any key order, undeclared keys skipped, a declared key twice or a
// missing required key refused) or as an array of exactly `names.size()` elements in declaration order.
template <std::size_t N>
bool decode_record(const Value& value, const std::array<std::string_view, N>& names,
    const std::array<bool, N>& required, const std::function<bool(std::size_t, const Value&)>& set)
{
    // The array form has no way to leave a field out: a character without a vocation still needs
    // four elements, with null in the third place.
    if (value.type == Value::Type::Array) {
        if (value.array.size() != N)
            return false;
        for (std::size_t i = 0; i < N; ++i) {
            if (!set(i, value.array[i]))
                return false;
        }
        return true;
    }
    if (value.type != Value::Type::Object)
        return false;
    std::array<bool, N> seen {};
    for (const auto& [key, member] : value.object) {
        // N is no valid index and stands for an undeclared key, whose value is skipped whatever
        // its type.
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
            if (names[i] == key) {
                index = i;
                break;
            }
        }
        if (index == N)
            continue;
        // Checked before `set` runs, so a repeated key fails the record instead of overwriting the
        // first value.
        if (seen[index])
            return false;
        seen[index] = true;
        if (!set(index, member))
            return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (required[i] && !seen[i])
            return false;
    }
    return true;
}

bool take_string(const Value& value, std::string& out)
{
    if (value.type != Value::Type::String)
        return false;
    out = value.string;
    return true;
}

// Null and a missing key both end as no value: null clears `out` here, while a missing key never
// reaches this function and leaves the default.
bool take_optional_string(const Value& value, std::optional<std::string>& out)
{
    if (value.type == Value::Type::Null) {
        out.reset();
        return true;
    }
    if (value.type != Value::Type::String)
        return false;
    out = value.string;
    return true;
}

// Accepts 12 but refuses 12.0, 1e3 and 9223372036854775808, which the tree keeps as Float or
// Unsigned. Negative numbers pass, as no range is checked.
bool take_int64(const Value& value, std::int64_t& out)
{
    if (value.type != Value::Type::Integer)
        return false;
    out = value.integer;
    return true;
}

// The case numbers follow the order of kNames, so a change to one needs the same change in the
// other. Only the vocation may be missing.
bool decode_character(const Value& value, Character& out)
{
    static constexpr std::array<std::string_view, 4> kNames {"name", "world", "vocation", "level"};
    static constexpr std::array<bool, 4> kRequired {true, true, false, true};
    return decode_record<4>(value, kNames, kRequired, [&](std::size_t i, const Value& v) {
        switch (i) {
        case 0:
            return take_string(v, out.name);
        case 1:
            return take_string(v, out.world);
        case 2:
            return take_optional_string(v, out.vocation);
        default:
            return take_int64(v, out.level);
        }
    });
}

bool decode_party(const Value& value, Party& out)
{
    static constexpr std::array<std::string_view, 3> kNames {"id", "name", "memberCount"};
    static constexpr std::array<bool, 3> kRequired {true, true, true};
    return decode_record<3>(value, kNames, kRequired, [&](std::size_t i, const Value& v) {
        switch (i) {
        case 0:
            return take_string(v, out.id);
        case 1:
            return take_string(v, out.name);
        default:
            return take_int64(v, out.memberCount);
        }
    });
}

// Decodes every element or fails as a whole. After a failure `out` may hold the elements before
// the bad one, so the caller must not use it.
template <class T>
bool take_list(const Value& value, std::vector<T>& out, bool (*decode)(const Value&, T&))
{
    if (value.type != Value::Type::Array)
        return false;
    out.clear();
    out.reserve(value.array.size());
    for (const auto& element : value.array) {
        // A fresh item for each element keeps an optional field that is missing here from
        // inheriting the previous element's value.
        T item;
        if (!decode(element, item))
            return false;
        out.push_back(std::move(item));
    }
    return true;
}

ApiError undecodable(std::string_view what) { return ApiError::http(fmt::format("error decoding response body: {}", what)); }

// The answer classes shared by every authorised call: a transport failure, 401, another status outside
// 200 to 299, or a success whose body the caller decodes.
ApiResult<std::string> success_body(ApiResult<HttpAnswer> answer)
{
    if (!answer)
        return tl::unexpected(answer.error());
    // Tested before the general status check, which would otherwise report 401 as a plain status
    // and hide from callers that the device is no longer authorised.
    if (answer->status == 401)
        return tl::unexpected(ApiError::unauthorized());
    // Redirects land here as well: curl does not follow them unless told to, so a 302 becomes a
    // status error.
    if (!is_success(answer->status))
        return tl::unexpected(ApiError::status(answer->status));
    return std::move(answer->body);
}

// True when the service already had the record. Any other status text gives false, so a new word
// from the service would count as a fresh save.
ApiResult<bool> classify_save(ApiResult<HttpAnswer> answer)
{
    auto body = success_body(std::move(answer));
    if (!body)
        return tl::unexpected(body.error());
    auto status = decode_save_status(*body);
    if (!status)
        return tl::unexpected(undecodable("save answer"));
    return *status == "duplicate";
}

bool read_success_body(std::uint16_t status) { return is_success(status); }
// A 202 means that the claim is still pending and is judged by its status alone, so its body is
// never waited for.
bool read_claim_body(std::uint16_t status) { return is_success(status) && status != 202; }

} // namespace

std::optional<Account> decode_account(std::string_view body)
{
    auto tree = parse_tree(body);
    if (!tree)
        return std::nullopt;
    static constexpr std::array<std::string_view, 2> kNames {"characters", "parties"};
    static constexpr std::array<bool, 2> kRequired {true, true};
    Account account;
    if (!decode_record<2>(*tree, kNames, kRequired, [&](std::size_t i, const Value& v) {
            return i == 0 ? take_list<Character>(v, account.characters, decode_character)
                          : take_list<Party>(v, account.parties, decode_party);
        }))
        return std::nullopt;
    return account;
}

std::optional<PairingStart> decode_pairing_start(std::string_view body)
{
    auto tree = parse_tree(body);
    if (!tree)
        return std::nullopt;
    static constexpr std::array<std::string_view, 4> kNames {"deviceId", "code", "claimSecret", "expiresAt"};
    static constexpr std::array<bool, 4> kRequired {true, true, true, true};
    PairingStart start;
    // Holds the targets in the order of kNames, so that the index from decode_record selects the
    // matching field directly.
    std::array<std::string*, 4> fields {&start.deviceId, &start.code, &start.claimSecret, &start.expiresAt};
    if (!decode_record<4>(*tree, kNames, kRequired, [&](std::size_t i, const Value& v) {
            return take_string(v, *fields[i]);
        }))
        return std::nullopt;
    return start;
}

namespace {

// Decodes a record of one required string field, the claim answer and the save answer.
std::optional<std::string> decode_single_string(std::string_view body, std::string_view field)
{
    auto tree = parse_tree(body);
    if (!tree)
        return std::nullopt;
    std::array<std::string_view, 1> names {field};
    static constexpr std::array<bool, 1> kRequired {true};
    std::string out;
    if (!decode_record<1>(*tree, names, kRequired, [&](std::size_t, const Value& v) { return take_string(v, out); }))
        return std::nullopt;
    return out;
}

} // namespace

std::optional<std::string> decode_claim_token(std::string_view body) { return decode_single_string(body, "token"); }

std::optional<std::string> decode_save_status(std::string_view body) { return decode_single_string(body, "status"); }

// The text for the log or the user. Only the Http kind carries a detail of its own; a status of
// 503 reads "the server answered 503".
std::string ApiError::message() const
{
    switch (m_kind) {
    case Kind::Unauthorized:
        return "the device was disconnected";
    case Kind::Status:
        return fmt::format("the server answered {}", m_status);
    case Kind::Http:
        break;
    }
    return m_detail;
}

// curl's global setup is meant to run once, before other threads use curl, and the cleanup after
// the last handle is gone.
CurlGlobal::CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
CurlGlobal::~CurlGlobal() { curl_global_cleanup(); }

ApiClient::ApiClient(std::string_view base_url, std::string version)
    : m_version(std::move(version))
{
    while (!base_url.empty() && base_url.back() == '/')
        base_url.remove_suffix(1);
    m_base_url = std::string(base_url);
    // The user agent carries the version too, so a version that is not a valid header value leaves the
    // client without a valid user agent: such a client refuses every call rather than sending a broken one.
    m_valid = is_valid_header_value(m_version);
}

// Performs one request and blocks until it ends. Any HTTP status counts as an answer, with an
// empty body where `read_body` refused it; an error means that no usable answer arrived. A null
// `read_body` keeps the bodies of 200 to 299.
ApiResult<HttpAnswer> ApiClient::send(std::string_view method, std::string_view path, const std::string* json_body,
    bool (*read_body)(std::uint16_t status)) const
{
    if (!m_valid)
        return tl::unexpected(ApiError::http("http client"));
    // A line break inside the token would end the header early and start another one. The error
    // text leaves the token out, since it is a secret.
    if (m_token && !is_valid_header_value(*m_token))
        return tl::unexpected(ApiError::http("builder error: the device token is not a valid header value"));

    // A new handle for each call means that no option, header or error text carries over from an
    // earlier request.
    CurlEasy handle(curl_easy_init());
    if (!handle)
        return tl::unexpected(ApiError::http("builder error: could not create the HTTP handle"));

    CurlSlist headers;
    bool built = append_header(headers, "x-herald-version: " + m_version);
    if (m_token)
        built = built && append_header(headers, "Authorization: Bearer " + *m_token);
    // curl would otherwise announce a form body on every POST and ask for 100-continue on large ones.
    built = built && append_header(headers, json_body ? "Content-Type: application/json" : "Content-Type:");
    // For curl, a name followed by a colon and nothing else removes that header instead of sending
    // it empty.
    built = built && append_header(headers, "Expect:");
    if (!built)
        return tl::unexpected(ApiError::http("builder error: out of memory"));

    std::string url = m_base_url;
    url.append(path);
    std::string user_agent = "EmberlaneHerald/" + m_version;
    std::string method_text(method);

    Transfer transfer;
    transfer.handle = handle.get();
    transfer.read_body = read_body ? read_body : read_success_body;
    std::array<char, CURL_ERROR_SIZE> error_text {};

    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Limits the base address to web schemes, so that one beginning with "file:" fails instead of
    // reading a local file.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Covers the whole transfer, from connecting to the last byte of the body, not just a pause
    // between bytes.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeout.count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, inspect_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    if (method_text == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        if (json_body) {
            // curl keeps only the pointer to the body, so `json_body` must stay alive and
            // unchanged until the transfer ends. The explicit size spares curl from searching for
            // a terminating zero.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, json_body->data());
        } else {
            // A POST with neither data nor size would make curl read the body from standard input;
            // this sends an empty one with length zero.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        }
    } else if (method_text != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_text.c_str());
    }

    CURLcode code = curl_easy_perform(h);
    // A 404 under read_success_body arrives here as CURLE_WRITE_ERROR with `skipped` set and goes
    // on as a normal answer. The same code without `skipped` remains a transport failure.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.skipped)) {
        // curl does not fill the buffer for every error. It starts zeroed, so an empty first byte
        // selects the general text for the code.
        std::string detail = error_text[0] ? std::string(error_text.data()) : std::string(curl_easy_strerror(code));
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
            detail.pop_back();
        return tl::unexpected(ApiError::http(fmt::format("error sending request for url ({}): {}", url, detail)));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    HttpAnswer answer;
    answer.status = static_cast<std::uint16_t>(status);
    if (!transfer.skipped)
        answer.body = std::move(transfer.body);
    return answer;
}

ApiResult<PairingStart> ApiClient::pair_start() const
{
    auto body = success_body(send("POST", "/api/herald/pair/start", nullptr, read_success_body));
    if (!body)
        return tl::unexpected(body.error());
    auto start = decode_pairing_start(*body);
    if (!start)
        return tl::unexpected(undecodable("pairing start"));
    return *start;
}

// Does not use success_body, because here 401 speaks about the claim and not about a disconnected
// device. The caller can repeat the call while the outcome is Pending.
ApiResult<ClaimOutcome> ApiClient::pair_claim(const PairingStart& start) const
{
    nlohmann::json body {{"claimSecret", start.claimSecret}, {"deviceId", start.deviceId}};
    std::string text = compact(body);
    auto answer = send("POST", "/api/herald/pair/claim", &text, read_claim_body);
    if (!answer)
        return tl::unexpected(answer.error());
    switch (answer->status) {
    // Has to come before the success check, as 202 lies within 200 to 299 and would otherwise be
    // decoded as a token answer.
    case 202:
        return ClaimOutcome {ClaimOutcome::Kind::Pending, {}};
    case 400:
    case 401:
    case 409:
        return ClaimOutcome {ClaimOutcome::Kind::Invalid, {}};
    case 410:
        return ClaimOutcome {ClaimOutcome::Kind::Expired, {}};
    default:
        break;
    }
    if (!is_success(answer->status))
        return tl::unexpected(ApiError::status(answer->status));
    auto token = decode_claim_token(answer->body);
    if (!token)
        return tl::unexpected(undecodable("claim answer"));
    return ClaimOutcome {ClaimOutcome::Kind::Paired, std::move(*token)};
}

ApiResult<Account> ApiClient::fetch_account() const
{
    auto body = success_body(send("GET", "/api/herald/me", nullptr, read_success_body));
    if (!body)
        return tl::unexpected(body.error());
    auto account = decode_account(*body);
    if (!account)
        return tl::unexpected(undecodable("account"));
    return std::move(*account);
}

ApiResult<bool> ApiClient::post_hunt_session(
    std::string_view party_id, std::string_view report, const std::optional<std::string>& hunt_name) const
{
    nlohmann::json body {{"partyId", party_id}, {"rawSessionData", report}};
    // A name of blanks alone counts as none, and the key is then left out of the body altogether.
    if (hunt_name) {
        std::string trimmed(text::trim_white_space(*hunt_name));
        if (!trimmed.empty())
            body["huntName"] = std::move(trimmed);
    }
    std::string text = compact(body);
    return classify_save(send("POST", "/api/herald/hunt-sessions", &text, read_success_body));
}

ApiResult<bool> ApiClient::post_profit_entry(std::string_view character_name, std::string_view report,
    const std::optional<std::string>& hunt_name, std::uint32_t prey_wildcards, std::uint32_t boost_coins) const
{
    // Here huntName is always present, as null when there is no name, and a given name is sent
    // untrimmed.
    nlohmann::json body {
        {"boostZorvaCoins", boost_coins},
        {"characterName", character_name},
        {"huntName", hunt_name ? nlohmann::json(*hunt_name) : nlohmann::json(nullptr)},
        {"preyWildcards", prey_wildcards},
        {"rawSessionData", report},
    };
    std::string text = compact(body);
    return classify_save(send("POST", "/api/herald/profit-entries", &text, read_success_body));
}

// Hands back the raw answer so that the caller can tell 400 and 401 from other statuses. The body
// is filled only for 200 to 299.
ApiResult<HttpAnswer> ApiClient::post_events(const std::string& json_body) const
{
    return send("POST", "/api/herald/events", &json_body, read_success_body);
}

} // namespace herald::core
