// Reading an X11 selection (CLIPBOARD unless told) as a requestor: one conversion to a target,
// incremental (INCR) transfers included, giving up after a stall and beyond a byte limit.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiv::clipboard::x11sel {

struct Converted {
    Atom type = None;
    int format = 8;
    std::string bytes;  // for format 32, one C long per item, as Xlib gives them
};

// Converts CLIPBOARD to `target` into a property of `window` (which must select
// PropertyChangeMask); nothing when the owner refuses, does not answer within `stall`, stops
// sending the pieces of a large value for several seconds or sends more than `limit` bytes.
std::optional<Converted> convert(Display* display, Window window, Atom target, std::uint64_t limit,
                                 std::chrono::milliseconds stall);
// The same for another selection.
std::optional<Converted> convert_selection(Display* display, Window window, Atom selection,
                                           Atom target, std::uint64_t limit,
                                           std::chrono::milliseconds stall);

// The atoms of a TARGETS answer.
std::vector<Atom> atoms_of(const Converted& converted);

}  // namespace kiv::clipboard::x11sel
