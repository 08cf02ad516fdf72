// Files dragged between machines, on both ends. The controller's capture reports a file drag
// crossing the edge (drag out) or a drag the user carried back from the controlled peer; the
// drag messages travel on the control session and the files on a connection of their own. The
// machine where they are dropped places them and answers DragPlaced; the machine they came from
// then moves its originals to the Trash, so a drag between machines moves the files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "channel/msg.hpp"
#include "daemon/state.hpp"
#include "input/event.hpp"

namespace kiv::daemon {

struct Session;

// A drop counts when at most this many whole seconds passed.
inline constexpr std::int64_t DROP_WINDOW_WHOLE_SECONDS = 4;

// The hint logged when the files could only go to the received-files folder.
inline constexpr const char* DROP_HINT =
    "solte numa pasta ou na mesa para os arquivos irem direto para lá";

// Records the drag going out to the session's peer, announces it and sends the files on a
// worker thread.
void send_dragged(State& state, const ChannelRef& session,
                  const std::vector<std::filesystem::path>& paths);
// Places the incoming drag once it is both dropped and received; at most once per drag, from
// whichever thread gets there.
void finish_drop(State& state);
// True, and cleared, when the local drag session pending for a drag back is `id`'s.
bool take_pending_drag(State& state, const std::string& id);

// The capture's drag steps. `target` is the session in `active` (possibly none).
void on_drag_out(State& state, const ChannelRef& target,
                 const std::vector<std::filesystem::path>& paths);
void on_drag_back_ask(State& state, const ChannelRef& target);
void on_drag_back_drop(State& state);
// The drag rules that come before the hand-over: true when the event is used up (the release
// that drops a drag out is not forwarded).
bool drag_rule_consumes(State& state, const ChannelRef& target, const input::InputEvent& event);

// The control session's drag messages.
void on_drag_start(Session& session, const channel::DragStart& start);
void on_drag_drop(Session& session);
void on_drag_cancel(Session& session);
void on_drag_placed(Session& session, const channel::DragPlaced& placed);
void on_drag_ask(Session& session);
// The session with `id` ended: a local drag still held for it ends.
void end_drag_of(State& state, const std::string& id);

// The serial of the drag from `id` now announced, when any: the one a set offered now joins.
std::optional<std::uint64_t> current_drag(State& state, const std::string& id);
// The serial of the drag from `id` once announced, waiting up to the state's
// `drag_announce_wait` for its DragStart; none when it does not come.
std::optional<std::uint64_t> announced_drag(State& state, const std::string& id);
// A dragged set from `id` arrived for the drag with `serial`: it joins that drag when it is
// still the one recorded, else it is deleted. Then the drop may finish.
void take_dropped_set(State& state, const std::string& id, std::optional<std::uint64_t> serial,
                      std::vector<std::filesystem::path> paths);

// Deletes received files (folders with their contents, errors ignored) and the set's folder.
void delete_received(const std::vector<std::filesystem::path>& paths);
// Removes the folders the received paths arrived in, when nothing is left in them.
void forget_set_folders(const std::vector<std::filesystem::path>& paths);

}  // namespace kiv::daemon
