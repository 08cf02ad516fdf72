#include "daemon/remote_input.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "daemon/session.hpp"
#include "events.hpp"
#include "input/platform.hpp"
#include "say.hpp"
#include "text.hpp"

namespace kiv::daemon {
namespace {

using input::InputEvent;

bool may_be_controlled(const State& state) {
    if (!state.monitors.with([](const auto& monitors) { return monitors.has_value(); }))
        return false;
    return state.settings.with(
        [](const settings::Settings& s) { return s.input && !s.paused && !s.super_host; });
}

// The translator for a peer's keys: only when its system is known and translation is on.
std::optional<input::shortcuts::Translator> translator_for(const Session& session) {
    auto os = session.state->peer_os.with([&](const std::map<std::string, std::string>& map) {
        auto found = map.find(session.id);
        return found == map.end() ? std::nullopt : std::optional(found->second);
    });
    bool translate = session.state->settings.with(
        [](const settings::Settings& s) { return s.translate_shortcuts; });
    if (!os || !translate)
        return std::nullopt;
    return input::shortcuts::Translator(input::shortcuts::os_kind(*os),
                                        input::shortcuts::OWN_OS_KIND);
}

// The event with its position brought inside the bounding box of this machine's monitors: a
// peer's coordinates are taken as they come only as far as they land on a screen here.
InputEvent on_screen(const State& state, InputEvent event) {
    auto box = state.monitors.with([](const std::optional<std::vector<Rect>>& monitors) {
        std::optional<std::array<double, 4>> bounds;  // left, top, right, bottom (inclusive)
        for (const auto& r : monitors.value_or(std::vector<Rect>{})) {
            const std::array<double, 4> edges = {double(r.x), double(r.y), double(r.x) + r.w - 1,
                                                 double(r.y) + r.h - 1};
            bounds = bounds ? std::array<double, 4>{std::min((*bounds)[0], edges[0]),
                                                    std::min((*bounds)[1], edges[1]),
                                                    std::max((*bounds)[2], edges[2]),
                                                    std::max((*bounds)[3], edges[3])}
                            : edges;
        }
        return bounds;
    });
    auto clamp = [&](double& x, double& y) {
        if (!box)
            return;
        x = std::clamp(x, (*box)[0], std::max((*box)[0], (*box)[2]));
        y = std::clamp(y, (*box)[1], std::max((*box)[1], (*box)[3]));
    };
    if (auto* enter = std::get_if<InputEvent::Enter>(&event.kind))
        clamp(enter->x, enter->y);
    else if (auto* move = std::get_if<InputEvent::Move>(&event.kind))
        clamp(move->x, move->y);
    return event;
}

}  // namespace

void RemoteInput::on_input(Session& session, const InputEvent& received) {
    if (!accepts(session, received)) {
        // Control ends here even when its Leave can no longer be accepted, so nothing stays
        // held down and the peer no longer shows as the controller.
        if (injecting_)
            leave(session, InputEvent{InputEvent::Leave{}});
        return;
    }
    const InputEvent event = on_screen(*session.state, received);
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, InputEvent::Enter>)
                enter(session, event);
            else if constexpr (std::is_same_v<Kind, InputEvent::Leave>)
                leave(session, event);
            else if constexpr (std::is_same_v<Kind, InputEvent::Key>)
                key(kind);
            else
                injector_->handle(event);
        },
        event.kind);
}

bool RemoteInput::accepts(Session& session, const InputEvent& event) {
    if (!may_be_controlled(*session.state))
        return false;
    if (std::holds_alternative<InputEvent::Enter>(event.kind)) {
        if (!arranged_computer(*session.state, session.id))
            return false;
    } else if (!injecting_) {
        return false;
    }
    if (!ensure_injector(*session.state))
        return false;
    injecting_ = true;
    return true;
}

bool RemoteInput::ensure_injector(State& state) {
    if (injector_)
        return true;
    injector_ = input::Injector::create(input::platform());
    if (injector_)
        ++state.injectors;
    return injector_.has_value();
}

void RemoteInput::enter(Session& session, const InputEvent& event) {
    translator_ = translator_for(session);
    sayf("← teclado e mouse de {}", text::escape_control(session.name));
    session.state->controlled_by.set(session.name);
    events::emit(events::ControlFrom{session.name});
    injector_->handle(event);
}

void RemoteInput::leave(Session& session, const InputEvent& event) {
    sayf("→ teclado e mouse devolvidos a {}", text::escape_control(session.name));
    session.state->controlled_by.set(std::nullopt);
    events::emit(events::ControlReturned{});
    if (translator_)
        inject_strokes(translator_->release_all());
    injecting_ = false;
    injector_->handle(event);
}

void RemoteInput::key(const InputEvent::Key& key) {
    if (translator_)
        inject_strokes(translator_->translate(key.hid, key.down));
    else
        injector_->key(key.hid, key.down);
}

void RemoteInput::inject_strokes(const std::vector<input::shortcuts::Stroke>& strokes) {
    for (auto [usage, down] : strokes)
        injector_->key(usage, down);
}

void RemoteInput::end(State& state) {
    translator_.reset();
    if (!injector_)
        return;
    injector_->release_all();
    injector_.reset();
    --state.injectors;
}

}  // namespace kiv::daemon
