/*
 * Takes an update from settings to a running installer. Updater::build validates the settings
 * once, and check then asks the endpoints for a newer version and returns an Update that carries
 * the key and installer arguments along. The caller downloads with that Update and hands the bytes
 * back to install, which verifies them before anything is started.
 */
#include "updater/updater.hpp"

#include "updater/download.hpp"
#include "updater/feed.hpp"
#include "updater/installer.hpp"

#include <fmt/format.h>

namespace herald::desktop::updater {

// The bytes returned are still unverified; install does that check.
Result<std::string> Update::download() const
{
    auto answer = http_get(url, kMaxInstallerBytes);
    if (!answer)
        return tl::unexpected(answer.error());
    if (answer->status < 200 || answer->status > 299)
        return fail(ErrorCode::Network, fmt::format("the download of {} answered HTTP {}", url, answer->status));
    return std::move(answer->body);
}

// The feed's signature text is first parsed here, so a malformed one shows up only after the
// download. The same bytes that were verified go to start_installer, with no second fetch in
// between.
Result<void> Update::install(std::string_view bytes) const
{
    auto parsed = parse_minisign_signature(signature);
    if (!parsed)
        return tl::unexpected(parsed.error());
    if (auto verified = verify_minisign(m_key, *parsed, bytes); !verified)
        return tl::unexpected(verified.error());
    auto started = start_installer(bytes, m_installer_arguments);
    if (!started)
        return tl::unexpected(started.error());
    return {};
}

Result<Updater> Updater::build(const UpdateSettings& settings, std::string_view current_version)
{
    Updater updater;
    if (settings.endpoints.empty())
        return fail(ErrorCode::Invalid, "no update endpoint is configured");
    // One unacceptable endpoint fails the whole build, even if others would do.
    for (const auto& endpoint : settings.endpoints)
        if (auto ok = check_update_url(endpoint); !ok)
            return tl::unexpected(ok.error());
    updater.m_endpoints = settings.endpoints;

    auto key = parse_minisign_public_key(settings.pubkey);
    if (!key)
        return tl::unexpected(key.error());
    updater.m_key = *key;

    // "basicUi" matches neither branch and leaves the arguments empty.
    if (settings.install_mode == "passive")
        updater.m_installer_arguments = {"--passive"};
    else if (settings.install_mode == "quiet")
        updater.m_installer_arguments = {"--quiet"};
    else if (settings.install_mode != "basicUi")
        return fail(ErrorCode::Invalid, fmt::format("unknown installer mode \"{}\"", settings.install_mode));

    auto current = parse_semver(current_version);
    if (!current)
        return tl::unexpected(current.error());
    updater.m_current = *current;
    updater.m_current_text = std::string(current_version);
    return updater;
}

// Only an error moves on to the next endpoint; an answer of "nothing newer" is a success holding
// an empty optional and ends the search. If all fail, the last error is returned. build refuses an
// empty list, so the loop runs at least once.
Result<std::optional<Update>> Updater::check() const
{
    Error last;
    for (const auto& endpoint : m_endpoints) {
        auto found = check_endpoint(endpoint);
        if (found)
            return found;
        last = std::move(found.error());
    }
    return tl::unexpected(std::move(last));
}

Result<std::optional<Update>> Updater::check_endpoint(const std::string& endpoint) const
{
    auto answer = http_get(endpoint, kMaxFeedBytes);
    if (!answer)
        return tl::unexpected(answer.error());
    // Must come before the range check, which 204 would pass, leaving an empty body to fail as a
    // feed.
    if (answer->status == 204)
        return std::nullopt;
    if (answer->status < 200 || answer->status > 299)
        return fail(ErrorCode::Network, fmt::format("the update feed {} answered HTTP {}", endpoint, answer->status));

    auto feed = parse_update_feed(answer->body);
    if (!feed)
        return tl::unexpected(feed.error());
    auto offered = parse_semver(feed->version);
    if (!offered)
        return fail(ErrorCode::Parse, fmt::format("the update feed's version is not a semantic version: {}", feed->version));
    // Equal precedence counts as not newer, so a release differing only in build metadata is not
    // offered. Returning here also means a missing platform entry matters only for a newer
    // release.
    if (compare_precedence(*offered, m_current) != std::strong_ordering::greater)
        return std::nullopt;

    // An error rather than an empty result, so that check goes on to the next endpoint.
    auto platform = feed->platforms.find(kFeedPlatform);
    if (platform == feed->platforms.end())
        return fail(ErrorCode::NotFound, fmt::format("the update feed offers no release for {}", kFeedPlatform));
    // The installer's address comes from the feed and has to pass the same check as the configured
    // endpoints.
    if (auto ok = check_update_url(platform->second.url); !ok)
        return tl::unexpected(ok.error());

    // The key and arguments are copied in, so the Update stays usable after the Updater is gone,
    // as happens in check_for_update.
    Update update;
    update.current_version = m_current_text;
    update.version = feed->version;
    update.notes = std::move(feed->notes);
    update.pub_date = std::move(feed->pub_date);
    update.url = platform->second.url;
    update.signature = platform->second.signature;
    update.m_key = m_key;
    update.m_installer_arguments = m_installer_arguments;
    return update;
}

} // namespace herald::desktop::updater
