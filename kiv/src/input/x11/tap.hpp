// The capture thread of the X11 backend. It watches XInput2 raw events of every master device
// on the root window, turns each into the seam's event and hands it to the portable callback.
// Raw events come regardless of grabs, so detaching the cursor is a grab of the crossing master
// pointer and its keyboard (no application gets input) with the pointer warped back after each
// motion. While another client's file drag holds the pointer no grab can be had: the pointer is
// parked on a small window of our own instead, which refuses every drop, until the drag ended
// and the grab can be taken. What other threads ask of its connection runs on its own thread
// through a wake pipe.
// On a lost connection control ends and the thread reconnects every few seconds.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "input/platform.hpp"
#include "input/x11/devices.hpp"
#include "x11/connection.hpp"

union _XEvent;

namespace kiv::input::x11 {

inline constexpr std::chrono::seconds RECONNECT_EVERY{2};

class TapLoop {
  public:
    TapLoop(std::optional<std::string> display, Platform::TapCallback callback);
    ~TapLoop();
    TapLoop(const TapLoop&) = delete;
    TapLoop& operator=(const TapLoop&) = delete;

    // The body of the tap thread: runs for the life of the process.
    void run();
    // On the tap thread only (from the callback): grabs the master pointer that moved last and
    // its keyboard; false when either grab fails.
    bool detach();
    // The same while another client's drag holds the pointer: no grab; the pointer is parked on
    // the parking window at the crossing point.
    bool detach_for_drag();
    // From any thread.
    void attach();
    void warp(std::int32_t x, std::int32_t y);

  private:
    struct Attach {};
    struct Warp {
        std::int32_t x, y;
    };
    using Request = std::variant<Attach, Warp>;

    struct Detached {
        int pointer = 0, keyboard = 0;
        int x = 0, y = 0;
        bool parked = false;    // on the parking window, with no grab of ours
        bool released = false;  // the drag that parked it ended: take the grab when it can be had
    };

    bool on_tap_thread() const { return std::this_thread::get_id() == thread_; }
    void ask(Request request);
    void run_requests(Display* d);
    // Connects and sets up; the XInput opcode once connected.
    std::optional<int> connect();
    void disconnect();
    // One connected session: returns when the connection is lost.
    void serve(Display* d, int opcode);
    // Runs what was asked and the events that came; false once the connection is lost.
    bool handle_pending(Display* d, int opcode);
    bool setup(Display* d);
    void on_event(Display* d, int opcode, _XEvent& event);
    void on_raw(Display* d, int type, const void* raw);
    void on_motion(Display* d, int master, int source, const void* raw);
    void on_button(int type, unsigned button);
    void on_key(int type, unsigned keycode);
    using TapKind = decltype(TapEvent::kind);
    void hand(TapKind kind);
    Modifiers held() const;
    void lost();
    void wait_wake(std::chrono::milliseconds timeout);
    void ungrab(Display* d);
    unsigned long parking_window(Display* d);
    void on_client_message(Display* d, const _XEvent& event);
    void take_grab_after_drag(Display* d);

    Platform::TapCallback callback_;
    kiv::x11::Connection connection_;
    std::atomic<std::thread::id> thread_;
    int wake_[2] = {-1, -1};
    std::mutex requests_lock_;
    std::vector<Request> requests_;

    // Tap thread only.
    Display* display_ = nullptr;
    Devices devices_;
    std::map<int, std::pair<double, double>> absolute_at_;  // last position of absolute devices
    int master_ = 0;                                        // the master of the current event
    bool marked_ = false;                                   // the current event is the core's XTest
    int pointer_x_ = 0, pointer_y_ = 0;                     // where that master was last asked
    std::optional<Detached> detached_;
    unsigned long park_ = 0;        // the parking window of this connection, once made
    std::set<unsigned> keys_down_;  // X key codes
    Modifiers seeded_;              // from XKB at connection, until released
};

}  // namespace kiv::input::x11
