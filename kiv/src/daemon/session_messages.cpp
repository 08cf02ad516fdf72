// The control session's handling of each message, one function per message kind; kinds without
// a function here are ignored.
#include <variant>

#include "audio/service_standin.hpp"
#include "daemon/dial.hpp"
#include "daemon/layout_standin.hpp"
#include "daemon/session.hpp"
#include "events.hpp"
#include "peers.hpp"

namespace kiv::daemon {
namespace {

bool from_computer(const Session& session) {
    return peer_kind(*session.state, session.id) == "computer";
}

struct Handlers {
    Session& session;

    void operator()(const channel::Clipboard& clip) const {
        (void)session.state->clipboard_in.send(
            IncomingClip{session.name, clipboard::Content{clip.text}});
    }

    void operator()(const channel::Intro& intro) const {
        session.state->peer_os.with(
            [&](std::map<std::string, std::string>& map) { map[session.id] = intro.os; });
        (void)identity::set_peer_os(session.id, intro.os);
        refresh_layout(*session.state);
        events::emit(events::Changed{});
        session.introduced = true;
    }

    void operator()(const channel::AudioCall&) const {
        if (!from_computer(session))
            return;
        audio::call_received(
            [state = session.state, id = session.id] {
                return connect(*state, id, channel::Role::Audio);
            },
            session.name);
    }

    void operator()(const channel::AudioTake& take) const {
        if (from_computer(session))
            audio::yield_to(session.name, take.since);
    }

    template <class Other>
    void operator()(const Other&) const {}
};

}  // namespace

void handle(Session& session, const channel::Msg& msg) {
    std::visit(Handlers{session}, msg);
}

}  // namespace kiv::daemon
