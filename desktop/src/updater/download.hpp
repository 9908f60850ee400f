#pragma once

// Fetching the feed and the installer over HTTP(S) with libcurl, into memory.

#include "herald/core/result.hpp"

#include <cstddef>
#include <string>

namespace herald::desktop::updater {

struct HttpAnswer {
    long status = 0;
    std::string body;
};

// Only https is accepted, and plain http to this machine's loopback address (the local stand-in of the
// service); anything else is refused before a connection is made.
Result<void> check_update_url(const std::string& url);

// GET with redirects followed (https only); a body larger than max_bytes is refused. A non-2xx answer is
// returned as an answer, a transport failure as an error.
Result<HttpAnswer> http_get(const std::string& url, std::size_t max_bytes);

} // namespace herald::desktop::updater
