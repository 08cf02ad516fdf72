#include "daemon/session.hpp"

#include <algorithm>
#include <cerrno>
#include <variant>

#include <fmt/format.h>

#include "daemon/drags.hpp"
#include "daemon/layout.hpp"
#include "daemon/screens.hpp"
#include "events.hpp"
#include "input/capture.hpp"
#include "say.hpp"
#include "superhost/superhost.hpp"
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

// The error that ended the receive loop.
Error receive_until_silent(Session& session) {
    while (true) {
        auto incoming = session.channel->recv();
        if (!incoming)
            return incoming.error();
        if (auto* msg = std::get_if<channel::Msg>(&*incoming))
            handle(session, *msg);
    }
}

// The connection itself went (closed, reset, silent, shut down here), as opposed to the peer
// sending something that could not be taken: those end with the system's text or the end of
// the stream.
bool connection_lost(const Error& error) {
    static const std::string texts[] = {
        "failed to fill whole buffer",
        "timed out",
        errno_text(EAGAIN),
        errno_text(ETIMEDOUT),
        errno_text(ECONNRESET),
        errno_text(EPIPE),
        errno_text(ENOTCONN),
        errno_text(ECONNABORTED),
        errno_text(EHOSTUNREACH),
        errno_text(ENETUNREACH),
        errno_text(ENETDOWN),
        errno_text(EBADF),
    };
    return std::ranges::find(texts, error.text()) != std::end(texts);
}

// "desconectado de {}", with the reason when the peer's own input ended the session.
std::string disconnect_line(const Session& session, const Error& ended_by) {
    auto line = fmt::format("desconectado de {}", text::escape_control(session.name));
    if (!connection_lost(ended_by))
        line += fmt::format(": {}", text::escape_control(ended_by.text()));
    return line;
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
            [&](std::map<std::string, std::vector<Rect>>& map) { map.erase(session.id); });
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

void tear_down(Session& session, const Error& ended_by) {
    State& state = *session.state;
    session.channel->shutdown();
    const bool removed = unregister(state, session);
    end_drag_of(state, session.id);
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
    if (removed) {
        say(disconnect_line(session, ended_by));
        refresh_awake(state);
        refresh_layout(state);
        events::emit(events::Changed{});
    }
    session.remote.end(state);
}

}  // namespace

void serve(const StateRef& state, ChannelRef channel, std::string name) {
    channel->set_read_timeout(state->timing.session_silence);
    Session session{state, channel, channel->remote_key(), std::move(name), false, {}};
    if (!register_session(*state, channel, session.id))
        return;
    open_session(session);
    auto ended_by = receive_until_silent(session);
    tear_down(session, ended_by);
}

}  // namespace kiv::daemon
