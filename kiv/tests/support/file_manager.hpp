// GNOME Files for tests: a file manager of the test's own on a test X server and session bus, or
// a Wayland client of a test GNOME session, with a home of its own, whose windows and tabs are
// opened through its bus interfaces, and on X11 placed and raised through the X server, as a
// window manager or the user would.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "input/rect.hpp"
#include "support/support.hpp"
#include "support/xvfb.hpp"

using GDBusConnection = struct _GDBusConnection;

namespace kiv::test {

// Whether GNOME Files is installed (tests skip without it).
bool have_file_manager();

// Maps a plain window of the client `display` at `place`, asking a window manager to keep it
// there; gives its id once it is shown.
unsigned long open_plain_window(Display* display, input::Rect place);

// A window manager of the test's own (mutter on X11) on `server`, once it manages the screen.
class WindowManager {
  public:
    WindowManager(const Xvfb& server, const std::string& bus_address);

  private:
    TempDir home_;
    Child process_;
};

class FileManager {
  public:
    // Starts it on `server` and waits until it owns its bus name.
    FileManager(const Xvfb& server, const std::string& bus_address);
    // Starts it in the GNOME session whose variables are `session`, its windows maximized.
    explicit FileManager(const Env& session);
    ~FileManager();
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    // Opens a window on `uri` and gives its object path once the file manager lists it.
    std::string open(const std::string& uri);
    // Opens a tab on `uri` in `window` and shows it.
    void open_tab(const std::string& window, const std::string& uri);
    // Shows `uri` in the tab shown in `window`.
    void go_to(const std::string& window, const std::string& uri);
    // Shows the tab at `index` of `window`.
    void show_tab(const std::string& window, int index);
    // Whether `window` lists `tabs` and its title is `title`.
    bool shows(const std::string& window, const std::vector<std::string>& tabs,
               const std::string& title);
    // X11 only, as the next two.
    // Moves and sizes `window` so that it shows itself on `shown` (its shadow lies around).
    void place(const std::string& window, input::Rect shown);
    // Puts `window` above the others.
    void raise(const std::string& window);
    // Stops (SIGSTOP) or resumes (SIGCONT) the program.
    void signal(int sig) const { process_.signal(sig); }

    // The tabs of each window, as the file manager publishes them.
    std::map<std::string, std::vector<std::string>> windows() const;

  private:
    FileManager(Env env, const std::optional<std::string>& settings, std::optional<XDisplay> x);
    unsigned long x_window(const std::string& window) const;
    void act(const std::string& window, const char* action, const char* parameter_type,
             const std::string& parameter) const;

    TempDir home_;
    Child process_;
    GDBusConnection* bus_ = nullptr;
    std::optional<XDisplay> x_;
};

}  // namespace kiv::test
