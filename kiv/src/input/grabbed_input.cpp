#include "input/grabbed_input.hpp"

#include <array>
#include <cmath>

#include "coordinates.hpp"
#include "input/keymap.hpp"

namespace kiv::input {
namespace {

// evdev codes of each modifier's left and right keys.
constexpr std::array<std::uint32_t, 2> EVDEV_CONTROL{29, 97};
constexpr std::array<std::uint32_t, 2> EVDEV_SHIFT{42, 54};
constexpr std::array<std::uint32_t, 2> EVDEV_ALT{56, 100};
constexpr std::array<std::uint32_t, 2> EVDEV_SUPER{125, 126};

// evdev BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA.
constexpr std::uint32_t EVDEV_FIRST_BUTTON = 272, EVDEV_LAST_BUTTON = 276;

constexpr std::uint16_t ESCAPE_KEY = 1;
constexpr std::uint8_t ESCAPE_USAGE = 0x29;

bool either_down(const std::set<std::uint32_t>& down, const std::array<std::uint32_t, 2>& keys) {
    return down.contains(keys[0]) || down.contains(keys[1]);
}

// The whole part of `amount` plus what was left before; the fraction stays in `carry`.
std::int32_t whole(double amount, double& carry) {
    double total = amount + carry;
    double kept = std::trunc(total);
    carry = std::isfinite(total) ? total - kept : 0;
    return truncate_i32(kept);
}

}  // namespace

std::optional<TapEvent> GrabbedInput::moved(double x, double y, double dx, double dy) {
    auto seen = motion(x, y, dx, dy);
    const auto& m = std::get<tap::Motion>(seen.kind);
    if (m.dx == 0 && m.dy == 0)
        return std::nullopt;
    return seen;
}

TapEvent GrabbedInput::motion(double x, double y, double dx, double dy) {
    return event(tap::Motion{x, y, whole(dx, carry_x_), whole(dy, carry_y_)});
}

std::optional<TapEvent> GrabbedInput::key(std::uint32_t code, bool down) {
    if (code > UINT16_MAX)
        return std::nullopt;
    if (down)
        keys_down_.insert(code);
    else
        keys_down_.erase(code);
    auto key = std::uint16_t(code);
    return event(tap::Key{key, keymap::evdev_to_hid(key), down});
}

std::optional<TapEvent> GrabbedInput::button(std::uint32_t code, bool down) {
    if (code < EVDEV_FIRST_BUTTON || code > EVDEV_LAST_BUTTON)
        return std::nullopt;
    auto number = std::int64_t(code - EVDEV_FIRST_BUTTON);
    auto which = number == 0   ? tap::Which::Left
                 : number == 1 ? tap::Which::Right
                               : tap::Which::Other;
    return event(tap::Button{which, number, down});
}

TapEvent GrabbedInput::wheel(double dx, double dy) {
    // Notches downwards become points upwards.
    return event(tap::Scroll{dx * tap::POINTS_PER_WHEEL_STEP, -dy * tap::POINTS_PER_WHEEL_STEP});
}

void GrabbedInput::grabbed() {
    keys_down_.clear();
    carry_x_ = carry_y_ = 0;
}

Modifiers GrabbedInput::held() const {
    return Modifiers{.control = either_down(keys_down_, EVDEV_CONTROL),
                     .shift = either_down(keys_down_, EVDEV_SHIFT),
                     .alt = either_down(keys_down_, EVDEV_ALT),
                     .super = either_down(keys_down_, EVDEV_SUPER)};
}

TapEvent GrabbedInput::event(decltype(TapEvent::kind) kind) const {
    return TapEvent{std::move(kind), held(), false};
}

TapEvent control_alt_escape() {
    return TapEvent{tap::Key{ESCAPE_KEY, ESCAPE_USAGE, true},
                    Modifiers{.control = true, .alt = true}, false};
}

}  // namespace kiv::input
