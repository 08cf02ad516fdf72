// What the X11 backend needs to know of the server's input devices and keys: the XTEST slaves
// of the core devices (where this program's own events come from), absolute devices, the
// keyboard paired with each master pointer, and the XKB set-up.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "input/platform.hpp"

using Display = struct _XDisplay;

namespace kiv::input::x11 {

// X key code = Linux input key code + this, on servers with evdev key codes.
inline constexpr unsigned EVDEV_OFFSET = 8;

struct Devices {
    std::set<int> core_xtest;   // the XTEST slaves of the Virtual core pointer and keyboard
    std::set<int> absolute;     // slaves whose x and y are positions, not motions
    std::map<int, int> paired;  // master pointer → its master keyboard
    static Devices query(Display* display);
};

// The XInputExtension opcode once version 2.2 is agreed on this connection.
std::optional<int> xinput_opcode(Display* display);
bool has_xtest(Display* display);
// Whether the server's key codes are the evdev set.
bool evdev_keycodes(Display* display);
// The modifiers XKB says are held now.
Modifiers xkb_modifiers(Display* display);
bool caps_locked(Display* display);
void lock_caps(Display* display, bool locked);

}  // namespace kiv::input::x11
