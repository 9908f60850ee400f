#pragma once

// The updater facility: built from the update settings and the running version, it checks the feed for a
// newer release, downloads its installer and installs it once the minisign signature verifies.

#include "updater/config.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"

#include "herald/core/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace herald::desktop::updater {

// Upper bounds of what is held in memory: a feed is a small document, an installer a few dozen MiB.
inline constexpr std::size_t kMaxFeedBytes = 1 << 20;
inline constexpr std::size_t kMaxInstallerBytes = std::size_t {512} << 20;

// A newer release offered by the feed, with what downloading, verifying and installing it takes.
class Update {
public:
    std::string current_version;
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    // The .minisig text (or its base64) of the installer, as the feed gave it.
    std::string signature;

    // Fetches the installer into memory; nothing is reported while it runs.
    Result<std::string> download() const;
    // Verifies the bytes against the configured key and only then starts them as the installer, in the
    // configured mode. Returns once the installer runs; ending the program is the caller's part.
    Result<void> install(std::string_view bytes) const;

private:
    friend class Updater;
    MinisignPublicKey m_key;
    std::vector<std::string> m_installer_arguments;
};

class Updater {
public:
    // Fails when there is no usable endpoint, the public key is not a minisign key, the install mode is
    // unknown or the running version is not a semantic version.
    static Result<Updater> build(const UpdateSettings& settings, std::string_view current_version);

    // Asks the endpoints in order and takes the first usable answer. Nothing when the feed's release is not
    // newer than the running version (or the feed answers 204 No Content).
    Result<std::optional<Update>> check() const;

private:
    Result<std::optional<Update>> check_endpoint(const std::string& endpoint) const;

    std::vector<std::string> m_endpoints;
    MinisignPublicKey m_key;
    std::vector<std::string> m_installer_arguments;
    SemVer m_current;
    std::string m_current_text;
};

} // namespace herald::desktop::updater
