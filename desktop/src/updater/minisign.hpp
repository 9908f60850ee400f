#pragma once

// Verification of minisign signatures (Ed25519 through libsodium), readable from the files that the
// `minisign` tool writes: the public key file and the .minisig signature file, both legacy ("Ed", the
// signature covers the data) and prehashed ("ED", the signature covers the data's BLAKE2b-512 hash).

#include "herald/core/result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace herald::desktop::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id {};
    std::array<std::uint8_t, 32> key {};
};

struct MinisignSignature {
    bool prehashed = false;
    KeyId key_id {};
    std::array<std::uint8_t, 64> signature {};
    // The text after "trusted comment: ", which the global signature covers together with the signature.
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature {};
};

// Accepts the public key file's text, its bare base64 key line, or the base64 text of the whole file.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Accepts the .minisig file's text or the base64 text of the whole file.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Succeeds only when the signature was made by this key over these bytes and its trusted comment is intact.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data);

// The key id as minisign prints it: the little-endian number in upper-case hex, without leading zeros.
std::string key_id_text(const KeyId& id);

} // namespace herald::desktop::updater
