#include "shell/invoke_route.hpp"

#include <algorithm>
#include <cstdint>

#include "events.hpp"
#include "file.hpp"
#include "hex.hpp"
#include "home.hpp"
#include "json/writer.hpp"
#include "mirror/mirror.hpp"
#include "shell/commands.hpp"

namespace tessaloom {

std::optional<std::filesystem::path> ScriptedHost::pick_file(const std::string& title) {
    HeadlessHost::pick_file(title);  // recorded like any dialog
    auto chosen = kiv::file::read(kiv::identity::home() / DIALOG_SETTING);
    if (!chosen || chosen->empty())
        return std::nullopt;
    return std::filesystem::path(*chosen);
}

namespace {

const std::string* text_of(const kiv::json::Value& args, std::string_view key) {
    const auto* value = args.find(key);
    return value ? value->get<std::string>() : nullptr;
}

std::uint32_t count_of(const kiv::json::Value& args, std::string_view key) {
    const auto* value = args.find(key);
    const auto* number = value ? value->get<std::uint64_t>() : nullptr;
    return number ? std::uint32_t(std::min<std::uint64_t>(*number, UINT32_MAX)) : 0;
}

// A phone's mirror session as the core hands it to the shell: its screen at the start
// ({"evento":"celularInfo","id","nome","largura","altura","rotacao"}) or turned
// ("celularTamanho", the same fields), or one video message as the phone sent it
// ({"evento":"celularQuadro","id","dados":hex}).
std::optional<kiv::mirror::Event> mirror_event(const std::string& kind,
                                               const kiv::json::Value& args) {
    const auto* id = text_of(args, "id");
    if (!id)
        return std::nullopt;
    const auto* name = text_of(args, "nome");
    kiv::mirror::Info info{*id,
                           name ? *name : "",
                           std::nullopt,
                           count_of(args, "largura"),
                           count_of(args, "altura"),
                           count_of(args, "rotacao")};
    const auto* data = text_of(args, "dados");
    auto bytes = data ? kiv::hex::decode(*data) : std::nullopt;
    if (kind == "celularInfo")
        return info;
    if (kind == "celularTamanho")
        return kiv::mirror::Size{info};
    if (kind == "celularQuadro" && bytes)
        return kiv::mirror::Frame{*id, std::move(*bytes)};
    return std::nullopt;
}

// "teste_evento": an incoming drag ({"evento":"dragIncoming","primeiro":name}) or its end on the
// core's event bus of this process, as a peer's drag puts them there, or a phone's mirror event
// handed to the shell's mirror sink.
kiv::Result<std::string> emit_test_event(const kiv::json::Value& args) {
    const auto* event = args.find("evento");
    const auto* kind = event ? event->get<std::string>() : nullptr;
    const auto* first = args.find("primeiro");
    if (kind && *kind == "dragIncoming" && first && first->get<std::string>())
        kiv::events::emit(kiv::events::DragIncoming{"teste", 1, *first->get<std::string>()});
    else if (kind && *kind == "dragIncomingEnd")
        kiv::events::emit(kiv::events::DragIncomingEnd{});
    else if (auto mirrored = kind ? mirror_event(*kind, args) : std::nullopt)
        kiv::mirror::emit(std::move(*mirrored));
    else
        return kiv::fail("evento de teste desconhecido");
    return "null";
}

}  // namespace

void InvokeRoute::attach(Context context) {
    std::lock_guard held(lock_);
    context_.emplace(std::move(context));
}

kiv::daemon::local::Extension InvokeRoute::extension(kiv::daemon::local::Extension next) {
    return [this, next = std::move(next)](const kiv::daemon::local::Request& request) {
        if (request.request == "invoke")
            return answer(request);
        return next ? next(request) : std::nullopt;
    };
}

std::optional<kiv::daemon::local::Reply> InvokeRoute::answer(
    const kiv::daemon::local::Request& request) {
    std::optional<Context> context = [this] {
        std::lock_guard held(lock_);
        return context_;
    }();
    if (!context)
        return kiv::daemon::local::Reply{kiv::fail("o Tessaloom ainda está começando"), {}};
    if (request.command == "teste_evento")
        return kiv::daemon::local::Reply{
            emit_test_event(request.args.value_or(kiv::json::Value{kiv::json::Object{}})), {}};
    std::string args = request.args ? kiv::json::write(*request.args) : "{}";
    return kiv::daemon::local::Reply{dispatch_and_wait(*context, request.command.value_or(""), args,
                                                       request.window.value_or("main")),
                                     {}};
}

}  // namespace tessaloom
