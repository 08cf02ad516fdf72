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

#include "clipboard/x11_watch.hpp"
#include "input/platform.hpp"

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
    std::mutex lock_;
    clipboard::x11sel::SelectionWatch watch_;
};

}  // namespace kiv::input::x11
