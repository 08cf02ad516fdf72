#include "support/xdnd_source.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "clipboard/uri_list.hpp"
#include "x11/xi_mask.hpp"

namespace kiv::test {
namespace {

constexpr unsigned X_ESCAPE = 9;
constexpr long XDND_VERSION = 5;

Atom atom(Display* d, const char* name) {
    return XInternAtom(d, name, False);
}

}  // namespace

XdndSource::XdndSource(const Xvfb& server, std::vector<std::filesystem::path> files, int pointer,
                       int keyboard)
    : display_(server.connect()), files_(std::move(files)), pointer_(pointer), keyboard_(keyboard) {
    Display* d = display_.get();
    int event = 0, error = 0, major = 2, minor = 2;
    XQueryExtension(d, "XInputExtension", &opcode_, &event, &error);
    XIQueryVersion(d, &major, &minor);
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSync(d, False);
    (void)::pipe2(stop_, O_CLOEXEC | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

XdndSource::~XdndSource() {
    char one = 1;
    (void)::write(stop_[1], &one, 1);
    thread_.join();
    for (int fd : stop_)
        ::close(fd);
}

bool XdndSource::begin() {
    std::lock_guard guard(lock_);
    Display* d = display_.get();
    XSetSelectionOwner(d, atom(d, "XdndSelection"), window_, CurrentTime);
    unsigned char pointer_bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : {XI_Motion, XI_ButtonRelease})
        kiv::x11::set_mask_bit(pointer_bits, type);
    unsigned char key_bits[XIMaskLen(XI_LASTEVENT)] = {};
    kiv::x11::set_mask_bit(key_bits, XI_KeyPress);
    XIEventMask pointer_mask{pointer_, int(sizeof pointer_bits), pointer_bits};
    XIEventMask key_mask{keyboard_, int(sizeof key_bits), key_bits};
    Window root = DefaultRootWindow(d);
    bool grabbed = XIGrabDevice(d, pointer_, root, CurrentTime, None, XIGrabModeAsync,
                                XIGrabModeAsync, False, &pointer_mask) == GrabSuccess &&
                   XIGrabDevice(d, keyboard_, root, CurrentTime, None, XIGrabModeAsync,
                                XIGrabModeAsync, False, &key_mask) == GrabSuccess;
    XSync(d, False);
    active_ = grabbed;
    return grabbed;
}

XdndSource::Report XdndSource::report() const {
    std::lock_guard guard(lock_);
    return report_;
}

void XdndSource::run() {
    Display* d = display_.get();
    for (;;) {
        {
            std::lock_guard guard(lock_);
            while (XPending(d)) {
                XEvent event;
                XNextEvent(d, &event);
                on_event(&event);
            }
            XFlush(d);
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_[0], POLLIN, 0}};
        ::poll(fds, 2, 100);
        if (fds[1].revents)
            return;
    }
}

void XdndSource::on_event(void* any) {
    XEvent& event = *static_cast<XEvent*>(any);
    Display* d = display_.get();
    if (event.type == SelectionRequest)
        return serve(&event.xselectionrequest);
    if (event.type == ClientMessage && event.xclient.message_type == atom(d, "XdndStatus")) {
        accepted_ = (event.xclient.data.l[1] & 1) != 0;
        return;
    }
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(d, cookie))
        return;
    on_device_event(cookie->evtype, cookie->data);
    XFreeEventData(d, cookie);
}

void XdndSource::on_device_event(int type, void* data) {
    const auto& e = *static_cast<XIDeviceEvent*>(data);
    if (!active_)
        return;
    if (type == XI_Motion)
        follow(int(e.root_x), int(e.root_y), e.time);
    else if (type == XI_ButtonRelease && e.detail == 1)
        finish(false, e.time);
    else if (type == XI_KeyPress && unsigned(e.detail) == X_ESCAPE)
        finish(true, e.time);
}

void XdndSource::serve(const void* asked) {
    const auto& request = *static_cast<const XSelectionRequestEvent*>(asked);
    Display* d = display_.get();
    XEvent answer{};
    answer.xselection.type = SelectionNotify;
    answer.xselection.requestor = request.requestor;
    answer.xselection.selection = request.selection;
    answer.xselection.target = request.target;
    answer.xselection.time = request.time;
    answer.xselection.property = None;
    if (request.target == atom(d, "text/uri-list")) {
        auto list = clipboard::uri_list(files_);
        XChangeProperty(d, request.requestor, request.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        answer.xselection.property = request.property;
        ++report_.served;
    }
    XSendEvent(d, request.requestor, False, NoEventMask, &answer);
}

void XdndSource::send(unsigned long target, const char* type, const long (&data)[5]) {
    Display* d = display_.get();
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = target;
    message.xclient.message_type = atom(d, type);
    message.xclient.format = 32;
    for (int i = 0; i < 5; ++i)
        message.xclient.data.l[i] = data[i];
    XSendEvent(d, target, False, NoEventMask, &message);
}

void XdndSource::follow(int x, int y, unsigned long time) {
    Display* d = display_.get();
    Window root = DefaultRootWindow(d), under = None;
    int wx = 0, wy = 0;
    XTranslateCoordinates(d, root, root, x, y, &wx, &wy, &under);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* aware = nullptr;
    if (under != None)
        XGetWindowProperty(d, under, atom(d, "XdndAware"), 0, 1, False, AnyPropertyType, &type,
                           &format, &count, &after, &aware);
    if (aware)
        XFree(aware);
    Window target = count > 0 ? under : None;
    const long self = long(window_);
    if (target != target_) {
        if (target_ != None)
            send(target_, "XdndLeave", {self, 0, 0, 0, 0});
        accepted_ = false;
        if (target != None)
            send(target, "XdndEnter",
                 {self, XDND_VERSION << 24, long(atom(d, "text/uri-list")), 0, 0});
        target_ = target;
    }
    if (target_ != None) {
        send(
            target_, "XdndPosition",
            {self, 0, (long(x) << 16) | (y & 0xFFFF), long(time), long(atom(d, "XdndActionCopy"))});
        ++report_.aware_positions;
    }
}

void XdndSource::finish(bool escape, unsigned long time) {
    Display* d = display_.get();
    const long self = long(window_);
    if (target_ != None && accepted_ && !escape) {
        send(target_, "XdndDrop", {self, 0, long(time), 0, 0});
        report_.dropped = true;
    } else if (target_ != None) {
        send(target_, "XdndLeave", {self, 0, 0, 0, 0});
    }
    XIUngrabDevice(d, pointer_, CurrentTime);
    XIUngrabDevice(d, keyboard_, CurrentTime);
    XFlush(d);
    active_ = false;
    target_ = None;
    report_.ended = true;
    report_.saw_escape = escape;
}

}  // namespace kiv::test
