#include "input/x11/drag_selection.hpp"

#include <X11/Xlib.h>

#include "clipboard/uri_list.hpp"
#include "clipboard/x11_read.hpp"

namespace kiv::input::x11 {
namespace {

// A file list larger than this is no drag of files a user makes.
constexpr std::uint64_t MAX_LIST_BYTES = 4 * 1024 * 1024;

}  // namespace

DragSelection::DragSelection(std::optional<std::string> display)
    : watch_("XdndSelection", std::move(display)) {}

DragSelection::~DragSelection() = default;

std::int64_t DragSelection::count() {
    std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(watch_.changes());
}

DraggedFiles DragSelection::files() {
    std::lock_guard guard(lock_);
    Display* d = watch_.display();
    if (d)
        XSync(d, False);
    DraggedFiles found{static_cast<std::int64_t>(watch_.changes()), {}};
    if (!d)
        return found;
    Atom selection = XInternAtom(d, "XdndSelection", False);
    if (XGetSelectionOwner(d, selection) == None)
        return found;
    auto list = clipboard::x11sel::convert_selection(d, watch_.window(), selection,
                                                     XInternAtom(d, "text/uri-list", False),
                                                     MAX_LIST_BYTES, DRAG_LIST_DEADLINE);
    if (list)
        found.paths = clipboard::local_paths_of_uri_list(list->bytes);
    return found;
}

}  // namespace kiv::input::x11
