#include "shell/bridge.hpp"

#include "herald/core/log.hpp"
#include "shell/assets.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/guard.hpp"

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

namespace herald::desktop::shell {

namespace {

constexpr std::string_view kScript = R"JS((function () {
  if (window.__HERALD__) { return; }
  var listeners = {};
  window.__HERALD__ = Object.freeze({
    invoke: function (cmd, args) {
      var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.herald;
      if (!handler) { return Promise.reject(new Error("the program bridge is not available")); }
      var message = { cmd: String(cmd), args: (args === undefined || args === null) ? {} : args };
      return handler.postMessage(message).then(function (text) {
        var reply = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(reply, "ok")) { return reply.ok; }
        throw new Error(String(reply.err));
      });
    },
    listen: function (event, callback) {
      var name = String(event);
      (listeners[name] = listeners[name] || []).push(callback);
      return function () {
        var list = listeners[name] || [];
        var at = list.indexOf(callback);
        if (at >= 0) { list.splice(at, 1); }
      };
    },
    emit: function (event) {
      (listeners[String(event)] || []).slice().forEach(function (callback) {
        try { callback(); } catch (e) { console.error(e); }
      });
    }
  });
})();)JS";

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

} // namespace

std::string_view bridge_script() { return kScript; }

Result<BridgeCall> parse_bridge_message(std::string_view json)
{
    auto value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return fail(ErrorCode::Invalid, "a call must be an object");
    }
    auto cmd = value.find("cmd");
    if (cmd == value.end() || !cmd->is_string()) {
        return fail(ErrorCode::Invalid, "a call must name its command");
    }
    BridgeCall call {cmd->get<std::string>(), "{}"};
    if (auto args = value.find("args"); args != value.end() && !args->is_null()) {
        if (!args->is_object()) {
            return fail(ErrorCode::Invalid, "invalid args for command " + call.command + ": not an object");
        }
        call.args_json = args->dump();
    }
    return call;
}

std::string bridge_reply_json(const CommandReply& reply)
{
    if (reply.ok) {
        return "{\"ok\":" + (reply.payload.empty() ? std::string("null") : reply.payload) + "}";
    }
    return nlohmann::json({{"err", reply.payload}}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string emit_script(std::string_view event)
{
    auto name = nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "window.__HERALD__ && window.__HERALD__.emit(" + name + ");";
}

void attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, const CommandHandler* handler)
{
    const std::string script(kScript);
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

} // namespace herald::desktop::shell
