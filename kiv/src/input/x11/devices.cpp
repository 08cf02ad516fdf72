#include "input/x11/devices.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <string_view>

#include "x11/connection.hpp"

namespace kiv::input::x11 {

Devices Devices::query(Display* display) {
    Devices found;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    if (!devices)
        return found;  // the connection is gone
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        std::string_view name = device.name;
        if (name == "Virtual core XTEST pointer" || name == "Virtual core XTEST keyboard")
            found.core_xtest.insert(device.deviceid);
        if (device.use == XIMasterPointer)
            found.paired[device.deviceid] = device.attachment;
        for (int c = 0; c < device.num_classes; ++c) {
            if (device.classes[c]->type != XIValuatorClass)
                continue;
            auto* valuator = reinterpret_cast<XIValuatorClassInfo*>(device.classes[c]);
            if (valuator->number == 0 && valuator->mode == XIModeAbsolute &&
                device.use == XISlavePointer)
                found.absolute.insert(device.deviceid);
        }
    }
    XIFreeDeviceInfo(devices);
    return found;
}

namespace {

// libXi asks a connection's XInput version on its first XInput call and keeps the answer, which
// its XInput 2 calls read without checking that it came: after a server gone before answering,
// the next such call crashes. Asked first through the one call that does not read it, a
// connection without the answer goes no further.
bool xinput_version_answered(Display* display) {
    XExtensionVersion* version = XGetExtensionVersion(display, INAME);
    bool answered = version && version->present;
    XFree(version);
    return answered && !kiv::x11::is_dead(display);
}

}  // namespace

std::optional<int> xinput_opcode(Display* display) {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, INAME, &opcode, &event, &error) ||
        !xinput_version_answered(display))
        return std::nullopt;
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 2))
        return std::nullopt;
    return opcode;
}

bool has_xtest(Display* display) {
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &event, &error, &major, &minor);
}

bool evdev_keycodes(Display* display) {
    XkbDescPtr keyboard = XkbAllocKeyboard();
    if (!keyboard)
        return false;
    bool evdev = false;
    if (XkbGetNames(display, XkbKeycodesNameMask, keyboard) == Success && keyboard->names &&
        keyboard->names->keycodes != None) {
        char* name = XGetAtomName(display, keyboard->names->keycodes);
        evdev = name && std::string_view(name).starts_with("evdev");
        XFree(name);
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return evdev;
}

Modifiers xkb_modifiers(Display* display) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return {};
    unsigned mods = state.base_mods;
    return Modifiers{.control = (mods & ControlMask) != 0,
                     .shift = (mods & ShiftMask) != 0,
                     .alt = (mods & Mod1Mask) != 0,
                     .super = (mods & Mod4Mask) != 0};
}

bool caps_locked(Display* display) {
    XkbStateRec state{};
    return XkbGetState(display, XkbUseCoreKbd, &state) == Success &&
           (state.locked_mods & LockMask) != 0;
}

void lock_caps(Display* display, bool locked) {
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, locked ? LockMask : 0);
}

}  // namespace kiv::input::x11
