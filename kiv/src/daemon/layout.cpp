#include "daemon/layout.hpp"

#include <variant>

#include "channel/msg.hpp"
#include "daemon/drags.hpp"
#include "events.hpp"
#include "input/capture.hpp"
#include "input/geometry.hpp"
#include "say.hpp"
#include "text.hpp"
#include "thread.hpp"

namespace kiv::daemon {
namespace {

using input::InputEvent;

// A peer that announced no monitors is taken to have one full-HD screen.
const std::vector<Rect> SUBSTITUTE_MONITORS = {{0, 0, 1920, 1080}};

struct Target {
    std::string id;
    ChannelRef session;
    std::vector<Rect> monitors;
    std::optional<settings::Placement> placement;  // absent: armed at the default edge
    settings::Edge edge;
};

bool input_allowed(const settings::Settings& settings) {
    return settings.input && !settings.paused && !settings.super_host;
}

// The first peer, in identifier order, that announced monitors, has a session, is no super host
// and has an edge (its placement's, else the default one).
std::optional<Target> choose_target(const State& state, const settings::Settings& settings) {
    const auto super_hosts = state.super_hosts.get();
    const auto peers = state.peer_monitors.get();  // ordered byte by byte
    const auto sessions = state.sessions.get();
    for (const auto& [id, monitors] : peers) {
        if (super_hosts.contains(id))
            continue;
        auto session = sessions.find(id);
        if (session == sessions.end())
            continue;
        auto placed = settings.placement.find(id);
        if (placed != settings.placement.end())
            return Target{id, session->second, monitors, placed->second, placed->second.edge};
        if (state.default_edge)
            return Target{id, session->second, monitors, std::nullopt, *state.default_edge};
    }
    return std::nullopt;
}

input::PeerSetup setup_for(const State& state, const Target& target,
                           const settings::Settings& settings) {
    input::PeerSetup setup;
    setup.monitors = target.monitors.empty() ? SUBSTITUTE_MONITORS : target.monitors;
    setup.edge = target.edge;
    setup.corners = settings.corners;
    setup.mode = settings.mode;
    if (const auto& placement = target.placement) {
        auto local = state.monitors.get();
        std::optional<input::PlacementXY> xy;
        if (placement->x && placement->y)
            xy = input::PlacementXY{*placement->x, *placement->y};
        setup.window = input::window_for(local ? *local : input::local_monitors(), setup.monitors,
                                         placement->edge, placement->offset, xy);
    }
    return setup;
}

// Ends control on the capture's side and announces it when control was on.
void release(State& state) {
    input::capture_set_peer(std::nullopt);
    auto was = state.controlling.with(
        [](std::optional<std::string>& controlling) { return std::exchange(controlling, {}); });
    if (was)
        events::emit(events::ControlBack{});
}

void hand_over(State& state, const ChannelRef& target, const InputEvent& event) {
    if (std::holds_alternative<InputEvent::Enter>(event.kind)) {
        // A drag back still asked for is abandoned.
        state.drag_back.with([](DragBack& back) { back.peer.reset(); });
        const std::string name = target ? peer_name(target->remote_key()) : std::string();
        sayf("→ teclado e mouse em {} (Ctrl+Alt+Esc traz de volta)", text::escape_control(name));
        state.controlling.set(name);
        events::emit(events::ControlAway{name});
    } else if (std::holds_alternative<InputEvent::Leave>(event.kind)) {
        say("← teclado e mouse de volta");
        state.controlling.set(std::nullopt);
        events::emit(events::ControlBack{});
    }
}

// The capture's own drag kinds, which never travel: true when `event` was one.
bool drag_step(State& state, const ChannelRef& target, const InputEvent& event) {
    if (const auto* out = std::get_if<InputEvent::DragOut>(&event.kind))
        on_drag_out(state, target, out->paths);
    else if (std::holds_alternative<InputEvent::DragBackAsk>(event.kind))
        on_drag_back_ask(state, target);
    else if (std::holds_alternative<InputEvent::DragBackDrop>(event.kind))
        on_drag_back_drop(state);
    else
        return false;
    return true;
}

bool merge_moves(InputEvent& pending, const InputEvent& next) {
    auto* earlier = std::get_if<InputEvent::Move>(&pending.kind);
    auto* later = std::get_if<InputEvent::Move>(&next.kind);
    if (!earlier || !later)
        return false;
    *earlier = {later->x, later->y, earlier->dx + later->dx, earlier->dy + later->dy};
    return true;
}

}  // namespace

void refresh_layout(State& state) {
    ChannelRef left_behind;
    {
        // One call at a time, so `active` and the capture's set-up always name the same peer.
        std::lock_guard layout(state.layout_lock);
        const auto settings = state.settings.get();
        auto target = input_allowed(settings) ? choose_target(state, settings) : std::nullopt;
        if (target && !ensure_capture(state))
            target.reset();
        std::optional<input::PeerSetup> setup;
        if (target)
            setup = setup_for(state, *target, settings);
        ChannelRef chosen = target ? target->session : nullptr;
        ChannelRef before =
            state.active.with([&](ChannelRef& active) { return std::exchange(active, chosen); });
        const bool controlling = state.controlling.with(
            [](const std::optional<std::string>& name) { return name.has_value(); });
        if (controlling && before && before != chosen) {
            // The old target must hear that control ended, and the new one is reached only by
            // crossing again: the capture must not stay engaged into it.
            input::capture_set_peer(std::nullopt);
            left_behind = before;
        }
        input::capture_set_peer(std::move(setup));
    }
    if (left_behind)
        (void)left_behind->send(channel::Input{InputEvent{InputEvent::Leave{}}});
}

bool ensure_capture(State& state) {
    return state.capture_started.with([&](bool& started) {
        if (started)
            return true;
        auto events = input::capture_start();
        if (!events)
            return false;
        started = true;
        auto queue = std::make_shared<chan::Receiver<InputEvent>>(std::move(*events));
        auto consumer = spawn([owner = state.shared_from_this(), queue] {
            consume_capture(*queue,
                            [&](const InputEvent& event) { on_capture_event(*owner, event); });
        });
        if (!consumer)
            panic("failed to spawn thread");
        return true;
    });
}

void on_capture_event(State& state, const InputEvent& event) {
    const ChannelRef target = state.active.get();
    if (drag_step(state, target, event) || drag_rule_consumes(state, target, event))
        return;
    hand_over(state, target, event);
    if (!target || !target->send(channel::Input{event}))
        release(state);
}

void consume_capture(chan::Receiver<InputEvent>& events,
                     const std::function<void(const InputEvent&)>& handle) {
    while (auto first = events.recv()) {
        InputEvent pending = std::move(*first);
        while (auto next = events.try_recv()) {
            if (!merge_moves(pending, *next)) {
                handle(pending);
                pending = std::move(*next);
            }
        }
        handle(pending);
    }
}

}  // namespace kiv::daemon
