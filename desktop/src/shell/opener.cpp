/*
 * Checks a web address or turns a folder into a file URI, then passes either to one launch helper.
 * That helper gives the started program the user's environment instead of this process's own, and
 * turns a GIO error into a failed result.
 */
#include "shell/opener.hpp"

#include "shell/environment.hpp"
#include "shell/gobject_ptr.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace herald::desktop::shell {

namespace {

// Makes `context` start programs with the environment that the program was started with.
void give_user_environment(GAppLaunchContext* context)
{
    // Setting variables only adds or replaces, so everything inherited is removed first; otherwise
    // names absent from the user's environment would survive.
    gchar** current = g_app_launch_context_get_environment(context);
    for (gchar** entry = current; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        g_app_launch_context_unsetenv(context, std::string(text.substr(0, text.find('='))).c_str());
    }
    g_strfreev(current);
    for (const auto& entry : user_environment()) {
        const auto eq = entry.find('=');
        // Splits at the first equals sign, so "A=b=c" sets A to "b=c".
        g_app_launch_context_setenv(context, entry.substr(0, eq).c_str(), entry.c_str() + eq + 1);
    }
}

Result<void> launch(const char* uri)
{
    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    give_user_environment(context.get());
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
