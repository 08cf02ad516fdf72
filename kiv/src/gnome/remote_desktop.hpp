// One remote-desktop session of the GNOME compositor: the way a program of the session posts
// keyboard and mouse input for the whole desktop. A screen-cast session bound to it records one
// stream per monitor, which only gives absolute pointer motion a coordinate space (nothing reads
// its frames). The compositor ends the session, and lets go of every key and button it holds,
// when the session is stopped or the bus connection that made it goes away.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "gnome/bus.hpp"
#include "gnome/monitors.hpp"

namespace kiv::gnome {

// Screen-cast calls shared by the input session and the capture of a desk.
inline const std::string SCREEN_CAST_NAME = "org.gnome.Mutter.ScreenCast";
inline constexpr const char* SCREEN_CAST_SESSION = "org.gnome.Mutter.ScreenCast.Session";
inline constexpr const char* SCREEN_CAST_STREAM = "org.gnome.Mutter.ScreenCast.Stream";
// A screen-cast session (bound to the remote-desktop session `remote_id` when given); its path.
Result<std::string> create_screen_cast(Bus& bus, const std::optional<std::string>& remote_id);
// Records the monitor of `connector` in the screen-cast session at `session`, without the cursor;
// the stream's path.
Result<std::string> record_monitor(Bus& bus, const std::string& session,
                                   const std::string& connector);
// Records a new virtual monitor in the screen-cast session at `session`, without the cursor; the
// stream's path. The monitor appears once the stream's reader fixed its size and refresh rate.
Result<std::string> record_virtual(Bus& bus, const std::string& session);
// The rule of the Closed signals of `name`'s sessions.
std::string closed_rule(const std::string& name);
// Whether a signal says that the session at `path` (of `interface`) closed.
bool is_closed_signal(const Signal& signal, const std::string& path, const char* interface);

class RemoteDesktop {
  public:
    // Evdev axis numbers of discrete wheel steps.
    enum class Axis : std::uint32_t { Vertical = 0, Horizontal = 1 };

    // A started session with one stream per monitor of `monitors`.
    static Result<std::unique_ptr<RemoteDesktop>> open(Bus& bus,
                                                       const std::vector<Monitor>& monitors);
    ~RemoteDesktop();  // stops the session
    RemoteDesktop(const RemoteDesktop&) = delete;
    RemoteDesktop& operator=(const RemoteDesktop&) = delete;

    // The compositor closed the session (or went away): nothing posted reaches it any more.
    bool closed() const { return closed_.load(); }
    const std::vector<Monitor>& monitors() const { return monitors_; }
    // The compositor's Caps Lock when the session started.
    bool caps_lock_at_start() const { return caps_lock_; }

    void key(std::uint32_t evdev_code, bool down);
    void button(std::int32_t evdev_button, bool down);
    // To the point (x, y) of the compositor's coordinates, brought onto the nearest monitor.
    void move_to(double x, double y);
    // Moves the pointer by (dx, dy) as a physical mouse does: only such motion pushes against the
    // compositor's pointer barriers.
    void move_by(double dx, double dy);
    // One wheel step: `steps` > 0 is down or right, as the compositor counts them.
    void wheel_step(Axis axis, std::int32_t steps);

  private:
    RemoteDesktop(Bus& bus, std::string path, std::vector<Monitor> monitors);
    void post(const char* method, GVariant* parameters);

    Bus& bus_;
    const std::string path_;
    std::vector<Monitor> monitors_;
    std::vector<std::string> streams_;  // one per monitor, in the same order
    std::atomic<bool> closed_{false};
    std::uint64_t listener_ = 0;
    bool caps_lock_ = false;
};

}  // namespace kiv::gnome
