// Injection through XTest on a connection of its own: absolute motion clamped into the root
// window, buttons, keys (a key already held is not pressed again: the server repeats held keys
// itself), whole wheel steps as clicks of buttons 4 to 7, and the Caps Lock lock kept as the
// injector says. Each event is flushed, with no round trip. While the server is away events
// are dropped; a new connection starts with nothing held.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "input/platform.hpp"
#include "x11/connection.hpp"

namespace kiv::input::x11 {

class XTestPoster : public Poster {
  public:
    // Nothing when the server cannot be reached or has no XTEST.
    static std::unique_ptr<XTestPoster> open(std::optional<std::string> display);
    void post(const PostedEvent& event) override;

  private:
    explicit XTestPoster(std::optional<std::string> display) : connection_(std::move(display)) {}
    // The live connection; forgets what the previous one held when it changed.
    Display* live();
    void pointer(Display* d, const posted::Pointer& p);
    void button(Display* d, const posted::Button& b);
    void key(Display* d, const posted::Key& k);
    void wheel(Display* d, const posted::Wheel& w);
    void clicks(Display* d, unsigned x_button, std::int32_t count);

    kiv::x11::Connection connection_;
    std::uint64_t generation_ = 0;
    std::set<unsigned> held_keys_;  // X key codes
    std::optional<bool> caps_;      // the server's Caps Lock as last seen or set
};

// After 15 ms, when another client still holds a pointer grab (a drag still under way): Escape
// pressed and released, then the left button released, each followed by 15 ms. Ends a drag the
// server still tracks.
void end_local_drag(const std::optional<std::string>& display);
// Whether another client holds a grab of any master pointer (tried by grabbing and letting go).
bool pointer_grabbed_elsewhere(Display* display);

}  // namespace kiv::input::x11
