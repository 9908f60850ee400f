/*
 * Turns calls between the page's JavaScript and the program into JSON text and back. The script's
 * invoke() posts a message that parse_bridge_message checks and splits; bridge_reply_json writes
 * the answer that the script parses to settle its Promise. In the other direction, emit_script
 * writes a call that runs the listeners registered in that page. The C++ functions keep no state.
 */
#include "shell/bridge.hpp"

#include <nlohmann/json.hpp>

namespace herald::desktop::shell {

namespace {

// A second run returns at once, so listeners already registered survive. emit() walks a copy of
// the list, since a callback may unsubscribe itself meanwhile, and catches each throw so the
// remaining callbacks still run.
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

} // namespace

std::string_view bridge_script() { return kScript; }

Result<BridgeCall> parse_bridge_message(std::string_view json)
{
    // With exceptions off, malformed text yields a discarded value, caught by the next check.
    auto value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return fail(ErrorCode::Invalid, "a call must be an object");
    }
    auto cmd = value.find("cmd");
    if (cmd == value.end() || !cmd->is_string()) {
        return fail(ErrorCode::Invalid, "a call must name its command");
    }
    // Absent or null args leave "{}" in place.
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
    // The payload is spliced in unquoted because it is already JSON: 3 gives {"ok":3}, and an
    // empty one gives {"ok":null}.
    if (reply.ok) {
        return "{\"ok\":" + (reply.payload.empty() ? std::string("null") : reply.payload) + "}";
    }
    return nlohmann::json({{"err", reply.payload}}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string emit_script(std::string_view event)
{
    // JSON quoting makes the name a JavaScript string literal; invalid UTF-8 is replaced instead
    // of throwing.
    auto name = nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "window.__HERALD__ && window.__HERALD__.emit(" + name + ");";
}

} // namespace herald::desktop::shell
