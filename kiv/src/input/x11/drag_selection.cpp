#include "input/x11/drag_selection.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <unistd.h>

#include <array>

#include "clipboard/uri_list.hpp"
#include "clipboard/x11_read.hpp"

namespace kiv::input::x11 {
namespace {

// A file list larger than this is no drag of files a user makes.
constexpr std::uint64_t MAX_LIST_BYTES = 4 * 1024 * 1024;

std::string host_name() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name.data();
}

}  // namespace

DragSelection::DragSelection(std::optional<std::string> display)
    : connection_(std::move(display)) {}

DragSelection::~DragSelection() = default;

Display* DragSelection::watched() {
    Display* d = connection_.get();
    if (!d || connection_.generation() == generation_)
        return d;
    int errors = 0, major = 5, minor = 0;
    if (!XFixesQueryExtension(d, &fixes_events_, &errors) || !XFixesQueryVersion(d, &major, &minor))
        return nullptr;
    generation_ = connection_.generation();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window_, PropertyChangeMask);
    XFixesSelectSelectionInput(d, window_, XInternAtom(d, "XdndSelection", False),
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(d, False);
    return d;
}

void DragSelection::drain(Display* d) {
    XEvent event;
    while (!kiv::x11::is_dead(d) && XPending(d) > 0 &&
           XCheckTypedEvent(d, fixes_events_ + XFixesSelectionNotify, &event))
        ++count_;
}

std::int64_t DragSelection::count() {
    std::lock_guard guard(lock_);
    if (Display* d = watched())
        drain(d);
    return count_;
}

DraggedFiles DragSelection::files() {
    std::lock_guard guard(lock_);
    Display* d = watched();
    if (!d)
        return {count_, {}};
    XSync(d, False);
    drain(d);
    DraggedFiles found{count_, {}};
    Atom selection = XInternAtom(d, "XdndSelection", False);
    if (XGetSelectionOwner(d, selection) == None)
        return found;
    auto list = clipboard::x11sel::convert_selection(d, window_, selection,
                                                     XInternAtom(d, "text/uri-list", False),
                                                     MAX_LIST_BYTES, DRAG_LIST_DEADLINE);
    if (list)
        found.paths = clipboard::paths_of_uri_list(list->bytes, host_name());
    return found;
}

}  // namespace kiv::input::x11
