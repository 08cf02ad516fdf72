// The shell's test X session: the Xvfb of the X11 tests (RandR monitors, -noreset) with a private
// D-Bus session bus carrying a minimal StatusNotifierWatcher and a notification recorder
// (scripts/desktop_bus.py), so a real `tessaloom` registers its tray icon, its menu is read and
// clicked over D-Bus and its notifications are counted. Windows are found by their X role, the
// label the shell gives each window.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings.hpp"
#include "support/session_bus.hpp"
#include "support/support.hpp"
#include "support/xvfb.hpp"

namespace tessaloom::test {

using namespace std::chrono_literals;

struct XWindow {
    unsigned long id = 0;
    bool mapped = false;
    int x = 0, y = 0, width = 0, height = 0;
};

class DesktopSession {
  public:
    // `file_manager`: the bus also has a file manager that records ShowItems.
    explicit DesktopSession(int width = 1920, int height = 1080, bool file_manager = false);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    kiv::test::Xvfb& x() { return *x_; }
    // The environment of a shell on configuration folder `kiv_home` (language `lang`).
    kiv::test::Env env(const std::filesystem::path& kiv_home,
                       const std::string& lang = "en_US.UTF-8") const;
    // Starts `tessaloom` with `args` and `extra` environment over env().
    std::unique_ptr<kiv::test::Child> start_shell(const std::filesystem::path& kiv_home,
                                                  const std::vector<std::string>& args = {},
                                                  const kiv::test::Env& extra = {}) const;

    // The client of the bus services: "items", "menu", "click LABEL", "secondary X Y".
    kiv::test::Finished bus(const std::vector<std::string>& args) const;
    std::vector<std::string> tray_items() const;
    // Waits until exactly `count` icons are registered.
    bool wait_tray_items(std::size_t count, std::chrono::milliseconds timeout = 10s) const;
    // The newest icon's menu, once it has one; separators as "-".
    std::vector<std::string> menu_labels() const;
    // Notify calls recorded so far.
    int notifications() const;
    // The recorder's log: one line per call, with its arguments as sent.
    std::string notification_log() const;
    // What the bus services printed ("ShowItems URI" lines of the file manager).
    std::string services_output() const { return watcher_->output(); }
    const std::string& bus_address() const { return bus_.address(); }

    // The toplevel whose WM_WINDOW_ROLE is `role`.
    std::optional<XWindow> window(const std::string& role) const;
    // Waits until the window exists with that map state.
    bool wait_window(const std::string& role, bool mapped,
                     std::chrono::milliseconds timeout = 60s) const;
    // The window manager's close request (WM_DELETE_WINDOW).
    void request_close(const std::string& role) const;
    // Plays a window manager that publishes `_NET_WORKAREA` (x, y, width, height).
    void set_workarea(int x, int y, int width, int height) const;
    // PNG of the window in the build folder's shots/; the number of colours in it, taken again
    // until the page has painted more than one colour or `timeout` has passed (a web view on a
    // loaded machine may take many seconds to paint its first frame).
    int screenshot(const std::string& role, const std::string& name,
                   std::chrono::milliseconds timeout = 60s) const;

  private:
    std::unique_ptr<kiv::test::Xvfb> x_;
    kiv::test::TempDir home_;
    kiv::test::SessionBus bus_;
    std::unique_ptr<kiv::test::Child> watcher_;
    std::unique_ptr<kiv::test::Child> notifier_;
    kiv::test::XDisplay wm_;  // holds the fake window manager's check window
};

// Whether the session's tools are installed (tests skip without them).
bool have_desktop_tools();

// Makes `home` a configuration folder whose welcome is done, so the shell opens no window; the
// settings already there stay. False when its settings could not be saved.
inline bool make_welcomed_home(const std::filesystem::path& home) {
    std::filesystem::create_directories(home);
    kiv::test::ScopedEnv kiv_home("KIV_HOME", home.string());
    auto settings = kiv::settings::Settings::load();
    settings.welcomed = true;
    return kiv::settings::Settings::save(settings).has_value();
}

// Lines of `text` that contain `needle`.
int count_lines(const std::string& text, const std::string& needle);

}  // namespace tessaloom::test
