#pragma once

// The device token's entry in the system's credential store (the Secret Service on Linux).
//
// One entry per credential service name: the service name is the application identifier, or the
// identifier and the server address for another server (the caller forms it), so every server address
// has a token of its own. The token is opaque text, stored and read back byte for byte; it is a secret
// and is never logged. Every operation may run on any thread and holds no lock of the runtime; the calls
// of the whole process to the credential store are serialised below it, since the Secret Service client
// library cannot run two of them at once.

#include "herald/core/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace herald::core {

inline constexpr std::string_view kDeviceTokenUserName = "device-token";
// The limits of an entry, in UTF-16 code units as the credential store counts them.
inline constexpr std::size_t kMaxTargetNameLength = 32'767;
inline constexpr std::size_t kMaxUserNameLength = 513;
inline constexpr std::size_t kMaxCommentLength = 256;
inline constexpr std::size_t kMaxTokenLength = 1'280;

// The entry of one service name; building it does not touch the credential store.
struct DeviceTokenEntry {
    std::string service;
    std::string target_name; // "device-token." + service
    std::string user_name;   // "device-token"
    std::string comment;     // names the component that wrote the entry; never read back
};

// The entry for `service`, or an error when a field breaks a limit above (or is not valid UTF-8).
Result<DeviceTokenEntry> device_token_entry(std::string_view service);

// The stored token, or none when there is none or it cannot be read (the two are not told apart).
std::optional<std::string> read_device_token(std::string_view service);

// Stores `token`, replacing an existing one. On failure logs "could not store the device token" (target
// emberlane_herald_core::pairing, without the error itself) and gives false.
bool store_device_token(std::string_view service, std::string_view token);

// Deletes the stored token; every failure, a missing token included, is silent.
void delete_device_token(std::string_view service);

} // namespace herald::core
