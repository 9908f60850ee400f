/*
 * Turns the text of minisign public keys and signatures into fixed-size structs and checks a
 * signature over data with libsodium. Both public parse functions trim their input and look for
 * the untrusted comment that opens a file; failing that, they decode the input as base64 and look
 * again in the result. Parsing checks form alone, so a parsed signature says nothing about the
 * data until verify_minisign has succeeded with it. That function takes the two structs, compares
 * key ids, then checks the signature over the data and last the global signature over the trusted
 * comment.
 */
#include "updater/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace herald::desktop::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The trailing space belongs to the prefix, so the stored comment starts right after it, which is
// the text that the global signature is checked over.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Both blobs start with two algorithm letters and the 8-byte key id; then come 32 bytes of key (42
// in all, 56 base64 characters) or 64 bytes of signature (74 in all).
constexpr std::size_t kKeyBlobSize = 2 + 8 + 32;
constexpr std::size_t kSignatureBlobSize = 2 + 8 + 64;

// The result is kept in a static, so a failed initialisation is not tried again while the process
// lives.
bool sodium_ready()
{
    // sodium_init is idempotent and thread-safe; it fails only when the system has no source of randomness.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Blanks and line breaks inside the text are skipped. With an end pointer given, libsodium stops
// at the first foreign character without failing, so the comparison with the text's end is what
// refuses trailing garbage.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text)
{
    // Four characters give three bytes, and the extra three leave room for an incomplete last
    // group: 56 characters reserve 45 bytes, of which a key fills 42.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string_view trim(std::string_view s)
{
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// The lines are views into the text, which must outlive them. Empty lines in between are kept, so
// fixed line indexes stay right, but a final newline adds no empty line: "a\r\nb\n" gives "a" and
// "b".
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto pos = text.find('\n');
        auto line = text.substr(0, pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (pos == std::string_view::npos)
            break;
        text.remove_prefix(pos + 1);
    }
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string as_text(const std::vector<std::uint8_t>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The size is checked before any byte is indexed, so the fixed offsets below (id at 2 to 9, key at
// 10 to 41) stay inside the blob.
Result<MinisignPublicKey> parse_key_line(std::string_view line)
{
    auto blob = decode_base64(trim(line));
    if (!blob || blob->size() != kKeyBlobSize)
        return fail(ErrorCode::Invalid, "the update public key is not a minisign public key");
    if ((*blob)[0] != 'E' || (*blob)[1] != 'd')
        return fail(ErrorCode::Unsupported, "the update public key uses an unsupported algorithm");
    MinisignPublicKey key;
    std::copy_n(blob->begin() + 2, 8, key.key_id.begin());
    std::copy_n(blob->begin() + 10, 32, key.key.begin());
    return key;
}

Result<MinisignPublicKey> parse_key_file(std::string_view text)
{
    auto lines = lines_of(text);
    if (lines.size() < 2)
        return fail(ErrorCode::Invalid, "the update public key is not a minisign public key");
    return parse_key_line(lines[1]);
}

// Expects the untrusted comment, the signature blob, the trusted comment and the global signature,
// in this order; further lines are ignored.
Result<MinisignSignature> parse_signature_file(std::string_view text)
{
    const auto bad = [](std::string_view what) {
        return fail(ErrorCode::Invalid, fmt::format("the update signature is not a minisign signature ({})", what));
    };
    auto lines = lines_of(text);
    if (lines.size() < 4)
        return bad("too few lines");
    if (!starts_with(lines[0], kUntrustedPrefix))
        return bad("no untrusted comment");
    auto blob = decode_base64(trim(lines[1]));
    if (!blob || blob->size() != kSignatureBlobSize)
        return bad("malformed signature line");
    MinisignSignature sig;
    // The mode comes from the signature alone: a key blob says "Ed" whichever mode its signatures
    // use.
    if ((*blob)[0] == 'E' && (*blob)[1] == 'd')
        sig.prehashed = false;
    else if ((*blob)[0] == 'E' && (*blob)[1] == 'D')
        sig.prehashed = true;
    else
        return fail(ErrorCode::Unsupported, "the update signature uses an unsupported algorithm");
    std::copy_n(blob->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(blob->begin() + 10, 64, sig.signature.begin());
    if (!starts_with(lines[2], kTrustedPrefix))
        return bad("no trusted comment");
    // Not trimmed: the global signature covers each byte of the comment, so dropping a blank at
    // its end would make verification fail.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = decode_base64(trim(lines[3]));
    if (!global || global->size() != 64)
        return bad("malformed global signature line");
    std::copy(global->begin(), global->end(), sig.global_signature.begin());
    return sig;
}

} // namespace

// The forms cannot be confused: the colon in the comment prefix is not base64, and a whole file
// decodes to far more than the 42 bytes of a bare key, since its prefix and key line alone take
// 74.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text)
{
    text = trim(text);
    if (starts_with(text, kUntrustedPrefix))
        return parse_key_file(text);
    if (auto bytes = decode_base64(text)) {
        if (bytes->size() == kKeyBlobSize)
            return parse_key_line(text);
        // This copy must live until parse_key_file returns, as the lines in there point into it;
        // the key returned holds its own bytes.
        auto decoded = as_text(*bytes);
        if (starts_with(decoded, kUntrustedPrefix))
            return parse_key_file(decoded);
    }
    return fail(ErrorCode::Invalid, "the update public key is not a minisign public key");
}

// There is no bare form as for keys, because a signature line alone would lack the trusted comment
// and the global signature.
Result<MinisignSignature> parse_minisign_signature(std::string_view text)
{
    text = trim(text);
    if (starts_with(text, kUntrustedPrefix))
        return parse_signature_file(text);
    if (auto bytes = decode_base64(text)) {
        auto decoded = as_text(*bytes);
        if (starts_with(decoded, kUntrustedPrefix))
            return parse_signature_file(decoded);
    }
    return fail(ErrorCode::Invalid, "the update signature is not a minisign signature");
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data)
{
    if (!sodium_ready())
        return fail(ErrorCode::Internal, "the signature library could not be initialised");
    // This comparison serves a clear message. The id is covered by neither signature, so a match
    // proves nothing and the checks below decide.
    if (sig.key_id != key.key_id)
        return fail(ErrorCode::Invalid,
            fmt::format("the update was signed with key {}, not with the configured key {}", key_id_text(sig.key_id),
                key_id_text(key.key_id)));

    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int verdict = -1;
    if (sig.prehashed) {
        // The hash must be the full 64 bytes and unkeyed (null key, length 0). BLAKE2b mixes the
        // output length into its result, so a shorter hash would not be a prefix of this one and
        // no signature would match.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash {};
        crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
        verdict = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        verdict = crypto_sign_verify_detached(sig.signature.data(), bytes, data.size(), key.key.data());
    }
    if (verdict != 0)
        return fail(ErrorCode::Invalid, "the update's signature does not match its contents");

    // The order is fixed: the 64 signature bytes, then the comment. Since the data's signature
    // does not cover the comment, a changed comment is noticed only here.
    std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return fail(ErrorCode::Invalid, "the update signature's trusted comment has been altered");
    return {};
}

// Starts from the last byte, the most significant one: the bytes 01 02 followed by six zeros give
// 0x201, printed as "201".
std::string key_id_text(const KeyId& id)
{
    std::uint64_t value = 0;
    for (auto it = id.rbegin(); it != id.rend(); ++it)
        value = (value << 8) | *it;
    return fmt::format("{:X}", value);
}

} // namespace herald::desktop::updater
