/*
 * Fills the updater's settings from the built-in constants, afresh on each call.
 */
#include "updater/config.hpp"

#include <cstdlib>

namespace herald::desktop::updater {

UpdateSettings configured_update_settings()
{
    UpdateSettings settings;
    settings.endpoints = {std::string(kUpdateEndpoint)};
    settings.pubkey = std::string(kUpdatePubkey);
#ifdef HERALD_TEST_BUILD
    // The override replaces the whole list, so the built-in feed is no fallback then; an empty
    // value still leaves one, empty, endpoint.
    if (const char* url = std::getenv(std::string(kUpdateUrlVariable).c_str())) {
        settings.endpoints = {std::string(url)};
    }
    if (const char* pubkey = std::getenv(std::string(kUpdatePubkeyVariable).c_str())) {
        settings.pubkey = pubkey;
    }
#endif
    return settings;
}

} // namespace herald::desktop::updater
