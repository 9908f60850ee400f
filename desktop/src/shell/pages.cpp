// The WebKitGTK side of the shell: the web views, the app:// origin that serves them the embedded page, and
// the bridge that carries the page's calls to the program's commands. This file is built into its own
// module (pages.hpp says why) and into the tests that drive real views.

#include "shell/pages.hpp"

#include "herald/core/log.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/guard.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string_view>

namespace herald::desktop::shell {

static_assert(kPageEndedByProgram == WEBKIT_WEB_PROCESS_TERMINATED_BY_API);

namespace {

// --- The app origin.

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

// Registers the app scheme on the context (secure, CORS-enabled) and serves the table from it. The table
// must outlive the context.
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

// --- The bridge.

struct BridgeTarget {
    WebKitWebView* view;
    const CommandHandler* handler;
};

// Holds the page's pending Promise until the program settles it. Replying must happen on the main thread;
// a call that is dropped without an answer is answered with an error instead of hanging the page.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply))
        , m_context(JSC_CONTEXT(g_object_ref(context)))
    {
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply()
    {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }

    void send(const std::string& text)
    {
        if (m_sent) {
            return;
        }
        m_sent = true;
        GObjectPtr<JSCValue> value(jsc_value_new_string(m_context, text.c_str()));
        webkit_script_message_reply_return_value(m_reply, value.get());
    }
    bool sent() const { return m_sent; }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    bool m_sent = false;
};

// Runs on the main thread: at once when called there, else from the main loop.
void on_main_thread(std::function<void()> work)
{
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            guarded("a bridge reply", *static_cast<std::function<void()>*>(p));
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Answers the page once; a second settle of the same call is ignored.
struct Settler {
    std::shared_ptr<PendingReply> pending;
    std::atomic<bool> settled {false};

    ~Settler()
    {
        if (!settled.exchange(true)) {
            auto last = pending;
            on_main_thread([last] { last->send(bridge_reply_json({false, "the command ended without an answer"})); });
        }
    }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* target = static_cast<BridgeTarget*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));

    // Only the program's own pages may call it; a page that navigated elsewhere gets nothing.
    const char* uri = webkit_web_view_get_uri(target->view);
    const std::string origin = std::string(kAppOrigin) + "/";
    if (!uri || std::string_view(uri).substr(0, origin.size()) != origin) {
        pending->send(bridge_reply_json({false, "calls are accepted only from the program's pages"}));
        return TRUE;
    }

    GCharPtr json(jsc_value_to_json(message, 0));
    auto call = parse_bridge_message(json ? json.get() : "");
    if (!call) {
        pending->send(bridge_reply_json({false, call.error().message}));
        return TRUE;
    }
    auto settler = std::make_shared<Settler>();
    settler->pending = pending;
    auto settle = [settler](CommandReply answer) {
        if (settler->settled.exchange(true)) {
            return;
        }
        auto text = bridge_reply_json(answer);
        auto reply_to = settler->pending;
        on_main_thread([reply_to, text] { reply_to->send(text); });
    };
    bool known = true;
    guarded("the command handler", [&] {
        known = *target->handler && (*target->handler)(call->command, call->args_json, std::move(settle));
    });
    if (!known) {
        pending->send(bridge_reply_json({false, "unknown command: " + call->command}));
    }
    return TRUE;
}

// Adds the script and the message handler to a view's content manager. Calls are taken only from pages of
// the app origin shown in `view`; the handler must outlive the view.
void attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, const CommandHandler* handler)
{
    const std::string script(bridge_script());
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);

    auto* target = new BridgeTarget {view, handler};
    const std::string name(kBridgeHandlerName);
    g_signal_connect_data(manager, ("script-message-with-reply-received::" + name).c_str(), G_CALLBACK(on_message),
        target, [](gpointer p, GClosure*) { delete static_cast<BridgeTarget*>(p); }, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(), nullptr);
}

// --- The views.

// Links out of the page never navigate the program's windows, and pages cannot open windows of their own.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        const std::string origin = std::string(kAppOrigin) + "/";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri
            || std::string_view(uri).substr(0, origin.size()) != origin) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

class WebKitPages final : public PageHost {
public:
    explicit WebKitPages(const PageHostOptions& options)
        : m_options(options)
        , m_settings(webkit_settings_new())
    {
        // Composited rendering costs tens of megabytes per window and buys nothing for two small pages.
        webkit_settings_set_hardware_acceleration_policy(m_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_developer_extras(m_settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(m_settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(m_settings, FALSE);
        webkit_settings_set_enable_page_cache(m_settings, FALSE);
    }

    ~WebKitPages() override
    {
        release_context();
        g_object_unref(m_settings);
    }

    WebKitPages(const WebKitPages&) = delete;
    WebKitPages& operator=(const WebKitPages&) = delete;

    GtkWidget* create_view(GtkWidget* related) override
    {
        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        const gboolean automation = m_options.automation ? TRUE : FALSE;
        GObject* object = related
            ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", WEBKIT_WEB_VIEW(related),
                  "user-content-manager", manager, "settings", m_settings, "is-controlled-by-automation", automation,
                  nullptr))
            : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ensure_context(), "user-content-manager",
                  manager, "settings", m_settings, "is-controlled-by-automation", automation, nullptr));
        auto* view = WEBKIT_WEB_VIEW(object);
        attach_bridge(manager, view, m_options.commands);
        g_object_unref(manager);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
        return GTK_WIDGET(view);
    }

    void set_background(GtkWidget* view, double red, double green, double blue) override
    {
        const GdkRGBA rgba {red, green, blue, 1.0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &rgba);
    }

    void load(GtkWidget* view, const std::string& uri) override
    {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    }

    void run_script(GtkWidget* view, const std::string& script) override
    {
        webkit_web_view_evaluate_javascript(
            WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void release_context() override
    {
        if (m_context) {
            g_object_unref(m_context);
            m_context = nullptr;
        }
    }

private:
    WebKitWebContext* ensure_context()
    {
        if (m_context) {
            return m_context;
        }
        // Nothing is cached between runs beyond what WebKit needs in memory: the page is embedded.
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
        m_context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        register_app_scheme(m_context, m_options.assets);
        if (m_options.automation) {
            webkit_web_context_set_automation_allowed(m_context, TRUE);
            g_signal_connect(m_context, "automation-started", G_CALLBACK(on_automation_started), this);
        }
        return m_context;
    }

    // In test builds the driver asks for a browsing context; it gets the program's own main view.
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self)
    {
        GtkWidget* view = static_cast<WebKitPages*>(self)->m_options.automation_view();
        return view ? WEBKIT_WEB_VIEW(view) : nullptr;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self)
    {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "emberlane-herald");
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
    }

    PageHostOptions m_options;
    WebKitSettings* m_settings;
    // With it live WebKit's network process; it goes, and the process with it, while no window has a page.
    WebKitWebContext* m_context = nullptr;
};

} // namespace

std::unique_ptr<PageHost> make_page_host(const PageHostOptions& options)
{
    return std::make_unique<WebKitPages>(options);
}

} // namespace herald::desktop::shell

// The module's entry, found by load_page_module. The host is deleted through its virtual destructor by the
// program's library, which shares this module's C++ runtime.
extern "C" __attribute__((visibility("default"))) herald::desktop::shell::PageHost* herald_make_page_host(
    const herald::desktop::shell::PageHostOptions* options)
{
    return herald::desktop::shell::make_page_host(*options).release();
}
