// The update feed: a feed that reads has its version and only well-formed platform entries, and no feed
// with a key given twice reads.

#include "harness.hpp"

#include "updater/feed.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace herald::fuzz {

namespace {

    // True when some object of the text gives one key twice. nlohmann-json keeps only the last of them, so
    // they are counted while the text is read.
    bool gives_a_key_twice(std::string_view text)
    {
        std::vector<std::set<std::string>> open;
        bool twice = false;
        auto const callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            using Event = nlohmann::json::parse_event_t;
            if (event == Event::object_start)
                open.emplace_back();
            else if (event == Event::object_end && !open.empty())
                open.pop_back();
            else if (event == Event::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second)
                twice = true;
            return true;
        };
        auto const ignored = nlohmann::json::parse(text, callback, false);
        return !ignored.is_discarded() && twice;
    }

} // namespace

void update_feed(Bytes data)
{
    std::string_view const text = as_text(data);
    auto const feed = desktop::updater::parse_update_feed(text);
    if (!feed)
        return;
    check(!gives_a_key_twice(text), "a feed with a key twice does not read");
    auto const document = nlohmann::json::parse(text);
    check(document.at("version") == feed->version, "the feed's version is read as given");
    for (const auto& [name, platform] : feed->platforms) {
        auto const& entry = document.at("platforms").at(name);
        check(entry.at("url") == platform.url && entry.at("signature") == platform.signature,
            "a platform entry is read as given");
    }
}

} // namespace herald::fuzz
