// The control session's handling of each message, one function per message kind; kinds without
// a function here are ignored. Screens, arrangement and phone screens are taken only from
// computers; clipboard text and the super-host messages from any peer.
#include <variant>

#include "audio/service.hpp"
#include "daemon/clipboard.hpp"
#include "daemon/dial.hpp"
#include "daemon/drags.hpp"
#include "daemon/layout.hpp"
#include "daemon/screens.hpp"
#include "daemon/session.hpp"
#include "daemon/superhost_messages.hpp"
#include "events.hpp"
#include "peers.hpp"
#include "say.hpp"
#include "text.hpp"
#include "thread.hpp"

namespace kiv::daemon {
namespace {

// Longest operating-system text taken from a peer's Intro, in bytes.
constexpr std::size_t MAX_INTRO_OS = 64;

bool from_computer(const Session& session) {
    return peer_kind(*session.state, session.id) == "computer";
}

// A phone learns where its screen is shown, and gets the clipboard text once per session.
void greet_phone(const Session& session) {
    (void)session.channel->send(channel::MirrorOffer{monitor_label(*session.state, session.id)});
    if (session.introduced)
        return;
    if (!clipboard_enabled(*session.state))
        return;
    auto started = spawn(
        [state = session.state, channel = session.channel] { send_current_text(state, channel); });
    if (!started)
        panic("failed to spawn thread");
}

void greet_computer(Session& session) {
    place_by_default(session);
    auto screens =
        session.state->settings.with([](const settings::Settings& s) { return s.phone_screens; });
    (void)session.channel->send(channel::PhoneScreens{std::move(screens)});
}

struct Handlers {
    Session& session;

    void operator()(const channel::Clipboard& clip) const {
        (void)session.state->clipboard_in.send(
            IncomingClip{session.name, clipboard::Content{clipboard::Text{clip.text}}});
    }

    void operator()(const channel::Intro& intro) const {
        // What is kept of a peer's operating system goes into peers.json and every status
        // answer, so a peer cannot make either grow beyond a name's size.
        if (intro.os.size() > MAX_INTRO_OS) {
            sayf("Intro de {} recusado: sistema com mais de {} bytes",
                 text::escape_control(session.name), MAX_INTRO_OS);
            return;
        }
        session.state->peer_os.with(
            [&](std::map<std::string, std::string>& map) { map[session.id] = intro.os; });
        identity::set_peer_os(session.id, intro.os);
        if (intro.kind == "phone")
            greet_phone(session);
        else if (intro.kind == "computer")
            greet_computer(session);
        refresh_layout(*session.state);
        events::emit(events::Changed{});
        session.introduced = true;
    }

    void operator()(const channel::Screen& screen) const {
        if (from_computer(session))
            on_screen(session, screen);
    }

    void operator()(const channel::Arrange& arrange) const {
        if (from_computer(session))
            on_arrange(session, arrange);
    }

    void operator()(const channel::PhoneScreens& screens) const {
        if (from_computer(session))
            on_phone_screens(session, screens);
    }

    void operator()(const channel::Input& input) const {
        session.remote.on_input(session, input.event);
    }

    void operator()(const channel::SuperHost& message) const { on_super_host(session, message); }

    void operator()(const channel::DeskSource& source) const { on_desk_source(session, source); }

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

    void operator()(const channel::DragStart& start) const { on_drag_start(session, start); }
    void operator()(const channel::DragDrop&) const { on_drag_drop(session); }
    void operator()(const channel::DragCancel&) const { on_drag_cancel(session); }
    void operator()(const channel::DragPlaced& placed) const { on_drag_placed(session, placed); }
    void operator()(const channel::DragAsk&) const { on_drag_ask(session); }

    template <class Other>
    void operator()(const Other&) const {}
};

}  // namespace

void handle(Session& session, const channel::Msg& msg) {
    std::visit(Handlers{session}, msg);
}

}  // namespace kiv::daemon
