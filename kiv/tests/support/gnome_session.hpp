// A private headless GNOME session for the tests (scripts/gnome hold): mutter on Wayland with
// virtual monitors, its own session bus, PipeWire and WirePlumber; and the Wayland client that
// plays the user's application, recording the input it receives.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace kiv::test {

// Whether mutter, pipewire and wireplumber are installed (tests skip without them).
bool have_gnome();

// The variables of the GNOME session this process runs in (scripts/gnome run), taken out of its
// environment so that what it starts later sees no Wayland session unless given them; nothing
// outside one.
std::optional<Env> leave_surrounding_gnome();

class GnomeSession {
  public:
    // `monitors`: "WxH" each, side by side, the largest primary at the left (give it first).
    explicit GnomeSession(std::vector<std::string> monitors = {"1920x1080"});
    ~GnomeSession();
    GnomeSession(const GnomeSession&) = delete;
    GnomeSession& operator=(const GnomeSession&) = delete;

    // DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, WAYLAND_DISPLAY and XDG_SESSION_TYPE.
    const Env& env() const { return env_; }
    // Kills the compositor; bus and PipeWire stay.
    void stop_compositor();
    // Starts it again and waits until it answers.
    void start_compositor();

  private:
    std::unique_ptr<Child> script_;
    Env env_;
    std::size_t readies_ = 1;
};

// Makes the session this process's own for the life of the object (its variables set).
class InGnomeSession {
  public:
    explicit InGnomeSession(const GnomeSession& session);

  private:
    std::vector<std::unique_ptr<ScopedEnv>> set_;
};

// The test's application: it prints the events it received ("key 30 1", "motion 10 20", …).
class WaylandWindow {
  public:
    // Full-screen on GDK monitor `monitor`, painted in `colour` (RRGGBB, or "moving"); with
    // `stamped` each event ends with its receipt's CLOCK_MONOTONIC time in µs.
    WaylandWindow(const GnomeSession& session, int monitor, const std::string& colour);
    WaylandWindow(const Env& session, int monitor, const std::string& colour, bool stamped = false);
    // Waits until the window is shown full-screen.
    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Every line printed so far after "ready".
    std::vector<std::string> events() const;
    // Waits until the events include `line`.
    bool wait_for(const std::string& line,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::string output() const { return child_.output(); }

  private:
    Child child_;
};

}  // namespace kiv::test
