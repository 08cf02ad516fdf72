#include "daemon/maintain.hpp"

#include <thread>

#include "daemon/dial.hpp"
#include "daemon/layout.hpp"
#include "daemon/screens.hpp"
#include "events.hpp"
#include "input/capture.hpp"

namespace kiv::daemon {
namespace {

// A session whose Ping cannot be sent is shut down; its receive then fails and it ends.
void ping_sessions(const State& state) {
    for (const auto& [id, channel] : session_list(state)) {
        if (!channel->send(channel::Ping{}))
            channel->shutdown();
    }
}

void redial_found(const StateRef& state) {
    auto ids = state->found.with([](const auto& found) {
        std::vector<std::string> keys;
        for (const auto& [id, record] : found)
            keys.push_back(id);
        return keys;
    });
    for (const auto& id : ids)
        try_connect(state, id);
}

void announce_monitors(State& state) {
    auto current = input::controllable_screen();
    bool changed = state.monitors.with([&](std::optional<std::vector<Rect>>& stored) {
        bool differs = stored != current;
        stored = current;
        return differs;
    });
    if (!changed)
        return;
    if (current) {
        auto screen = screen_of(*current);
        for (const auto& [id, channel] : session_list(state))
            (void)channel->send(screen);
    }
    events::emit(events::Changed{});
}

bool has_candidate(const State& state, const settings::Settings& settings) {
    auto super_hosts = state.super_hosts.get();
    return state.peer_monitors.with([&](const auto& peer_monitors) {
        for (const auto& [id, monitors] : peer_monitors) {
            if (super_hosts.contains(id))
                continue;
            if (settings.placement.contains(id) || state.default_edge)
                return true;
        }
        return false;
    });
}

void choose_cursor_target(State& state) {
    if (state.active.get())
        return;
    auto settings = state.settings.get();
    if (!settings.input || settings.paused || settings.super_host)
        return;
    if (has_candidate(state, settings))
        refresh_layout(state);
}

}  // namespace

void maintain(const StateRef& state) {
    while (true) {
        std::this_thread::sleep_for(state->timing.maintenance_interval);
        maintenance_pass(state);
    }
}

void maintenance_pass(const StateRef& state) {
    ping_sessions(*state);
    redial_found(state);
    refresh_awake(*state);
    announce_monitors(*state);
    choose_cursor_target(*state);
}

}  // namespace kiv::daemon
