// A private X server for the tests, and X clients that play the user: an Xvfb with a RandR
// monitor layout, a simulated mouse and keyboard (an extra master device driven through its own
// XTEST slaves, so a capture sees it as hardware), and readers of what reached the server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/rect.hpp"

using Display = struct _XDisplay;

namespace kiv::test {

// Whether Xvfb is installed (tests skip without it).
bool have_xvfb();

struct DisplayCloser {
    void operator()(Display* display) const;
};
using XDisplay = std::unique_ptr<Display, DisplayCloser>;

// Xvfb on a display number of its own, stopped on destruction and killed with the test process
// however that ends. `-noreset` keeps a monitor layout after the last client leaves.
class Xvfb {
  public:
    // `extra`: more server options, e.g. {"-extension", "XTEST"} for a server without XTest.
    explicit Xvfb(int width = 3840, int height = 1080, std::vector<std::string> extra = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }
    // A connection of the test's own (plain Xlib, not the project's handlers). An X error on it,
    // or its server going away, is logged and does not end the process.
    XDisplay connect() const;
    // RandR monitors: monitor `with_output` holds the screen's output, the others none (toolkits
    // such as GDK list only that one); `primary` is flagged primary.
    void set_monitors(const std::vector<input::Rect>& monitors,
                      std::optional<std::size_t> primary = std::nullopt,
                      std::size_t with_output = 0) const;
    // Kills the server (SIGKILL) and waits for it. The display number stays held by this test
    // until `restart` or destruction, so a server another test starts meanwhile cannot take it
    // and be mistaken for this one coming back.
    void kill();
    // Starts the server again on the same display number, with no monitor layout.
    void restart();

  private:
    // Starts Xvfb on :number; throws when it does not start there (the number is taken).
    void start(int number);
    void stop_server();
    void hold_display();
    void release_display();

    int width_, height_;
    std::vector<std::string> extra_;
    pid_t pid_ = -1;
    int number_ = -1;
    std::string display_;
    // While the server is down: the display's lock file, written by this process, which makes
    // servers skip the number.
    bool held_ = false;
};

// The user's own mouse and keyboard: a master device pair of its own, driven through its XTEST
// slaves. Moves are relative, like a mouse; the server's acceleration is turned off for them.
class SimulatedUser {
  public:
    explicit SimulatedUser(const Xvfb& server, const std::string& name = "kiv-test-user");
    ~SimulatedUser();
    SimulatedUser(const SimulatedUser&) = delete;
    SimulatedUser& operator=(const SimulatedUser&) = delete;

    int pointer() const { return pointer_; }    // the master pointer
    int keyboard() const { return keyboard_; }  // its paired master keyboard

    void move_by(int dx, int dy);
    void place(int x, int y);  // warps this master's pointer
    void button(unsigned x_button, bool down);
    void key(unsigned x_keycode, bool down);
    // The master pointer's position on the root window.
    std::pair<int, int> position() const;

  private:
    XDisplay display_;
    int pointer_ = 0, keyboard_ = 0;
    struct Devices;
    std::unique_ptr<Devices> devices_;
};

// Everything that reached the server as raw input (XI2 raw events of the master devices).
struct RawSeen {
    int type = 0;  // XI_RawMotion, XI_RawButtonPress, …
    int device = 0, source = 0;
    unsigned detail = 0;  // button number or key code
};
class RawListener {
  public:
    explicit RawListener(const Xvfb& server);
    // The next raw event, waiting up to `timeout`.
    std::optional<RawSeen> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Every raw event that arrives within `quiet` of the last one.
    std::vector<RawSeen> drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
    // The (type, detail) of the raw events of the given types: waits up to `patience` for
    // `expected` of them (a loaded machine may take seconds to carry them), then takes what
    // follows within `quiet` of the last event.
    std::vector<std::pair<int, unsigned>> drain_of(
        std::initializer_list<int> types, std::size_t expected,
        std::chrono::milliseconds quiet = std::chrono::milliseconds(500),
        std::chrono::milliseconds patience = std::chrono::seconds(10));
    Display* display() const { return display_.get(); }

  private:
    XDisplay display_;
    int opcode_ = 0;
};

// The core pointer's position and button mask, and the keys held down (X key codes).
struct CoreState {
    int x = 0, y = 0;
    unsigned buttons = 0;  // Button1Mask | …
    std::vector<unsigned> keys;
};
CoreState core_state(Display* display);

// The XI2 id of a device by its name; nothing when no device has it.
std::optional<int> device_id(Display* display, const std::string& name);

}  // namespace kiv::test
