// USB HID usages of the keyboard page (what the wire carries) and the Linux input key codes, in
// one table used both ways: each usage has at most one code and each code at most one usage.
#pragma once

#include <cstdint>
#include <optional>

namespace kiv::input::keymap {

std::optional<std::uint16_t> hid_to_evdev(std::uint8_t usage);
std::optional<std::uint8_t> evdev_to_hid(std::uint16_t code);

// Left Control (0xE0) … right GUI (0xE7).
constexpr bool is_modifier(std::uint8_t usage) {
    return usage >= 0xE0 && usage <= 0xE7;
}

}  // namespace kiv::input::keymap
