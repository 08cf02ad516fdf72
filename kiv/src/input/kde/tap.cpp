#include "input/kde/tap.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "input/tracker.hpp"
#include "kde/connection.hpp"
#include "kde/layer_shell.hpp"
#include "kde/outputs.hpp"
#include "kde/overlays.hpp"
#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"
#include "pointer-constraints-unstable-v1-client-protocol.h"
#include "relative-pointer-unstable-v1-client-protocol.h"
#include "say.hpp"

namespace kiv::input::kde {

using kiv::kde::Connection;
using kiv::kde::Overlay;
using kiv::kde::Placement;
using settings::Edge;
namespace layer = kiv::kde::layer;

namespace {

constexpr auto TAP_RECONNECT_PAUSE = std::chrono::seconds(1);
constexpr std::uint32_t TAP_SEAT_VERSION = 5;
constexpr std::uint32_t TAP_FAKE_INPUT_VERSION = 4;
// How long giving the pointer back may wait for KWin to let go of the lock.
constexpr auto UNLOCK_WAIT = std::chrono::milliseconds(500);
constexpr auto UNLOCK_POLL = std::chrono::milliseconds(10);

// The output whose edge `segment` lies on.
const kiv::kde::Output* output_of(const std::vector<kiv::kde::Output>& outputs,
                                  const EdgeSegment& segment) {
    for (const auto& output : outputs) {
        const Rect& a = output.area;
        bool on_line = segment.edge == Edge::Left    ? segment.x1 == a.x
                       : segment.edge == Edge::Right ? segment.x1 == a.x + a.w
                       : segment.edge == Edge::Top   ? segment.y1 == a.y
                                                     : segment.y1 == a.y + a.h;
        bool within = along_y(segment.edge) ? a.y <= segment.y1 && segment.y2 <= a.y + a.h
                                            : a.x <= segment.x1 && segment.x2 <= a.x + a.w;
        if (on_line && within)
            return &output;
    }
    return nullptr;
}

// The strip's place on its output, and its first pixel in the whole desktop.
std::pair<Placement, std::pair<std::int32_t, std::int32_t>> strip_place(const Rect& a,
                                                                        const EdgeSegment& s) {
    Placement place;
    if (along_y(s.edge)) {
        place.anchors =
            layer::AnchorTop | (s.edge == Edge::Left ? layer::AnchorLeft : layer::AnchorRight);
        place.width = 1;
        place.height = std::uint32_t(s.y2 - s.y1);
        place.top = s.y1 - a.y;
        return {place, {s.edge == Edge::Left ? a.x : a.x + a.w - 1, s.y1}};
    }
    place.anchors =
        layer::AnchorLeft | (s.edge == Edge::Top ? layer::AnchorTop : layer::AnchorBottom);
    place.width = std::uint32_t(s.x2 - s.x1);
    place.height = 1;
    place.left = s.x1 - a.x;
    return {place, {s.x1, s.edge == Edge::Top ? a.y : a.y + a.h - 1}};
}

// `steps` pixels from (x, y) away from `edge`, into the output.
std::pair<std::int32_t, std::int32_t> inside_edge(std::int32_t x, std::int32_t y, Edge edge,
                                                  std::int32_t steps) {
    switch (edge) {
        case Edge::Left:
            return {x + steps, y};
        case Edge::Right:
            return {x - steps, y};
        case Edge::Top:
            return {x, y + steps};
        case Edge::Bottom:
            return {x, y - steps};
    }
    return {x, y};
}

}  // namespace

struct KwinTap::Strip {
    EdgeSegment segment;
    wl_output* output = nullptr;
    std::pair<std::int32_t, std::int32_t> output_at;  // the output's place in the desktop
    std::pair<std::int32_t, std::int32_t> origin;
    std::unique_ptr<Overlay> overlay;
};

struct KwinTap::Session {
    explicit Session(Connection& c) : connection(c), outputs(c) {}
    ~Session();

    Connection& connection;
    kiv::kde::Outputs outputs;
    std::unique_ptr<kiv::kde::Overlays> overlays;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    zwp_relative_pointer_manager_v1* relative_manager = nullptr;
    zwp_relative_pointer_v1* relative = nullptr;
    zwp_pointer_constraints_v1* constraints = nullptr;
    zwp_keyboard_shortcuts_inhibit_manager_v1* inhibit_manager = nullptr;
    org_kde_kwin_fake_input* fake_input = nullptr;

    std::vector<Strip> strips;
    const Strip* on_strip = nullptr;  // the strip the pointer is on
    bool on_grab = false;             // the pointer is on the grab
    std::pair<double, double> at;     // the pointer there, in the whole desktop
    Edge edge_at = Edge::Right;
    std::unique_ptr<Overlay> grab;
    std::pair<std::int32_t, std::int32_t> grab_origin;  // its output's place in the desktop
    std::optional<std::pair<std::int32_t, std::int32_t>> grab_at;  // the pointer on it, seen
    zwp_locked_pointer_v1* lock = nullptr;
    zwp_keyboard_shortcuts_inhibitor_v1* inhibitor = nullptr;

    bool complete() const {
        return overlays && seat && relative_manager && constraints && inhibit_manager;
    }
};

KwinTap::Session::~Session() {
    if (inhibitor)
        zwp_keyboard_shortcuts_inhibitor_v1_destroy(inhibitor);
    if (lock)
        zwp_locked_pointer_v1_destroy(lock);
    grab.reset();
    strips.clear();
    if (fake_input)
        org_kde_kwin_fake_input_destroy(fake_input);
    if (relative)
        zwp_relative_pointer_v1_destroy(relative);
    if (inhibit_manager)
        zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(inhibit_manager);
    if (constraints)
        zwp_pointer_constraints_v1_destroy(constraints);
    if (relative_manager)
        zwp_relative_pointer_manager_v1_destroy(relative_manager);
    if (keyboard)
        wl_keyboard_release(keyboard);
    if (pointer)
        wl_pointer_release(pointer);
    if (seat)
        wl_seat_release(seat);
    overlays.reset();
}

// The Wayland events the tap listens to, turned into tap events queued in `seen_`.
struct Listeners {
    static KwinTap& tap(void* data) { return *static_cast<KwinTap*>(data); }

    static void capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
        auto& t = tap(data);
        auto& s = *t.session_;
        if ((caps & WL_SEAT_CAPABILITY_POINTER) && !s.pointer) {
            s.pointer = wl_seat_get_pointer(seat);
            wl_pointer_add_listener(s.pointer, &POINTER, data);
            s.relative =
                zwp_relative_pointer_manager_v1_get_relative_pointer(s.relative_manager, s.pointer);
            zwp_relative_pointer_v1_add_listener(s.relative, &RELATIVE, data);
        }
        if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !s.keyboard) {
            s.keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(s.keyboard, &KEYBOARD, data);
        }
    }
    static void seat_name(void*, wl_seat*, const char*) {}

    static void enter(void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t sx,
                      wl_fixed_t sy) {
        auto& s = *tap(data).session_;
        s.on_strip = nullptr;
        for (const auto& strip : s.strips)
            if (strip.overlay->surface() == surface)
                s.on_strip = &strip;
        s.on_grab = s.grab && s.grab->surface() == surface;
        moved(s, sx, sy);
    }
    static void leave(void* data, wl_pointer*, std::uint32_t, wl_surface*) {
        auto& t = tap(data);
        auto& s = *t.session_;
        if (s.on_strip && !t.grabbed_) {
            // Off the edge: a still motion there forgets the pushes gathered on it.
            auto [x, y] = inside_edge(floor_i32(s.at.first), floor_i32(s.at.second), s.edge_at, 1);
            t.seen_.push_back(t.input_.motion(x, y, 0, 0));
        }
        s.on_strip = nullptr;
        s.on_grab = false;
    }
    static void motion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t sx, wl_fixed_t sy) {
        moved(*tap(data).session_, sx, sy);
    }
    static void moved(KwinTap::Session& s, wl_fixed_t sx, wl_fixed_t sy) {
        if (s.on_grab)
            s.grab_at = {s.grab_origin.first + floor_i32(wl_fixed_to_double(sx)),
                         s.grab_origin.second + floor_i32(wl_fixed_to_double(sy))};
        if (!s.on_strip)
            return;
        s.at = {s.on_strip->origin.first + std::floor(wl_fixed_to_double(sx)),
                s.on_strip->origin.second + std::floor(wl_fixed_to_double(sy))};
        s.edge_at = s.on_strip->segment.edge;
    }
    static void button(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t code,
                       std::uint32_t state) {
        auto& t = tap(data);
        if (!t.grabbed_)
            return;
        if (auto event = t.input_.button(code, state == WL_POINTER_BUTTON_STATE_PRESSED))
            t.seen_.push_back(*event);
    }
    static void axis(void* data, wl_pointer*, std::uint32_t, std::uint32_t which,
                     wl_fixed_t value) {
        auto& t = tap(data);
        if (!t.grabbed_)
            return;
        double notches = wl_fixed_to_double(value) / AXIS_PER_NOTCH;
        bool vertical = which == WL_POINTER_AXIS_VERTICAL_SCROLL;
        t.seen_.push_back(t.input_.wheel(vertical ? 0 : notches, vertical ? notches : 0));
    }
    static void frame(void*, wl_pointer*) {}
    static void axis_source(void*, wl_pointer*, std::uint32_t) {}
    static void axis_stop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
    static void axis_discrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
    static void axis_value120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

    static void relative_motion(void* data, zwp_relative_pointer_v1*, std::uint32_t, std::uint32_t,
                                wl_fixed_t, wl_fixed_t, wl_fixed_t dx, wl_fixed_t dy) {
        auto& t = tap(data);
        auto& s = *t.session_;
        if (!t.grabbed_ && !s.on_strip)
            return;
        if (auto event = t.input_.moved(s.at.first, s.at.second, wl_fixed_to_double(dx),
                                        wl_fixed_to_double(dy)))
            t.seen_.push_back(*event);
    }

    static void keymap(void*, wl_keyboard*, std::uint32_t, int fd, std::uint32_t) { close(fd); }
    static void key_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
    static void key_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
    static void key(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t code,
                    std::uint32_t state) {
        auto& t = tap(data);
        if (!t.grabbed_)
            return;
        if (auto event = t.input_.key(code, state == WL_KEYBOARD_KEY_STATE_PRESSED))
            t.seen_.push_back(*event);
    }
    static void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t, std::uint32_t) {}
    static void repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

    static constexpr wl_seat_listener SEAT{&capabilities, &seat_name};
    // Wheel turns come as axis values only: the seat's version has no discrete kind besides.
    static constexpr wl_pointer_listener POINTER{
        &enter, &leave,       &motion,    &button,        &axis,
        &frame, &axis_source, &axis_stop, &axis_discrete, &axis_value120};
    static constexpr zwp_relative_pointer_v1_listener RELATIVE{&relative_motion};
    static constexpr wl_keyboard_listener KEYBOARD{&keymap, &key_enter, &key_leave,
                                                   &key,    &modifiers, &repeat_info};
};

KwinTap::KwinTap(std::optional<std::string> display, Platform::TapCallback callback)
    : display_(std::move(display)),
      callback_(std::move(callback)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

KwinTap::~KwinTap() {
    if (wake_ >= 0)
        close(wake_);
}

void KwinTap::run() {
    while (!stopping_.load()) {
        if (auto connection = Connection::open(display_))
            follow(**connection);
        pollfd woken{wake_, POLLIN, 0};
        if (!stopping_.load())
            ::poll(&woken, 1, int(std::chrono::milliseconds(TAP_RECONNECT_PAUSE).count()));
    }
}

void KwinTap::stop() {
    stopping_.store(true);
    wake();
}

void KwinTap::wake() {
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void KwinTap::follow(Connection& connection) {
    Session session(connection);
    session_ = &session;
    session.overlays = kiv::kde::Overlays::open(connection);
    session.seat = connection.bind_offered<wl_seat>(wl_seat_interface, TAP_SEAT_VERSION);
    session.relative_manager = connection.bind_offered<zwp_relative_pointer_manager_v1>(
        zwp_relative_pointer_manager_v1_interface, 1);
    session.constraints = connection.bind_offered<zwp_pointer_constraints_v1>(
        zwp_pointer_constraints_v1_interface, 1);
    session.inhibit_manager = connection.bind_offered<zwp_keyboard_shortcuts_inhibit_manager_v1>(
        zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1);
    session.fake_input = connection.bind_offered<org_kde_kwin_fake_input>(
        org_kde_kwin_fake_input_interface, TAP_FAKE_INPUT_VERSION);
    if (session.fake_input)
        org_kde_kwin_fake_input_authenticate(session.fake_input, "Tessaloom",
                                             "devolver o ponteiro ao deixar outro computador");
    if (!session.complete()) {
        if (!std::exchange(said_missing_, true))
            say("teclado e mouse: o KWin não oferece as camadas, a trava do ponteiro ou o "
                "movimento relativo: daqui o cursor não passa a outro computador");
        session_ = nullptr;
        return;
    }
    wl_seat_add_listener(session.seat, &Listeners::SEAT, this);
    // The outputs' places come in answer to what their first answers bound.
    if (!connection.roundtrip() || !connection.roundtrip()) {
        session_ = nullptr;
        return;
    }
    std::uint64_t outputs_seen = session.outputs.generation();
    edges_changed();
    while (!stopping_.load()) {
        apply();
        hand();
        apply();
        pollfd ready[2]{{connection.fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
        if (!connection.flush() || ::poll(ready, 2, -1) < 0)
            break;
        std::uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
        if (!connection.dispatch())
            break;
        if (grabbed_ && session.grab->closed())
            lose_grab();
        if (session.outputs.generation() !=
            std::exchange(outputs_seen, session.outputs.generation()))
            edges_changed();
    }
    session_ = nullptr;
    let_go();
}

void KwinTap::hand() {
    while (!seen_.empty()) {
        TapEvent event = std::move(seen_.front());
        seen_.pop_front();
        callback_(event);
    }
}

void KwinTap::set_edges(std::vector<EdgeSegment> segments) {
    std::lock_guard guard(lock_);
    if (segments == edges_)
        return;
    edges_ = std::move(segments);
    edges_changed_ = true;
    wake();
}

void KwinTap::edges_changed() {
    std::lock_guard guard(lock_);
    edges_changed_ = true;
}

void KwinTap::release() {
    std::lock_guard guard(lock_);
    release_asked_ = true;
    wake();
}

void KwinTap::warp(std::int32_t x, std::int32_t y) {
    std::lock_guard guard(lock_);
    warp_to_ = {x, y};
    wake();
}

void KwinTap::apply() {
    bool release = false, edges = false;
    std::optional<std::pair<std::int32_t, std::int32_t>> to;
    {
        std::lock_guard guard(lock_);
        release = std::exchange(release_asked_, false);
        edges = std::exchange(edges_changed_, false);
        to = std::exchange(warp_to_, std::nullopt);
    }
    if (to) {
        if (grabbed_)
            release_at_ = *to;
        else
            move_pointer(to->first, to->second);
    }
    if (release && grabbed_) {
        ungrab();
        edges = true;
    }
    if (edges && !grabbed_)
        show_strips();
}

void KwinTap::show_strips() {
    auto& s = *session_;
    s.on_strip = nullptr;
    s.strips.clear();
    std::vector<EdgeSegment> edges;
    {
        std::lock_guard guard(lock_);
        edges = edges_;
    }
    auto outputs = s.outputs.list();
    for (const auto& segment : edges) {
        const auto* output = output_of(outputs, segment);
        if (!output || segment.x2 - segment.x1 + segment.y2 - segment.y1 <= 0)
            continue;
        auto [place, origin] = strip_place(output->area, segment);
        s.strips.push_back(Strip{segment,
                                 output->handle,
                                 {output->area.x, output->area.y},
                                 origin,
                                 s.overlays->make(output->handle, place)});
    }
}

bool KwinTap::grab() {
    auto& s = *session_;
    if (grabbed_)
        return true;
    if (!s.on_strip || !s.pointer)
        return false;
    // Shown first, the grab is under the pointer before the strip goes: no window sees it.
    grabbed_ = true;
    s.grab_origin = s.on_strip->output_at;
    s.grab_at.reset();
    s.grab = s.overlays->make(
        s.on_strip->output,
        Placement{layer::AnchorTop | layer::AnchorBottom | layer::AnchorLeft | layer::AnchorRight,
                  0, 0, 0, 0, true});
    if (!s.connection.roundtrip() || !s.grab->shown() || !s.connection.roundtrip()) {
        s.grab.reset();
        grabbed_ = false;
        return false;
    }
    s.lock = zwp_pointer_constraints_v1_lock_pointer(
        s.constraints, s.grab->surface(), s.pointer, nullptr,
        ZWP_POINTER_CONSTRAINTS_V1_LIFETIME_PERSISTENT);
    s.inhibitor = zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(
        s.inhibit_manager, s.grab->surface(), s.seat);
    release_at_ = inside_edge(floor_i32(s.at.first), floor_i32(s.at.second), s.edge_at,
                              Tracker::REAPPEAR_INSET);
    s.on_strip = nullptr;
    s.strips.clear();
    input_.grabbed();
    s.connection.flush();
    return true;
}

void KwinTap::ungrab() {
    auto& s = *session_;
    zwp_keyboard_shortcuts_inhibitor_v1_destroy(std::exchange(s.inhibitor, nullptr));
    zwp_locked_pointer_v1_destroy(std::exchange(s.lock, nullptr));
    // KWin lets go of a lock a moment after it went and moves no locked pointer: the pointer is
    // moved off the edge until the grab, still under it, sees it there. Only then the grab goes
    // and the strips come back, or they would see the pointer at once.
    auto deadline = Clock::now() + UNLOCK_WAIT;
    while (s.fake_input && s.grab_at != release_at_ && Clock::now() < deadline) {
        move_pointer(release_at_.first, release_at_.second);
        if (!s.connection.roundtrip())
            break;
        std::this_thread::sleep_for(UNLOCK_POLL);
        s.connection.dispatch();
    }
    drop_grab();
}

void KwinTap::drop_grab() {
    auto& s = *session_;
    if (s.inhibitor)
        zwp_keyboard_shortcuts_inhibitor_v1_destroy(std::exchange(s.inhibitor, nullptr));
    if (s.lock)
        zwp_locked_pointer_v1_destroy(std::exchange(s.lock, nullptr));
    s.grab.reset();
    grabbed_ = false;
    // What reached the grab while it was being given back was meant for neither side.
    seen_.clear();
}

void KwinTap::move_pointer(std::int32_t x, std::int32_t y) {
    auto& s = *session_;
    if (!s.fake_input)
        return;
    org_kde_kwin_fake_input_pointer_motion_absolute(s.fake_input, wl_fixed_from_int(x),
                                                    wl_fixed_from_int(y));
}

// The grab's output went: control ends, and the strips are made again for the outputs left.
void KwinTap::lose_grab() {
    drop_grab();
    callback_(control_alt_escape());
    edges_changed();
}

// KWin went away: a grab ends as if the user asked for it, so that the peer releases what it
// holds.
void KwinTap::let_go() {
    seen_.clear();
    if (!std::exchange(grabbed_, false))
        return;
    callback_(control_alt_escape());
}

}  // namespace kiv::input::kde
