#include "shell/opener.hpp"

#include "shell/environment.hpp"
#include "shell/gobject_ptr.hpp"

#include <gio/gio.h>

#include <algorithm>

namespace herald::desktop::shell {

namespace {

Result<void> launch(const char* uri)
{
    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    restore_user_environment(context.get());
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, context.get(), &raw)) {
        GErrorPtr error(raw);
        return fail(ErrorCode::Io, error ? error->message : "no handler");
    }
    return {};
}

} // namespace

Result<void> open_web_url(const std::string& url)
{
    GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
    std::string name = scheme ? scheme.get() : "";
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name != "http" && name != "https") {
        return fail(ErrorCode::Invalid, "not a web address: " + url);
    }
    return launch(url.c_str());
}

Result<void> open_folder(const std::filesystem::path& folder)
{
    if (folder.empty()) {
        return fail(ErrorCode::Invalid, "no folder");
    }
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec);
    if (ec) {
        return fail(ErrorCode::Invalid, "no folder");
    }
    GError* raw = nullptr;
    GCharPtr uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw));
    if (!uri) {
        GErrorPtr error(raw);
        return fail(ErrorCode::Invalid, error ? error->message : "not a path");
    }
    return launch(uri.get());
}

} // namespace herald::desktop::shell
