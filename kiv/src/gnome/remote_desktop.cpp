#include "gnome/remote_desktop.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace kiv::gnome {
namespace {

const Target REMOTE_DESKTOP{REMOTE_DESKTOP_NAME, "/org/gnome/Mutter/RemoteDesktop",
                            "org.gnome.Mutter.RemoteDesktop"};
constexpr const char* SESSION_INTERFACE = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr std::uint32_t CURSOR_HIDDEN = 0;
constexpr auto POINTER_SETTLES = std::chrono::milliseconds(150);

Result<std::string> path_of(Result<Variant> answer) {
    if (!answer)
        return fail(answer.error());
    const char* path = nullptr;
    g_variant_get(answer->get(), "(&o)", &path);
    return std::string(path);
}

// The properties of a recording without the cursor.
GVariant* cursor_hidden() {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "cursor-mode", g_variant_new_uint32(CURSOR_HIDDEN));
    return g_variant_builder_end(&properties);
}

Target session_target(const std::string& path) {
    return {REMOTE_DESKTOP_NAME, path, SESSION_INTERFACE};
}

// The distance from a point to a rectangle (0 inside).
double distance_to(const Rect& r, double x, double y) {
    double dx = std::max({double(r.x) - x, 0.0, x - (double(r.x) + r.w - 1)});
    double dy = std::max({double(r.y) - y, 0.0, y - (double(r.y) + r.h - 1)});
    return std::hypot(dx, dy);
}

}  // namespace

Result<std::string> create_screen_cast(Bus& bus, const std::optional<std::string>& remote_id) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    if (remote_id)
        g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id",
                              g_variant_new_string(remote_id->c_str()));
    return path_of(
        bus.call({SCREEN_CAST_NAME, "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast"},
                 "CreateSession", g_variant_new("(a{sv})", &properties)));
}

Result<std::string> record_monitor(Bus& bus, const std::string& session,
                                   const std::string& connector) {
    return path_of(bus.call({SCREEN_CAST_NAME, session, SCREEN_CAST_SESSION}, "RecordMonitor",
                            g_variant_new("(s@a{sv})", connector.c_str(), cursor_hidden())));
}

Result<std::string> record_virtual(Bus& bus, const std::string& session) {
    return path_of(bus.call({SCREEN_CAST_NAME, session, SCREEN_CAST_SESSION}, "RecordVirtual",
                            g_variant_new("(@a{sv})", cursor_hidden())));
}

std::string closed_rule(const std::string& name) {
    return "type='signal',sender='" + name + "',member='Closed'";
}

bool is_closed_signal(const Signal& signal, const std::string& path, const char* interface) {
    return signal.member == "Closed" && signal.path == path && signal.interface == interface;
}

Result<std::unique_ptr<RemoteDesktop>> RemoteDesktop::open(Bus& bus,
                                                           const std::vector<Monitor>& monitors) {
    if (monitors.empty())
        return fail("o compositor não mostra nenhum monitor");
    bus.match(closed_rule(REMOTE_DESKTOP_NAME));
    auto path = path_of(bus.call(REMOTE_DESKTOP, "CreateSession", nullptr));
    if (!path)
        return fail(path.error());
    std::unique_ptr<RemoteDesktop> session(new RemoteDesktop(bus, *path, monitors));
    auto id = bus.property(session_target(*path), "SessionId");
    if (!id)
        return fail(id.error());
    auto cast = create_screen_cast(bus, std::string(g_variant_get_string(id->get(), nullptr)));
    if (!cast)
        return fail(cast.error());
    for (const auto& monitor : monitors) {
        auto stream = record_monitor(bus, *cast, monitor.connector);
        if (!stream)
            return fail(stream.error());
        session->streams_.push_back(std::move(*stream));
    }
    if (auto caps = bus.property(session_target(*path), "CapsLockState"))
        session->caps_lock_ = g_variant_get_boolean(caps->get());
    if (auto started = bus.call(session_target(*path), "Start", nullptr); !started)
        return fail(started.error());
    // The session's pointer appears at its first event, and the compositor drops what comes
    // before the seat has it: a motion that moves nothing makes it appear now.
    if (auto primed = bus.call(session_target(*path), "NotifyPointerMotionRelative",
                               g_variant_new("(dd)", 0.0, 0.0));
        !primed)
        return fail(primed.error());
    std::this_thread::sleep_for(POINTER_SETTLES);
    return session;
}

RemoteDesktop::RemoteDesktop(Bus& bus, std::string path, std::vector<Monitor> monitors)
    : bus_(bus), path_(std::move(path)), monitors_(std::move(monitors)) {
    listener_ = bus_.listen([this](const Signal& signal) {
        if (is_closed_signal(signal, path_, SESSION_INTERFACE) ||
            is_owner_change(signal, REMOTE_DESKTOP_NAME))
            closed_ = true;
    });
}

RemoteDesktop::~RemoteDesktop() {
    bus_.unlisten(listener_);
    if (!closed_)
        bus_.send(session_target(path_), "Stop", nullptr);
}

void RemoteDesktop::post(const char* method, GVariant* parameters) {
    bus_.send(session_target(path_), method, parameters);
}

void RemoteDesktop::key(std::uint32_t evdev_code, bool down) {
    post("NotifyKeyboardKeycode", g_variant_new("(ub)", evdev_code, gboolean(down)));
}

void RemoteDesktop::button(std::int32_t evdev_button, bool down) {
    post("NotifyPointerButton", g_variant_new("(ib)", evdev_button, gboolean(down)));
}

void RemoteDesktop::move_to(double x, double y) {
    x = std::isfinite(x) ? x : 0;
    y = std::isfinite(y) ? y : 0;
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < monitors_.size(); ++i)
        if (distance_to(monitors_[i].area, x, y) < distance_to(monitors_[nearest].area, x, y))
            nearest = i;
    const auto& m = monitors_[nearest];
    double local_x = std::clamp(x - m.area.x, 0.0, std::max(double(m.area.w) - 1, 0.0));
    double local_y = std::clamp(y - m.area.y, 0.0, std::max(double(m.area.h) - 1, 0.0));
    post("NotifyPointerMotionAbsolute",
         g_variant_new("(sdd)", streams_[nearest].c_str(), local_x * m.stream_scale,
                       local_y * m.stream_scale));
}

void RemoteDesktop::move_by(double dx, double dy) {
    post("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
}

void RemoteDesktop::wheel_step(Axis axis, std::int32_t steps) {
    post("NotifyPointerAxisDiscrete", g_variant_new("(ui)", std::uint32_t(axis), steps));
}

}  // namespace kiv::gnome
