// What a page sends through the bridge (desktop/bridge/bridge.js), read strictly, and the set of
// built-in operations pages are granted: the shell's own commands go to its command handler;
// of the built-ins only listen (local to the page), the message box, and hide / start dragging /
// toggle maximise of the page's own window. Every other built-in is refused by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error.hpp"
#include "json/value.hpp"

namespace tessaloom::web {

struct Invoke {
    std::string cmd;
    kiv::json::Value args;  // always an object
};

enum class Builtin {
    hide,
    start_dragging,
    toggle_maximize,
    ask,
    // Test builds running a test script only: an event back to the calling window, one
    // message on a channel, the messages of a channel the page has not taken yet, an answer
    // settled later from another thread (as a task's), the test script's outcome.
    test_emit,
    test_push,
    test_waiting,
    test_later,
    test_report,
};

struct BuiltinCall {
    Builtin op;
    kiv::json::Value args;  // always an object
};

using BridgeMessage = std::variant<Invoke, BuiltinCall>;

// One message as the page's JSON text; the error is the page's rejection text.
// `test_hooks`: whether the test built-ins are granted.
kiv::Result<BridgeMessage> read_bridge_message(std::string_view text, bool test_hooks);

// The rejection of a built-in outside the set.
std::string not_allowed(std::string_view op);

// The message box a page asks for; labels default to "Ok".
struct AskRequest {
    std::string message;
    std::string title;
    std::string kind;  // "info", "warning" or "error"
    std::string ok_label;
    std::optional<std::string> cancel_label;
};
kiv::Result<AskRequest> read_ask(const kiv::json::Value& args);

// A channel inside a command's arguments, as bridge.js writes it: {"__tl_canal": id}.
std::optional<std::uint64_t> channel_id(const kiv::json::Value& value);

}  // namespace tessaloom::web
