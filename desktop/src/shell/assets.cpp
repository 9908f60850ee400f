/*
 * Serves a request for an embedded file in three steps: asset_key_for_uri turns the address into a
 * table key, find_asset looks that key up, and decode_asset unpacks the entry found. Each step
 * reports failure in its own way (an empty optional, a null pointer, an error), so a caller checks
 * one before taking the next. No decoded bytes are kept between calls.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace herald::desktop::shell {

std::string content_security_policy()
{
    return "default-src 'self'; "
           "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
           "font-src 'self' https://fonts.gstatic.com; "
           "img-src 'self' data:; "
           "connect-src 'self'";
}

std::optional<std::string> asset_key_for_uri(std::string_view uri)
{
    const std::string prefix = std::string(kAppOrigin) + "/";
    if (uri == kAppOrigin) {
        return "/index.html";
    }
    if (uri.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    std::string_view path = uri.substr(prefix.size() - 1);
    path = path.substr(0, path.find_first_of("?#"));
    if (path == "/") {
        return "/index.html";
    }
    // Keys are plain paths; percent escapes and dot segments never name one, so they are refused outright.
    if (path.find('%') != std::string_view::npos || path.find("/.") != std::string_view::npos
        || path.find("//") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(path);
}

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view key)
{
    auto it = std::find_if(table.begin(), table.end(), [&](const EmbeddedAsset& a) { return key == a.path; });
    return it == table.end() ? nullptr : &*it;
}

Result<std::string> decode_asset(const EmbeddedAsset& asset)
{
    std::string out(asset.decoded_size, '\0');
    std::size_t size = out.size();
    // One extra byte of room shows a stream that decodes to more than the table says.
    out.push_back('\0');
    size = out.size();
    auto status = BrotliDecoderDecompress(
        asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS) {
        return fail(ErrorCode::Parse, std::string("not a brotli stream: ") + asset.path);
    }
    // With decoded_size 10 the decoder has room for 11 bytes; a stream of 11 succeeds above and is
    // caught here, as is a shorter one.
    if (size != asset.decoded_size) {
        return fail(ErrorCode::Parse, std::string("decoded length differs: ") + asset.path);
    }
    out.resize(size);
    return out;
}

} // namespace herald::desktop::shell
