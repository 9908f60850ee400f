#pragma once

// The updater's settings: where the feed lives, which key signs the installers and how the installer runs.
// The program's own values are the constants below, kept here and nowhere else. In a test build
// (HERALD_TEST_BUILD) the environment variables EMBERLANE_UPDATE_URL and EMBERLANE_UPDATE_PUBKEY replace them,
// so the end-to-end tests can serve a feed on loopback; the program users get never reads them, so nothing in
// a user's environment can point it at another feed or make it trust another key.

#include <string>
#include <string_view>
#include <vector>

namespace herald::desktop::updater {

// The update feed of the service.
inline constexpr std::string_view kUpdateEndpoint = "https://emberlane.app/herald/latest.json";

// The minisign public key that every downloaded installer must be signed with: the base64 text of the
// public key file that the release process's `minisign -G` wrote (its secret half never leaves that process).
inline constexpr std::string_view kUpdatePubkey
    = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjRBM0VGNzIzN0RBQUMzQgpSV1E3ck5vM2N1K2o5Q2o2cy9KdFdRM1pRMD"
      "ZmSUxDZ1hCNWVxZUYwRHlwbHdUMmhsQkxmRXZOMAo=";

// The installer shows its progress and asks nothing.
inline constexpr std::string_view kInstallMode = "passive";

inline constexpr std::string_view kUpdateUrlVariable = "EMBERLANE_UPDATE_URL";
inline constexpr std::string_view kUpdatePubkeyVariable = "EMBERLANE_UPDATE_PUBKEY";

struct UpdateSettings {
    // Feed addresses, tried in order until one answers.
    std::vector<std::string> endpoints;
    // The minisign public key: base64 of the key file, the key file's text, or its bare base64 key line.
    std::string pubkey;
    std::string install_mode = std::string(kInstallMode);
};

// The program's settings; in a test build with the environment's overrides applied (a variable that is set,
// even empty, wins).
UpdateSettings configured_update_settings();

} // namespace herald::desktop::updater
