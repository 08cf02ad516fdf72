#include "daemon/session.hpp"

#include <variant>

#include "daemon/layout_standin.hpp"
#include "daemon/screens.hpp"
#include "events.hpp"
#include "input/capture.hpp"
#include "say.hpp"
#include "stream/standin.hpp"
#include "text.hpp"

namespace kiv::daemon {
namespace {

// Registers the channel under the peer unless the registered one wins the tie-break; a
// replaced channel is shut down so its own session ends. False when the new one lost.
bool register_session(State& state, const ChannelRef& channel, const std::string& id) {
    const bool we_dial = sorts_first(state.own_id(), id);
    auto follows_rule = [&](const ChannelRef& c) { return c->initiator() == we_dial; };
    ChannelRef replaced;
    bool lost = false;
    state.sessions.with([&](Sessions& sessions) {
        auto registered = sessions.find(id);
        if (registered != sessions.end() && follows_rule(registered->second) &&
            !follows_rule(channel)) {
            lost = true;
        } else {
            if (registered != sessions.end())
                replaced = registered->second;
            sessions[id] = channel;
        }
        state.connecting.with([&](Ids& connecting) { connecting.erase(id); });
    });
    if (replaced)
        replaced->shutdown();
    if (lost)
        channel->shutdown();
    return !lost;
}

void open_session(Session& session) {
    sayf("conectado a {}", text::escape_control(session.name));
    refresh_awake(*session.state);
    events::emit(events::Changed{});
    (void)session.channel->send(channel::Intro{"computer", "linux"});
    if (session.state->settings.with([](const settings::Settings& s) { return s.super_host; }))
        (void)session.channel->send(channel::SuperHost{true});
    send_screen_and_arrange(*session.state, session.id, *session.channel);
}

void receive_until_silent(Session& session) {
    while (true) {
        auto incoming = session.channel->recv();
        if (!incoming)
            return;
        if (auto* msg = std::get_if<channel::Msg>(&*incoming))
            handle(session, *msg);
    }
}

// Removes the session when it is still the registered one, and with it what the peer told it
// (monitors, operating system, super-host mark), in one step under the sessions lock: a newer
// session of the peer registers under that lock too, so what it records is never erased here.
bool unregister(State& state, const Session& session) {
    return state.sessions.with([&](Sessions& sessions) {
        auto registered = sessions.find(session.id);
        if (registered == sessions.end() || registered->second != session.channel)
            return false;
        sessions.erase(registered);
        state.peer_monitors.with(
            [&](std::map<std::string, std::vector<input::Rect>>& map) { map.erase(session.id); });
        state.peer_os.with([&](std::map<std::string, std::string>& map) { map.erase(session.id); });
        state.super_hosts.with([&](Ids& set) { set.erase(session.id); });
        return true;
    });
}

// The peer no longer controls this machine.
void return_control(State& state, const Session& session) {
    bool returned = state.controlled_by.with([&](std::optional<std::string>& controller) {
        if (controller != session.name)
            return false;
        controller.reset();
        return true;
    });
    if (returned)
        events::emit(events::ControlReturned{});
}

void tear_down(Session& session) {
    State& state = *session.state;
    session.channel->shutdown();
    const bool removed = unregister(state, session);
    if (removed) {
        superhost::source_gone(session.id);
        return_control(state, session);
    }
    state.active.with([&](ChannelRef& active) {
        if (active == session.channel) {
            active.reset();
            input::capture_set_peer(std::nullopt);
        }
    });
    if (!removed)
        return;
    sayf("desconectado de {}", text::escape_control(session.name));
    refresh_awake(state);
    refresh_layout(state);
    events::emit(events::Changed{});
}

}  // namespace

void serve(const StateRef& state, ChannelRef channel, std::string name) {
    channel->set_read_timeout(state->timing.session_silence);
    Session session{state, channel, channel->remote_key(), std::move(name)};
    if (!register_session(*state, channel, session.id))
        return;
    open_session(session);
    receive_until_silent(session);
    tear_down(session);
}

}  // namespace kiv::daemon
