// What a compositor hands the holder of a grab (evdev keys and buttons, relative motion, wheel
// notches) turned into the tap events the capture decides on, whichever compositor it came from.
// It follows the modifiers from the keys it saw and keeps the fractions of motion for the next.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "input/platform.hpp"

namespace kiv::input {

class GrabbedInput {
  public:
    // Motion by (dx, dy) pixels with the pointer at (x, y); nothing while less than a whole pixel
    // gathered.
    std::optional<TapEvent> moved(double x, double y, double dx, double dy);
    // The same, also when no whole pixel gathered.
    TapEvent motion(double x, double y, double dx, double dy);
    // Nothing for a code beyond the seam's key codes.
    std::optional<TapEvent> key(std::uint32_t code, bool down);
    // Nothing for what the seam has no button for.
    std::optional<TapEvent> button(std::uint32_t code, bool down);
    // Wheel notches, dy > 0 downwards, dx > 0 towards the right.
    TapEvent wheel(double dx, double dy);
    // A grab starts: keys seen before are no longer known to be held.
    void grabbed();
    // `kind` with the modifiers held as the keys seen say.
    TapEvent event(decltype(TapEvent::kind) kind) const;

  private:
    Modifiers held() const;

    std::set<std::uint32_t> keys_down_;  // evdev codes
    double carry_x_ = 0, carry_y_ = 0;   // motion fractions not handed yet
};

// The event that ends control as the user's Control+Alt+Escape does: for a grab the compositor
// took away, so that the peer releases what it holds.
TapEvent control_alt_escape();

}  // namespace kiv::input
