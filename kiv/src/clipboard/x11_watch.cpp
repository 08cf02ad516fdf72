#include "clipboard/x11_watch.hpp"

#include <X11/extensions/Xfixes.h>

namespace kiv::clipboard::x11sel {

SelectionWatch::SelectionWatch(std::string selection, std::optional<std::string> display)
    : selection_(std::move(selection)), connection_(std::move(display)) {}

Display* SelectionWatch::display() {
    Display* d = connection_.get();
    if (!d || connection_.generation() == generation_)
        return d;
    int errors = 0, major = 5, minor = 0;
    if (!XFixesQueryExtension(d, &fixes_events_, &errors) || !XFixesQueryVersion(d, &major, &minor))
        return nullptr;
    generation_ = connection_.generation();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window_, PropertyChangeMask);
    XFixesSelectSelectionInput(d, window_, XInternAtom(d, selection_.c_str(), False),
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(d, False);
    return d;
}

std::uint64_t SelectionWatch::changes() {
    Display* d = display();
    XEvent event;
    while (d && !kiv::x11::is_dead(d) && XPending(d) > 0 &&
           XCheckTypedEvent(d, fixes_events_ + XFixesSelectionNotify, &event))
        ++changes_;
    return changes_;
}

}  // namespace kiv::clipboard::x11sel
