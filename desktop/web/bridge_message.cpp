#include "bridge_message.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "json/reader.hpp"

namespace tessaloom::web {

namespace {

using kiv::json::Value;

std::unexpected<kiv::Error> invalid(std::string_view why) {
    return kiv::fail(fmt::format("mensagem da ponte inválida: {}", why));
}

const std::string* text_field(const Value& object, std::string_view key) {
    const Value* field = object.find(key);
    return field ? field->get<std::string>() : nullptr;
}

std::optional<Builtin> granted(std::string_view op, bool test_hooks) {
    static constexpr std::array<std::pair<std::string_view, Builtin>, 4> pages{{
        {"window.hide", Builtin::hide},
        {"window.startDragging", Builtin::start_dragging},
        {"window.toggleMaximize", Builtin::toggle_maximize},
        {"dialog.ask", Builtin::ask},
    }};
    static constexpr std::array<std::pair<std::string_view, Builtin>, 5> tests{{
        {"test.emit", Builtin::test_emit},
        {"test.push", Builtin::test_push},
        {"test.waiting", Builtin::test_waiting},
        {"test.later", Builtin::test_later},
        {"test.report", Builtin::test_report},
    }};
    for (const auto& [name, builtin] : pages) {
        if (name == op)
            return builtin;
    }
    if (test_hooks) {
        for (const auto& [name, builtin] : tests) {
            if (name == op)
                return builtin;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string not_allowed(std::string_view op) {
    return fmt::format("operação `{}` não permitida", op);
}

kiv::Result<BridgeMessage> read_bridge_message(std::string_view text, bool test_hooks) {
    auto parsed = kiv::json::parse(text);
    if (!parsed || !parsed->get<kiv::json::Object>())
        return invalid("não é um objeto JSON");
    Value& message = *parsed;
    const std::string* kind = text_field(message, "kind");
    if (!kind || (*kind != "invoke" && *kind != "builtin"))
        return invalid("tipo desconhecido");
    const Value* args = message.find("args");
    if (!args || !args->get<kiv::json::Object>())
        return invalid("args precisa ser um objeto");
    if (*kind == "invoke") {
        const std::string* cmd = text_field(message, "cmd");
        if (!cmd)
            return invalid("cmd precisa ser um texto");
        return Invoke{*cmd, *args};
    }
    const std::string* op = text_field(message, "op");
    if (!op)
        return invalid("op precisa ser um texto");
    auto builtin = granted(*op, test_hooks);
    if (!builtin)
        return kiv::fail(not_allowed(*op));
    return BuiltinCall{*builtin, *args};
}

kiv::Result<AskRequest> read_ask(const Value& args) {
    const std::string* message = text_field(args, "message");
    if (!message)
        return kiv::fail("dialog.ask: message precisa ser um texto");
    AskRequest ask{*message, "Tessaloom", "info", "Ok", std::nullopt};
    if (const auto* title = text_field(args, "title"))
        ask.title = *title;
    if (const auto* kind = text_field(args, "kind"))
        ask.kind = *kind;
    if (const auto* ok = text_field(args, "okLabel"))
        ask.ok_label = *ok;
    if (const auto* cancel = text_field(args, "cancelLabel"))
        ask.cancel_label = *cancel;
    return ask;
}

std::optional<std::uint64_t> channel_id(const Value& value) {
    const auto* members = value.get<kiv::json::Object>();
    if (!members || members->size() != 1)
        return std::nullopt;
    const Value* id = value.find("__tl_canal");
    const auto* number = id ? id->get<std::uint64_t>() : nullptr;
    if (!number)
        return std::nullopt;
    return *number;
}

}  // namespace tessaloom::web
