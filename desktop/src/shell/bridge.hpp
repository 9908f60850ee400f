#pragma once

// The page's way into the program: a script placed at document start defines window.__HERALD__, whose
// invoke() posts {cmd, args} to the "herald" script message handler; the handler hands the call to the
// program's command handler and answers the page's Promise with {"ok": VALUE} or {"err": "message"}.

#include "herald/core/result.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace herald::desktop::shell {

inline constexpr std::string_view kBridgeHandlerName = "herald";

struct CommandReply {
    bool ok = false;
    std::string payload; // ok: the answer as JSON text; not ok: the error text
};

// Returns false when the command does not exist; otherwise calls settle exactly once, on any thread.
using CommandHandler = std::function<bool(
    const std::string& command, const std::string& args_json, std::function<void(CommandReply)> settle)>;

struct BridgeCall {
    std::string command;
    std::string args_json; // always a JSON object
};

// The script that defines window.__HERALD__ in every page.
std::string_view bridge_script();

// Reads a posted message ({cmd: text, args: object or absent}).
Result<BridgeCall> parse_bridge_message(std::string_view json);

// The reply text for the page: {"ok":VALUE} or {"err":"message"}.
std::string bridge_reply_json(const CommandReply& reply);

// The script that calls the listeners of one event in a page.
std::string emit_script(std::string_view event);

} // namespace herald::desktop::shell
