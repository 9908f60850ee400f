#pragma once

// The app:// origin: the embedded web interface, decoded from brotli when a page asks for it, served with
// the content security policy on every response.

#include "herald/core/result.hpp"
#include "shell/embedded_asset.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace herald::desktop::shell {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

// The policy sent with every response. The page talks to the program through the script message handler,
// which is no network connection, so connections stay on the page's own origin.
std::string content_security_policy();

// The table key for a request URI of the app origin: the path without query or fragment, "/" meaning
// "/index.html". Nothing for another host, or a path that tries to climb out of the origin.
std::optional<std::string> asset_key_for_uri(std::string_view uri);

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view key);

// The asset's original bytes; fails when the stored stream is not valid brotli or has another length.
Result<std::string> decode_asset(const EmbeddedAsset& asset);

} // namespace herald::desktop::shell
