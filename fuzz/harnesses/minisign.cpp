// The minisign readers: the input is a public key, a NUL, a signature, a NUL and the signed data. Whatever
// reads, verification runs to an answer, and it accepts only a signature of the same key.

#include "harness.hpp"

#include "updater/minisign.hpp"

#include <cctype>

namespace herald::fuzz {

namespace {

    std::string_view take_part(std::string_view& rest)
    {
        auto const end = rest.find('\0');
        std::string_view const part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        return part;
    }

} // namespace

void minisign(Bytes data)
{
    std::string_view rest = as_text(data);
    std::string_view const key_text = take_part(rest);
    std::string_view const signature_text = take_part(rest);
    auto const key = desktop::updater::parse_minisign_public_key(key_text);
    auto const signature = desktop::updater::parse_minisign_signature(signature_text);
    if (key) {
        std::string const id = desktop::updater::key_id_text(key->key_id);
        check(!id.empty() && (id == "0" || id.front() != '0'), "a key id has no leading zeros");
        for (char c : id)
            check(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'), "a key id is upper-case hex");
    }
    if (key && signature && desktop::updater::verify_minisign(*key, *signature, rest))
        check(key->key_id == signature->key_id, "only a signature of the same key verifies");
}

} // namespace herald::fuzz
