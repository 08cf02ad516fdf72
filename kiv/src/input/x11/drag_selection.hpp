// The X11 drag pasteboard. An XDND drag source takes ownership of the XdndSelection when a drag
// begins and hands its data to whoever asks; that ownership is the one trace of a drag that
// another client sees. The change count is the number of ownership notifications (XFixes) seen
// since this process started watching; the files come from converting the selection to
// text/uri-list (file:// URIs only).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "input/platform.hpp"
#include "x11/connection.hpp"

namespace kiv::input::x11 {

// How long the drag source may take to hand its file list.
inline constexpr std::chrono::milliseconds DRAG_LIST_DEADLINE{300};

class DragSelection {
  public:
    explicit DragSelection(std::optional<std::string> display);
    ~DragSelection();
    DragSelection(const DragSelection&) = delete;
    DragSelection& operator=(const DragSelection&) = delete;

    // The notifications that have arrived so far, without a round trip to the server.
    std::int64_t count();
    // The count after a round trip, and the files of the drag now under way.
    DraggedFiles files();

  private:
    // The live connection, watched; nullptr while the server is away.
    Display* watched();
    void drain(Display* d);

    std::mutex lock_;
    kiv::x11::Connection connection_;
    std::uint64_t generation_ = 0;
    unsigned long window_ = 0;
    int fixes_events_ = 0;
    std::int64_t count_ = 0;
};

}  // namespace kiv::input::x11
