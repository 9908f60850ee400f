#include "updater/config.hpp"

#include <cstdlib>

namespace herald::desktop::updater {

UpdateSettings configured_update_settings()
{
    UpdateSettings settings;
    const char* url = std::getenv(std::string(kUpdateUrlVariable).c_str());
    settings.endpoints = {url != nullptr ? std::string(url) : std::string(kUpdateEndpoint)};
    const char* pubkey = std::getenv(std::string(kUpdatePubkeyVariable).c_str());
    settings.pubkey = pubkey != nullptr ? std::string(pubkey) : std::string(kUpdatePubkey);
    return settings;
}

} // namespace herald::desktop::updater
