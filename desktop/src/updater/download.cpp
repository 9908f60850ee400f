/*
 * Fetches an address into memory with one blocking libcurl transfer on the calling thread.
 * http_get first passes the address through check_update_url, then lets write_body gather the
 * answer in a Sink on its own stack. The Sink's flag later tells an oversized body from a failed
 * connection.
 */
#include "updater/download.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

namespace herald::desktop::updater {

namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct Sink {
    std::string body;
    std::size_t max_bytes = 0;
    bool too_large = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // With a limit of 10 and 8 bytes held, a piece of 2 still fits and a piece of 3 is refused
    // whole. Returning 0 for it differs from n, which curl treats as a write error.
    if (sink->body.size() + n > sink->max_bytes) {
        sink->too_large = true;
        return 0; // aborts the transfer
    }
    sink->body.append(data, n);
    return n;
}

// Changes ASCII letters only, so the process locale has no say in the comparisons below.
std::string lower(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

Result<void> check_update_url(const std::string& url)
{
    CurlUrl parsed(curl_url());
    // With no flags set, curl's parser guesses no scheme: an address without one fails here.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return fail(ErrorCode::Invalid, fmt::format("not a valid address: {}", url));
    char* scheme = nullptr;
    char* host = nullptr;
    std::string scheme_text;
    std::string host_text;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        scheme_text = lower(scheme);
        // The parts are allocated by curl and must go back through curl_free, after the copy is
        // taken.
        curl_free(scheme);
    }
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        host_text = lower(host);
        curl_free(host);
    }
    if (scheme_text == "https")
        return {};
    if (scheme_text == "http" && (host_text == "127.0.0.1" || host_text == "localhost" || host_text == "[::1]"))
        return {};
    return fail(ErrorCode::Invalid, fmt::format("refusing an update address that is not https: {}", url));
}

Result<HttpAnswer> http_get(const std::string& url, std::size_t max_bytes)
{
    if (auto ok = check_update_url(url); !ok)
        return tl::unexpected(ok.error());
    CurlHandle curl(curl_easy_init());
    if (!curl)
        return fail(ErrorCode::Internal, "could not create an HTTP request");

    Sink sink;
    sink.max_bytes = max_bytes;
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Narrower than the first request: even a loopback http server can redirect only to https.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A stalled server must not hold the update thread for ever: give up on no progress for a minute.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // Under 1 byte a second for 60 seconds ends the transfer. No total limit is set, so a slow but
    // moving download may take longer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

    const CURLcode code = curl_easy_perform(h);
    // Tested before the code, since the abort also makes curl report a failure, with a less
    // helpful text.
    if (sink.too_large)
        return fail(ErrorCode::Network, fmt::format("the answer of {} is larger than {} bytes", url, max_bytes));
    // Curl does not fill the buffer for every failure, hence the general text as second choice.
    if (code != CURLE_OK)
        return fail(ErrorCode::Network,
            fmt::format("request to {} failed: {}", url, error[0] != '\0' ? error : curl_easy_strerror(code)));
    HttpAnswer answer;
    // After redirects this is the status of the last answer; a 404 gets here too, as curl does not
    // count it as a failure.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(sink.body);
    return answer;
}

} // namespace herald::desktop::updater
