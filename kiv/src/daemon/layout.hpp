// The cursor target and the hand-over of keyboard and mouse on the machine the user touches:
// `refresh_layout` chooses the one connected computer that can receive the cursor and arms the
// capture for it, `ensure_capture` starts the capture and its consumer thread once, and
// `on_capture_event` announces each hand-over and forwards every input event to the target's
// control session, taking control back when there is no target or a send fails.
#pragma once

#include <functional>

#include "chan.hpp"
#include "daemon/state.hpp"
#include "input/event.hpp"

namespace kiv::daemon {

// Chooses the cursor target and arms the capture for it, or disarms it when there is none. One
// call at a time; a target replaced while it had the keyboard and mouse gets a Leave.
void refresh_layout(State& state);
// Starts the input capture once; true when it runs. A failed start is tried again next call.
bool ensure_capture(State& state);
// Handles one event of the capture; called by the consumer thread only, in the tap's order.
void on_capture_event(State& state, const input::InputEvent& event);

// Takes events until the queue closes and hands each to `handle`: what queued up meanwhile is
// drained at once and consecutive Moves merge into one (latest position, summed deltas).
void consume_capture(chan::Receiver<input::InputEvent>& events,
                     const std::function<void(const input::InputEvent&)>& handle);

}  // namespace kiv::daemon
