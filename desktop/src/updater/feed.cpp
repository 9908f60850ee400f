/*
 * Turns the text of the update feed into an UpdateFeed, or into an error that names what is wrong.
 * The parser reports its progress to DuplicateKeys while it builds the document, and the finished
 * document is then read field by field. Faults in the top-level fields refuse the feed, whereas an
 * unusable platform entry is merely left out.
 */
#include "updater/feed.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <vector>

namespace herald::desktop::updater {

namespace {

Result<std::string> optional_text(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    // Missing and null both give an empty text, so callers cannot tell them apart; a number or a
    // list is an error.
    if (it == object.end() || it->is_null())
        return std::string();
    if (!it->is_string())
        return fail(ErrorCode::Parse, std::string("the update feed's \"") + key + "\" is not a text");
    return it->get<std::string>();
}

// nlohmann-json keeps the last of two equal keys; a feed that names its version or an installer twice is
// ambiguous, so the reader notes every key given twice in one object and refuses the feed.
struct DuplicateKeys {
    // A stack with one set of keys per object still open; the last set belongs to the innermost
    // object.
    std::vector<std::set<std::string, std::less<>>> open_objects;
    bool found = false;

    bool operator()(int, nlohmann::json::parse_event_t event, nlohmann::json& parsed)
    {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            open_objects.emplace_back();
        } else if (event == Event::object_end && !open_objects.empty()) {
            // Dropping the set on leaving an object lets "url" stand under two platforms, while a
            // second "version" beside the first fails to insert and sets `found`.
            open_objects.pop_back();
        } else if (event == Event::key && !open_objects.empty()
            && !open_objects.back().insert(parsed.get<std::string>()).second) {
            found = true;
        }
        // False would make the parser drop the value just read; this callback only watches.
        return true;
    }
};

} // namespace

Result<UpdateFeed> parse_update_feed(std::string_view text)
{
    DuplicateKeys duplicates;
    // The parser takes its callback by value, so without std::ref a copy would do the noting and
    // `duplicates.found` would stay false here. The last argument turns syntax errors into a
    // discarded value instead of an exception.
    auto json = nlohmann::json::parse(text, std::ref(duplicates), false);
    if (json.is_discarded())
        return fail(ErrorCode::Parse, "the update feed is not valid JSON");
    if (duplicates.found)
        return fail(ErrorCode::Parse, "the update feed gives a key twice");
    if (!json.is_object())
        return fail(ErrorCode::Parse, "the update feed is not a JSON object");

    UpdateFeed feed;
    auto version = json.find("version");
    if (version == json.end() || !version->is_string())
        return fail(ErrorCode::Parse, "the update feed has no \"version\" text");
    feed.version = version->get<std::string>();

    auto notes = optional_text(json, "notes");
    if (!notes)
        return tl::unexpected(notes.error());
    feed.notes = std::move(*notes);
    auto pub_date = optional_text(json, "pub_date");
    if (!pub_date)
        return tl::unexpected(pub_date.error());
    feed.pub_date = std::move(*pub_date);

    auto platforms = json.find("platforms");
    if (platforms == json.end() || !platforms->is_object())
        return fail(ErrorCode::Parse, "the update feed has no \"platforms\" object");
    for (const auto& [name, entry] : platforms->items()) {
        // One platform's malformed entry must not block the others, so it is skipped. If no entry
        // is usable, the feed still parses, with an empty platform list.
        if (!entry.is_object())
            continue;
        auto url = entry.find("url");
        auto signature = entry.find("signature");
        if (url == entry.end() || !url->is_string() || signature == entry.end() || !signature->is_string())
            continue;
        feed.platforms.emplace(name, FeedPlatform {url->get<std::string>(), signature->get<std::string>()});
    }
    return feed;
}

} // namespace herald::desktop::updater
