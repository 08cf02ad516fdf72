// The capture of the KDE backend, for the computer the person sits at. KWin offers every client
// overlay surfaces, pointer locks, relative motion and a shortcut inhibitor; with them: a
// one-pixel strip on each free edge stretch where a peer lies sees the pointer arrive and the
// pushes beyond the edge (relative motion goes on where the pointer cannot); the grab is a
// surface over the whole output that takes the keyboard, locks the pointer and keeps KWin's own
// shortcuts off, so every key, button, motion and wheel turn comes here and nowhere else. Giving
// the pointer back, it is first moved off the edge with fake input (KWin ignores a lock's
// position hint), or the strip would see it at once. The compositor drops a dead client's
// surfaces and lock: a daemon killed holds nothing.
//
// The tap thread owns its own connection to KWin and makes it again after KWin went away; the
// capture's callback runs on it, so `grab` runs there too. Everything else may come from any
// thread and is done by the tap thread at its next turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/grabbed_input.hpp"
#include "input/platform.hpp"

namespace kiv::kde {
class Connection;
}

namespace kiv::input::kde {

// The axis value KWin gives a wheel's notch.
inline constexpr double AXIS_PER_NOTCH = 15;

class KwinTap {
  public:
    // Follows `display` (a socket name or path), else WAYLAND_DISPLAY's.
    KwinTap(std::optional<std::string> display, Platform::TapCallback callback);
    ~KwinTap();
    KwinTap(const KwinTap&) = delete;
    KwinTap& operator=(const KwinTap&) = delete;

    // The body of the tap thread: runs until `stop`.
    void run();
    void stop();
    void set_edges(std::vector<EdgeSegment> segments);
    // Takes all input on the output whose strip the pointer is on; false when it cannot. Called
    // by the capture's callback (the tap thread).
    bool grab();
    // Gives the pointer back where the last warp said, else just off the edge it crossed.
    void release();
    void warp(std::int32_t x, std::int32_t y);

    struct Session;  // the Wayland objects of one connection
    struct Strip;

  private:
    friend struct Listeners;

    void follow(kiv::kde::Connection& connection);
    void wake();
    // The strips are made again at the next turn (the outputs changed, a new connection).
    void edges_changed();
    // Hands the events seen so far to the callback, in order.
    void hand();
    // Does what other threads asked.
    void apply();
    void show_strips();
    void let_go();
    void lose_grab();
    // Gives the pointer back off the edge, then drops the grab.
    void ungrab();
    void drop_grab();
    void move_pointer(std::int32_t x, std::int32_t y);

    std::optional<std::string> display_;
    Platform::TapCallback callback_;
    std::atomic<bool> stopping_{false};
    int wake_ = -1;  // an eventfd

    std::mutex lock_;  // guards the requests below
    std::vector<EdgeSegment> edges_;
    bool edges_changed_ = false;
    bool release_asked_ = false;
    std::optional<std::pair<std::int32_t, std::int32_t>> warp_to_;

    // Tap thread only.
    Session* session_ = nullptr;
    std::deque<TapEvent> seen_;
    GrabbedInput input_;
    bool grabbed_ = false;
    std::pair<std::int32_t, std::int32_t> release_at_;
    bool said_missing_ = false;
};

}  // namespace kiv::input::kde
