/*
 * Keeps one device token per service in the desktop's Secret Service. Storing, reading and
 * deleting each build the entry afresh from the service name, so all three reach the same item
 * through its target name. Text is checked as UTF-8 before its length is measured, and failures
 * reach callers as false or an empty optional, or not at all when deleting.
 */
#include "herald/core/pairing.hpp"

#include "herald/core/log.hpp"
#include "herald/core/text.hpp"
#include "platform/linux/secret_store.hpp"

#ifndef HERALD_CORE_VERSION
#define HERALD_CORE_VERSION "0.0.0"
#endif

namespace herald::core {

namespace {

// The length of valid UTF-8 text in UTF-16 code units, the unit in which the credential store's limits
// are stated.
std::size_t utf16_length(std::string_view text)
{
    std::size_t units = 0;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80)
            continue; // continuation bytes add nothing
        // A lead byte of 0xF0 or above starts a four-byte character, which UTF-16 writes as a
        // surrogate pair: "é" (C3 A9) adds 1, an emoji (F0 9F 98 80) adds 2.
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace

Result<DeviceTokenEntry> device_token_entry(std::string_view service)
{
    if (!text::is_valid_utf8(service))
        return fail(ErrorCode::Invalid, "the service name is not valid UTF-8");
    DeviceTokenEntry entry;
    entry.service = std::string(service);
    entry.user_name = std::string(kDeviceTokenUserName);
    // The store looks entries up by this string, so a change to its form would leave tokens
    // already saved out of reach.
    entry.target_name = entry.user_name + "." + entry.service;
    entry.comment = "Emberlane Herald device token, emberlane_herald_core " HERALD_CORE_VERSION;
    std::size_t target_length = utf16_length(entry.target_name);
    if (target_length < 1 || target_length > kMaxTargetNameLength)
        return fail(ErrorCode::Invalid, "the target name is too long");
    if (utf16_length(entry.user_name) > kMaxUserNameLength || utf16_length(entry.comment) > kMaxCommentLength)
        return fail(ErrorCode::Invalid, "an attribute of the entry is too long");
    return entry;
}

std::optional<std::string> read_device_token(std::string_view service)
{
    auto entry = device_token_entry(service);
    if (!entry)
        return std::nullopt;
    auto secret = platform::read_credential(entry->target_name);
    // A secret that is not text (the counterpart of a blob that is not UTF-16) reads as no token.
    if (!secret || !text::is_valid_utf8(*secret))
        return std::nullopt;
    return std::move(*secret);
}

bool store_device_token(std::string_view service, std::string_view token)
{
    auto entry = device_token_entry(service);
    // The order matters: utf16_length counts correctly only on valid UTF-8.
    bool ok = entry && text::is_valid_utf8(token)
        && utf16_length(token) <= kMaxTokenLength;
    if (ok) {
        platform::GenericCredential credential {entry->target_name, entry->user_name, entry->comment};
        ok = platform::write_credential(credential, token).has_value();
    }
    // One message covers a refused name, a refused token and a failed write, and carries no part
    // of the token.
    if (!ok)
        log::get("emberlane_herald_core::pairing")->error("could not store the device token");
    return ok;
}

void delete_device_token(std::string_view service)
{
    auto entry = device_token_entry(service);
    if (!entry)
        return;
    (void)platform::delete_credential(entry->target_name);
}

} // namespace herald::core
