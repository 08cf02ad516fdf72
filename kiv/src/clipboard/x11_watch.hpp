// Who owns one X11 selection, watched through XFixes on a connection of its own that reopens
// itself after the server goes away (asking again at most once per x11::Connection::RETRY).
// Used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "x11/connection.hpp"

namespace kiv::clipboard::x11sel {

class SelectionWatch {
  public:
    explicit SelectionWatch(std::string selection,
                            std::optional<std::string> display = std::nullopt);

    // The live connection with the watch in place; nullptr while the server is away or lacks
    // XFixes.
    Display* display();
    // A window (an X Window) of ours on that connection, selecting PropertyChangeMask, for
    // conversions.
    unsigned long window() const { return window_; }
    // The ownership changes seen so far, read without a round trip.
    std::uint64_t changes();
    // Counts the connections watched so far: a change means a new server.
    std::uint64_t generation() const { return generation_; }

  private:
    std::string selection_;
    kiv::x11::Connection connection_;
    std::uint64_t generation_ = 0;
    unsigned long window_ = 0;
    int fixes_events_ = 0;
    std::uint64_t changes_ = 0;
};

}  // namespace kiv::clipboard::x11sel
