#include "shell/assets.hpp"

#include "herald/core/log.hpp"
#include "shell/gobject_ptr.hpp"

#include <brotli/decode.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>

namespace herald::desktop::shell {

namespace {

struct SchemeData {
    std::span<const EmbeddedAsset> table;
};

void finish_with_status(WebKitURISchemeRequest* request, int status, std::string_view reason)
{
    GObjectPtr<GInputStream> empty(g_memory_input_stream_new());
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.get(), 0));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), std::string(reason).c_str());
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer user_data)
{
    const auto* data = static_cast<SchemeData*>(user_data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto key = asset_key_for_uri(uri ? uri : "");
    const EmbeddedAsset* asset = key ? find_asset(data->table, *key) : nullptr;
    if (!asset) {
        finish_with_status(request, 404, "Not Found");
        return;
    }
    auto bytes = decode_asset(*asset);
    if (!bytes) {
        herald::log::get("emberlane_herald_lib::shell")->error("could not decode {}: {}", *key, bytes.error().message);
        finish_with_status(request, 500, "Internal Server Error");
        return;
    }
    auto* owned = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
    g_bytes_unref(gbytes);

    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(owned->size())));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    // Once headers are set WebKit takes the type only from Content-Type, so it goes into the headers too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime);
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
    webkit_uri_scheme_response_set_content_type(response.get(), asset->mime);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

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
    if (size != asset.decoded_size) {
        return fail(ErrorCode::Parse, std::string("decoded length differs: ") + asset.path);
    }
    out.resize(size);
    return out;
}

void register_app_scheme(WebKitWebContext* context, std::span<const EmbeddedAsset> table)
{
    auto* data = new SchemeData {table};
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), serve, data, [](gpointer p) { delete static_cast<SchemeData*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace herald::desktop::shell
