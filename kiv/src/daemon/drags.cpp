#include "daemon/drags.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <variant>

#include "clipsync/clipsync.hpp"
#include "daemon/dial.hpp"
#include "daemon/session.hpp"
#include "dragdrop/dragdrop.hpp"
#include "events.hpp"
#include "file.hpp"
#include "input/capture.hpp"
#include "say.hpp"
#include "text.hpp"
#include "thread.hpp"

namespace kiv::daemon {
namespace {

using input::InputEvent;
using Paths = std::vector<std::filesystem::path>;
using Phase = IncomingDrag::Phase;

void detached(std::function<void()> body) {
    if (!spawn(std::move(body)))
        panic("failed to spawn thread");
}

void end_local_drag_apart() {
    detached([] { input::cancel_local_drag(); });
}

// Whether `since` lies inside the drop window; a clock that reads earlier counts as inside.
bool inside_drop_window(DragClock::time_point since, DragClock::time_point now) {
    if (now < since)
        return true;
    return std::chrono::duration_cast<std::chrono::seconds>(now - since).count() <=
           DROP_WINDOW_WHOLE_SECONDS;
}

clipsync::ClipItem item_of(const std::filesystem::path& path) {
    struct stat info {};
    std::uint64_t size = ::stat(path.c_str(), &info) == 0 ? std::uint64_t(info.st_size) : 0;
    return {file::final_name(path).value_or(""), size};
}

std::string escaped(const std::string& name) {
    return text::escape_control(name);
}

// Moves the originals of a placed drag to the Trash, first ending the local drag session when
// one is still held for it.
void trash_originals(OutgoingDrag drag, bool end_local_drag) {
    detached([drag = std::move(drag), end_local_drag] {
        if (end_local_drag)
            input::cancel_local_drag();
        if (auto moved = dragdrop::trash(drag.paths); !moved)
            return sayf("os arquivos chegaram, mas os originais ficaram aqui: {}",
                        moved.error().chain());
        sayf("→ {} item(ns) movido(s) para {}; os originais foram para a Lixeira",
             drag.paths.size(), escaped(peer_name(drag.peer)));
    });
}

// The set of drag `serial` reached the peer: when the peer already placed it, its originals go.
void delivered(State& state, std::uint64_t serial) {
    auto ready = state.outgoing_drag.with([&](std::optional<OutgoingDrag>& out) {
        std::optional<OutgoingDrag> taken;
        if (!out || out->serial != serial)
            return taken;
        out->delivered = true;
        if (out->placed)
            taken = std::exchange(out, std::nullopt);
        return taken;
    });
    if (ready)
        trash_originals(std::move(*ready), false);
}

void send_set(const StateRef& state, const std::string& peer, const Paths& paths,
              std::uint64_t serial) {
    const std::string name = escaped(peer_name(peer));
    const clipboard::Content content{clipboard::Files{paths}};
    auto sent = [&]() -> Result<void> {
        auto prepared = clipsync::prepare(content);
        if (!prepared)
            return std::unexpected(prepared.error());
        auto channel = connect(*state, peer, channel::Role::Drop);
        if (!channel)
            return std::unexpected(channel.error());
        return clipsync::send(**channel, *prepared, [] { return true; });
    }();
    if (!sent) {
        sayf("os arquivos arrastados não chegaram a {}: {}", name, sent.error().chain());
        if (take_pending_drag(*state, peer))
            input::cancel_local_drag();
        return;
    }
    sayf("→ arquivos arrastados entregues a {} ({})", name, content.describe());
    delivered(*state, serial);
}

void place_drop(IncomingDrag drop, ChannelRef session) {
    const auto& received = *drop.received;
    const std::string name = escaped(drop.name);
    auto [folder, under_point] = dragdrop::target_at(drop.x, drop.y);
    auto placed = dragdrop::place(folder, received);
    if (!placed) {
        sayf("não consegui pôr os arquivos de {} no lugar: {}", name, placed.error().chain());
        if (session)
            (void)session->send(channel::DragCancel{});
        return;
    }
    forget_set_folders(received);
    const std::size_t n = placed->size();
    sayf("← {} arquivo(s) de {} em {}", n, name, folder.string());
    if (session) {
        if (n == received.size())
            (void)session->send(channel::DragPlaced{std::uint32_t(
                std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()))});
        else
            (void)session->send(channel::DragCancel{});
    }
    for (const auto& path : *placed)
        events::emit(events::FileReceived{drop.name, path.string()});
    if (!under_point)
        say(DROP_HINT);
}

// Marks the incoming drag from `peer` dropped at (x, y); `announced_only` leaves one that was
// dropped already as it is.
bool mark_dropped(State& state, const std::string& peer, std::pair<double, double> at,
                  bool announced_only) {
    return state.incoming_drag.with([&](std::optional<IncomingDrag>& in) {
        if (!in || in->peer != peer || (announced_only && in->phase != Phase::Announced))
            return false;
        in->phase = Phase::Dropped;
        std::tie(in->x, in->y) = at;
        return true;
    });
}

// The drop of a drag back parked for `peer` while the drop window lasts, taken out.
std::optional<DragBack::Drop> take_parked_drop(State& state, const std::string& peer) {
    const auto now = state.now();
    return state.drag_back.with([&](DragBack& back) {
        std::optional<DragBack::Drop> taken;
        if (back.peer != peer || !back.drop || !inside_drop_window(back.asked, now) ||
            !inside_drop_window(back.drop->at, now))
            return taken;
        taken = back.drop;
        back.peer.reset();
        return taken;
    });
}

}  // namespace

void forget_set_folders(const Paths& paths) {
    // Each set arrives in a folder of its own; once emptied it is of no use.
    for (const auto& path : paths)
        (void)::rmdir(path.parent_path().c_str());
}

void delete_received(const Paths& paths) {
    for (const auto& path : paths) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    forget_set_folders(paths);
}

bool take_pending_drag(State& state, const std::string& id) {
    return state.pending_local_drag.with([&](std::optional<std::string>& pending) {
        if (pending != id)
            return false;
        pending.reset();
        return true;
    });
}

void send_dragged(State& state, const ChannelRef& session, const Paths& paths) {
    const std::string peer = session->remote_key();
    const std::uint64_t serial = ++state.drag_serials;
    state.outgoing_drag.set(OutgoingDrag{peer, paths, serial});
    channel::DragStart start;
    std::ranges::transform(paths, std::back_inserter(start.items), item_of);
    (void)session->send(start);
    detached([owner = state.shared_from_this(), peer, paths, serial] {
        send_set(owner, peer, paths, serial);
    });
}

void finish_drop(State& state) {
    auto ready = state.incoming_drag.with([](std::optional<IncomingDrag>& in) {
        std::optional<IncomingDrag> taken;
        if (in && in->phase == Phase::Dropped && in->received)
            taken = std::exchange(in, std::nullopt);
        return taken;
    });
    if (!ready)
        return;
    ChannelRef session = session_of(state, ready->peer);
    detached([drop = std::move(*ready), session] { place_drop(drop, session); });
}

void on_drag_out(State& state, const ChannelRef& target, const Paths& paths) {
    if (!target)
        return;
    state.dragging.set(target->remote_key());
    send_dragged(state, target, paths);
}

void on_drag_back_ask(State& state, const ChannelRef& target) {
    if (!target)
        return;
    state.drag_back.set(DragBack{target->remote_key(), state.now(), std::nullopt});
    (void)target->send(channel::DragAsk{});
}

void on_drag_back_drop(State& state) {
    auto taken = state.drag_back.with([](DragBack& back) {
        std::optional<DragBack> was;
        if (back.peer)
            was = std::exchange(back, DragBack{});
        return was;
    });
    if (!taken)
        return;
    const auto at = input::cursor_location();
    const std::string peer = *taken->peer;
    if (mark_dropped(state, peer, at, true)) {
        events::emit(events::DragIncomingEnd{});
        return finish_drop(state);
    }
    const auto now = state.now();
    if (!inside_drop_window(taken->asked, now))
        return;
    state.drag_back.set(DragBack{peer, taken->asked, DragBack::Drop{at.first, at.second, now}});
    // A DragStart handled between the look above and the parking found no drop: it gets this
    // one now.
    if (current_drag(state, peer) && take_parked_drop(state, peer) &&
        mark_dropped(state, peer, at, true)) {
        events::emit(events::DragIncomingEnd{});
        finish_drop(state);
    }
}

bool drag_rule_consumes(State& state, const ChannelRef& target, const InputEvent& event) {
    if (!target || !state.dragging.get())
        return false;
    const auto* button = std::get_if<InputEvent::Button>(&event.kind);
    if (button && button->button == 0 && !button->down) {
        state.dragging.set(std::nullopt);
        (void)target->send(channel::DragDrop{});
        return true;
    }
    if (std::holds_alternative<InputEvent::Leave>(event.kind)) {
        state.dragging.set(std::nullopt);
        (void)target->send(channel::DragCancel{});
    }
    return false;
}

void on_drag_start(Session& session, const channel::DragStart& start) {
    State& state = *session.state;
    if (!arranged_computer(state, session.id))
        return;
    // Its set is refused when it comes, with the reason for the sender.
    if (paused(state))
        return sayf("← {} quer arrastar {} item(ns) para cá: {}", escaped(session.name),
                    start.items.size(), PAUSED);
    sayf("← {} está arrastando {} item(ns) para cá", escaped(session.name), start.items.size());
    events::emit(events::DragIncoming{session.name, start.items.size(),
                                      start.items.empty() ? "" : start.items.front().name});
    auto drop = take_parked_drop(state, session.id);
    IncomingDrag fresh{drop ? Phase::Dropped : Phase::Announced,
                       drop ? drop->x : 0,
                       drop ? drop->y : 0,
                       session.id,
                       session.name,
                       std::nullopt,
                       ++state.drag_serials};
    state.incoming_drag.with([&](std::optional<IncomingDrag>& in) {
        // The drag it replaces gets no DragPlaced, so its sender keeps the originals: what
        // arrived of it is only our own copy.
        if (in && in->received)
            delete_received(*in->received);
        in = std::move(fresh);
    });
    if (drop)
        events::emit(events::DragIncomingEnd{});
}

void on_drag_drop(Session& session) {
    events::emit(events::DragIncomingEnd{});
    mark_dropped(*session.state, session.id, input::cursor_location(), false);
    finish_drop(*session.state);
}

void on_drag_cancel(Session& session) {
    State& state = *session.state;
    if (take_pending_drag(state, session.id)) {
        sayf("o arrasto para {} não foi concluído; os arquivos ficaram aqui",
             escaped(session.name));
        end_local_drag_apart();
    }
    state.drag_back.with([&](DragBack& back) {
        if (back.peer == session.id)
            back.peer.reset();
    });
    events::emit(events::DragIncomingEnd{});
    state.incoming_drag.with([&](std::optional<IncomingDrag>& in) {
        if (!in || in->peer != session.id)
            return;
        if (in->received)
            delete_received(*in->received);
        in.reset();
    });
}

void on_drag_placed(Session& session, const channel::DragPlaced& placed) {
    State& state = *session.state;
    const bool end_local_drag = take_pending_drag(state, session.id);
    auto ready = state.outgoing_drag.with([&](std::optional<OutgoingDrag>& out) {
        std::optional<OutgoingDrag> taken;
        if (!out || out->peer != session.id || out->paths.size() != placed.count)
            return taken;
        out->placed = true;
        if (out->delivered)
            taken = std::exchange(out, std::nullopt);
        return taken;
    });
    if (ready)
        return trash_originals(std::move(*ready), end_local_drag);
    // Unmatched, or placed before this side's own send ended: the Trash waits for that send.
    if (end_local_drag)
        end_local_drag_apart();
}

void on_drag_ask(Session& session) {
    input::Injector* injector = session.remote.injector();
    if (!session.remote.injecting() || !injector || !injector->buttons[0]) {
        (void)session.channel->send(channel::DragCancel{});
        return;
    }
    auto files = input::dragged_files();
    if (files.change_count == injector->drag_count || files.paths.empty()) {
        (void)session.channel->send(channel::DragCancel{});
        return;
    }
    sayf("→ arrastando {} item(ns) daqui para {}", files.paths.size(), escaped(session.name));
    // The release that comes with the peer's Leave must not end the drag held here.
    injector->buttons[0] = false;
    session.state->pending_local_drag.set(session.id);
    send_dragged(*session.state, session.channel, files.paths);
}

void end_drag_of(State& state, const std::string& id) {
    if (take_pending_drag(state, id))
        end_local_drag_apart();
}

std::optional<std::uint64_t> current_drag(State& state, const std::string& id) {
    return state.incoming_drag.with([&](const std::optional<IncomingDrag>& in) {
        return in && in->peer == id ? std::optional(in->serial) : std::nullopt;
    });
}

std::optional<std::uint64_t> announced_drag(State& state, const std::string& id) {
    std::optional<std::uint64_t> serial;
    (void)wait_until([&] { return (serial = current_drag(state, id)).has_value(); },
                     state.timing.drag_announce_wait);
    return serial;
}

void take_dropped_set(State& state, const std::string& id, std::optional<std::uint64_t> serial,
                      Paths paths) {
    state.incoming_drag.with([&](std::optional<IncomingDrag>& in) {
        // A set joins only the drag that was current when it was offered; one whose drag was
        // replaced meanwhile belongs to none.
        if (!in || in->peer != id || !serial || in->serial != *serial)
            return delete_received(paths);
        if (in->received)
            delete_received(*in->received);
        in->received = std::move(paths);
    });
    finish_drop(state);
}

}  // namespace kiv::daemon
