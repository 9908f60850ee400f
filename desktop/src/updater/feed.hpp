#pragma once

// The update feed: a JSON document naming the newest release and, per platform, where its installer lies
// and the minisign signature of that installer.
//
//   {"version": "0.3.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../installer", "signature": "<.minisig text or its base64>"}}}

#include "herald/core/result.hpp"

#include <map>
#include <string>
#include <string_view>

namespace herald::desktop::updater {

// The feed's key for the platform this program was built for.
#if defined(__x86_64__)
inline constexpr std::string_view kFeedPlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kFeedPlatform = "linux-aarch64";
#else
inline constexpr std::string_view kFeedPlatform = "linux-unknown";
#endif

struct FeedPlatform {
    std::string url;
    std::string signature;
};

struct UpdateFeed {
    std::string version;
    std::string notes;
    std::string pub_date;
    // Only well-formed entries (an object with the texts "url" and "signature"); others are left out, so a
    // mistake in another platform's entry does not stop this one from updating.
    std::map<std::string, FeedPlatform, std::less<>> platforms;
};

// Fails when the text is not JSON, is not an object, or lacks the text "version" or the object "platforms";
// "notes" and "pub_date" may be absent or null.
Result<UpdateFeed> parse_update_feed(std::string_view text);

} // namespace herald::desktop::updater
