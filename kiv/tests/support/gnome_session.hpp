// A private headless GNOME session for the tests (scripts/gnome hold): mutter, or the whole
// gnome-shell, on Wayland with virtual monitors, its own session bus, PipeWire and WirePlumber;
// the Wayland client that plays the user's application, recording the input it receives; and
// a person at a gnome-shell with the program's extension.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gnome/bus.hpp"
#include "gnome/monitors.hpp"
#include "gnome/remote_desktop.hpp"
#include "support/held_session.hpp"
#include "support/support.hpp"

namespace kiv::test {

// Whether mutter, pipewire and wireplumber are installed (tests skip without them).
bool have_gnome();
// Whether the compositor can run an X server for X11 clients.
bool have_xwayland();
// Whether gnome-shell is installed as well.
bool have_gnome_shell();

// The variables of the GNOME session this process runs in (scripts/gnome run), taken out of its
// environment so that what it starts later sees no Wayland session unless given them; nothing
// outside one.
std::optional<Env> leave_surrounding_gnome();

// The program's shell extension laid out in `dir` as the program installs it, serving the
// executables `programs` (absolute paths): the folder to enable in a GnomeSession.
std::filesystem::path installed_extension(const TempDir& dir,
                                          const std::vector<std::string>& programs);

class GnomeSession {
  public:
    // `monitors`: "WxH" each, side by side, the largest primary at the left (give it first); with
    // `xwayland` the compositor also runs an X server for X11 clients (DISPLAY in env()).
    // With `shell` it is gnome-shell, ready once started with its overview closed, and the shell
    // extensions in the folders listed enabled for the session's user (HOME in env()).
    explicit GnomeSession(std::vector<std::string> monitors = {"1920x1080"}, bool xwayland = false,
                          std::optional<std::vector<std::filesystem::path>> shell = std::nullopt);

    // DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, WAYLAND_DISPLAY and XDG_SESSION_TYPE (and
    // DISPLAY, XAUTHORITY with XWayland; HOME with the shell).
    const Env& env() const { return held_->env(); }
    // Kills the compositor; bus and PipeWire stay.
    void stop_compositor() { held_->stop_compositor(); }
    // Starts it again and waits until it answers.
    void start_compositor() { held_->start_compositor(); }

  private:
    std::unique_ptr<HeldSession> held_;
};

// Makes the session this process's own for the life of the object (its variables set, DISPLAY
// only with XWayland).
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
    // Sends it a command ("copy TEXT", "paste").
    void command(const std::string& line) const { child_.write_stdin(line + "\n"); }
    // How often the events include `line`.
    std::size_t count(const std::string& line) const;
    // How many keys, buttons, motions and wheel events it received.
    std::size_t input_count() const;
    // Waits until the events include `line` `times` times.
    bool wait_for(const std::string& line,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10),
                  std::size_t times = 1) const;
    std::string output() const { return child_.output(); }

  private:
    Child child_;
};

// Types `key` through `press` (down, then up, again each second) until `window` sees one release
// of it more than it had: a release seen before, such as a set-up's, does not count.
bool typed_reaches(const WaylandWindow& window, std::uint32_t key,
                   const std::function<void(std::uint32_t key, bool down)>& press);

// A remote-desktop session of the caller's own that has given `window` the keyboard focus: a bare
// compositor gives no client the focus before some keyboard's first key, so F24 goes in first, as
// a physical keyboard's would have. Nothing (said on standard error) when it did not.
std::unique_ptr<gnome::RemoteDesktop> focus_with_first_key(gnome::Compositor& compositor,
                                                           const WaylandWindow& window);

// A person at a gnome-shell with the program's shell extension: the session (this process's own
// for the life of the object), a full-screen Wayland window of theirs on the first monitor and a
// remote-desktop session standing for their keyboard and mouse. The extension serves `programs`
// (absolute paths) and this process, for its own calls. Throws when any of it does not come up.
class ShellUser {
  public:
    ShellUser(std::string monitor, std::vector<std::string> programs);
    ShellUser(const ShellUser&) = delete;
    ShellUser& operator=(const ShellUser&) = delete;

    GnomeSession& session() { return session_; }
    // A connection of this process's own to the session bus.
    gnome::Bus& bus() { return bus_; }
    const WaylandWindow& window() const { return window_; }
    gnome::RemoteDesktop& hands() { return *hands_; }
    // A key typed by the user reaches the window once more (the first one also gives it the
    // focus).
    bool typed_reaches_window(std::uint32_t key);
    // Switches the program's extension on or off in the running shell, as the Extensions
    // application does.
    bool switch_extension(bool on);
    // The extension's list of the programs it serves, as the session's user has it installed.
    std::filesystem::path served_programs() const;

  private:
    TempDir dir_;
    GnomeSession session_;
    InGnomeSession in_session_;
    gnome::Bus bus_;
    WaylandWindow window_;
    std::unique_ptr<gnome::RemoteDesktop> hands_;
};

}  // namespace kiv::test
