// The input capture: one process-wide state behind one lock, armed with the peer that can
// receive the cursor, and the state machine that decides for every local input event whether
// it passes to this machine or is swallowed and turned into `InputEvent`s for the peer. It
// detects the crossing of the configured edge under the crossing mode (also with files being
// dragged), and ends control on a push back or on Control+Alt+Escape.
//
// The lock is a plain mutex released when its holder unwinds, so a fatal error in one user
// does not stop later ones: they carry on with the state as it was left.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "chan.hpp"
#include "input/event.hpp"
#include "input/geometry.hpp"
#include "input/platform.hpp"
#include "input/tracker.hpp"
#include "settings.hpp"

namespace kiv::input {

// What the capture is armed with for the peer that can receive the cursor.
struct PeerSetup {
    std::optional<Window> window;  // absent for a peer armed at a default edge
    bool corners = true;
    settings::PassMode mode = settings::PassMode::Push;
    settings::Edge edge = settings::Edge::Right;
    std::vector<Rect> monitors;  // the peer's, in its own coordinates
};

// Mouse scale when KIV_MOUSE_SCALE is unset or not a finite number above 0.
inline constexpr double DEFAULT_MOUSE_SCALE = 1.25;
double mouse_scale();

namespace capture {

// Accumulated push toward the edge that crosses in push mode.
inline constexpr double PUSH_TO_CROSS = 40;
// A movement this far away from the edge forgets the push gathered so far.
inline constexpr double PUSH_RESET_BELOW = -3;
inline constexpr double SCROLL_FACTOR = 1.5;
inline constexpr std::chrono::milliseconds EDGE_LOG_INTERVAL{300};
// No drag pasteboard counts this far back.
inline constexpr std::int64_t UNKNOWN_DRAG_COUNT = -1;

struct CaptureState {
    explicit CaptureState(chan::Sender<InputEvent> sender) : events(std::move(sender)) {}

    std::optional<Tracker> tracker;  // present while a peer is set
    chan::Sender<InputEvent> events;
    Instant edge_log_at{};
    std::set<std::uint16_t> pressed;  // keys that went down while control was off
    double pressure = 0;
    double scroll_carry_x = 0, scroll_carry_y = 0;
    // Drag pasteboard change count at the last local left press; UNKNOWN_DRAG_COUNT after a press
    // learnt late, when any drag under way may have begun since.
    std::int64_t drag_count = 0;
    std::uint32_t held = 0;  // mouse buttons held down locally
    bool engaged = false;
    bool drag_out = false;
    bool remote_left_down = false;
    bool drag_back_pending = false;
    bool debug = false;
    settings::PassMode mode = settings::PassMode::Push;
    settings::Edge edge = settings::Edge::Right;
};

class Capture {
  public:
    // Makes the tap and a fresh state; nothing, and no change, when no tap can be made. The
    // platform must outlive the capture and its tap thread.
    std::optional<chan::Receiver<InputEvent>> start(Platform& platform);
    // Arms the capture for a peer, or disarms it with nothing. Does nothing before `start`.
    void set_peer(std::optional<PeerSetup> setup);
    // The tap callback: the verdict on one local input event.
    Verdict on_tap_event(const TapEvent& event);

    // Runs f on the state under the lock (nothing before `start`).
    template <class F>
    void inspect(F&& f) {
        std::lock_guard guard(lock_);
        if (state_)
            f(*state_);
    }

  private:
    Verdict on_button(CaptureState& s, const tap::Button& button);
    Verdict on_motion(CaptureState& s, const tap::Motion& motion, const Modifiers& held);
    Verdict on_drag_at_edge(CaptureState& s, const EntryPoint& entry);
    Verdict on_key(CaptureState& s, const tap::Key& key, const Modifiers& held);
    Verdict on_scroll(CaptureState& s, const tap::Scroll& scroll);
    // Detaches the cursor and starts control; false (nothing changed) when it cannot detach.
    // `file_drag`: another client's drag holds the pointer, so the cursor cannot be grabbed.
    bool engage(CaptureState& s, bool file_drag = false);
    // Queues Leave and gives the cursor back to the mouse, where it stands or at `reappear`.
    void end_control(CaptureState& s, std::optional<Step::Leave> reappear = std::nullopt);
    void log_edge(CaptureState& s, std::int32_t x, std::int32_t y, const tap::Motion& motion);
    void end_local_drag_apart();

    std::mutex lock_;
    std::optional<CaptureState> state_;
    Platform* platform_ = nullptr;
};

// The capture of this process; never destroyed, as its tap thread runs until the process ends.
inline Capture& STATE = *new Capture();

}  // namespace capture

// Starts the capture of this process on its platform (once per process).
std::optional<chan::Receiver<InputEvent>> capture_start();
void capture_set_peer(std::optional<PeerSetup> setup);

// The drag pasteboard of this process's platform.
DraggedFiles dragged_files();
// Ends a local drag the system still tracks; blocks briefly.
void cancel_local_drag();
// Where this process's platform has the cursor.
std::pair<double, double> cursor_location();

}  // namespace kiv::input
