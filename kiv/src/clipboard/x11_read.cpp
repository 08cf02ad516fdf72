#include "clipboard/x11_read.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "x11/connection.hpp"

namespace kiv::clipboard::x11sel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An owner that has begun an incremental transfer is alive: a busy machine may hold up its next
// piece well past the wait for a first answer, and dropping the content then would lose it.
constexpr std::chrono::milliseconds PIECE_STALL = 5s;

struct PropertyValue {
    Atom type = None;
    int format = 0;
    std::string bytes;
};

// Waits for the next event of `window` of the given type until `deadline`.
bool wait_event(Display* display, Window window, int type, XEvent& event,
                Clock::time_point deadline) {
    while (!x11::is_dead(display)) {
        if (XCheckTypedWindowEvent(display, window, type, &event))
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
        XPending(display);
    }
    return false;
}

// Reads and deletes the property; nothing when it is larger than `limit` bytes.
std::optional<PropertyValue> take_property(Display* display, Window window, Atom property,
                                           std::uint64_t limit) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long words = static_cast<long>(std::min<std::uint64_t>(limit / 4 + 1, LONG_MAX / 4));
    if (XGetWindowProperty(display, window, property, 0, words, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
        return std::nullopt;
    PropertyValue value{type, format, {}};
    std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data)
        value.bytes.assign(reinterpret_cast<const char*>(data), count * unit);
    XFree(data);
    if (after > 0 || value.bytes.size() > limit)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<Converted> convert(Display* display, Window window, Atom target, std::uint64_t limit,
                                 std::chrono::milliseconds stall) {
    return convert_selection(display, window, XInternAtom(display, "CLIPBOARD", False), target,
                             limit, stall);
}

std::optional<Converted> convert_selection(Display* display, Window window, Atom selection,
                                           Atom target, std::uint64_t limit,
                                           std::chrono::milliseconds stall) {
    Atom property = XInternAtom(display, "KIV_SELECAO", False);
    Atom incr = XInternAtom(display, "INCR", False);
    XDeleteProperty(display, window, property);
    XConvertSelection(display, selection, target, property, window, CurrentTime);
    XFlush(display);
    XEvent event;
    if (!wait_event(display, window, SelectionNotify, event, Clock::now() + stall) ||
        event.xselection.property == None)
        return std::nullopt;
    // Property events queued so far are older than the answer (the owner's own write among
    // them); only those after our read of it belong to an incremental transfer.
    while (XCheckTypedWindowEvent(display, window, PropertyNotify, &event)) {
    }
    auto first = take_property(display, window, property, limit);
    if (!first)
        return std::nullopt;
    if (first->type != incr)
        return Converted{first->type, first->format, std::move(first->bytes)};
    // Incremental: every new value of the property is the next piece; an empty one ends it.
    Converted whole{None, 8, {}};
    XFlush(display);
    while (true) {
        if (!wait_event(display, window, PropertyNotify, event,
                        Clock::now() + std::max(stall, PIECE_STALL)))
            return std::nullopt;
        if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue)
            continue;
        auto piece = take_property(display, window, property, limit - whole.bytes.size());
        XFlush(display);
        if (!piece)
            return std::nullopt;
        if (piece->bytes.empty())
            return whole;
        whole.type = piece->type;
        whole.format = piece->format;
        whole.bytes += piece->bytes;
    }
}

std::vector<Atom> atoms_of(const Converted& converted) {
    std::vector<Atom> atoms;
    if (converted.format != 32)
        return atoms;
    for (std::size_t at = 0; at + sizeof(long) <= converted.bytes.size(); at += sizeof(long)) {
        long value = 0;
        std::memcpy(&value, converted.bytes.data() + at, sizeof(long));
        atoms.push_back(static_cast<Atom>(value));
    }
    return atoms;
}

}  // namespace kiv::clipboard::x11sel
