// The desktop the shell runs on, behind one interface: windows by label with their pages and
// page events, the tray icon and its menu, notifications, dialogs, start at login, the exit of
// the event loop, monitors and the cursor. The GTK backend serves a real X11 desktop; the
// headless stand-in (headless_host.hpp) records every call for tests. The shell's own logic
// (windows, tray, setup, commands) calls only this interface.
//
// Units: window sizes are logical pixels; positions, monitor frames and work areas are physical
// pixels, with the monitor's scale factor beside them.
//
// Threads: every method may be called from any thread; requests made off the event loop's thread
// are carried to it. Handlers given to the host (window events, tray, dialog answers) run on the
// event loop's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "json/value.hpp"

namespace tessaloom {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// A rectangle of the desktop in physical pixels.
struct Area {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Area&) const = default;
};

struct Monitor {
    Area frame;
    Area work_area;  // the frame less panels and docks
    double scale = 1.0;
    bool primary = false;
    bool operator==(const Monitor&) const = default;
};

// What a window is when it is created. Every window starts hidden.
struct WindowOptions {
    std::string label;
    // The page inside our own scheme, relative to its root: "index.html#main",
    // "index.html?secao=ajuda#main", "arrasto.html#2|nome".
    std::string address;
    std::string title = "Tessaloom";
    Size size;                    // inner, logical
    std::optional<Size> minimum;  // inner, logical
    bool resizable = false;
    bool decorated = true;       // the system title bar and border
    bool always_on_top = false;  // kept above other windows
    bool shadow = true;
    bool on_taskbar = true;  // false keeps it off the taskbar and the pager
    bool takes_focus = true;
    bool transparent = true;  // window and page background, when the screen composites
    bool centered = true;     // centred on its monitor at creation
    bool operator==(const WindowOptions&) const = default;
};

// A small window floating above the others: no frame, shadow or taskbar entry, never focused,
// placed by the caller.
inline WindowOptions floating_options(std::string label, std::string address, Size size) {
    WindowOptions wanted;
    wanted.label = std::move(label);
    wanted.address = std::move(address);
    wanted.size = size;
    wanted.decorated = false;
    wanted.always_on_top = true;
    wanted.shadow = false;
    wanted.on_taskbar = false;
    wanted.takes_focus = false;
    wanted.centered = false;
    return wanted;
}

enum class WindowEvent { CloseRequested, FocusLost, FocusGained };

// Runs for the events of one window. A window with a handler is never closed by the system: a
// close request reaches the handler only (which hides it, say). A window without one is
// destroyed on a close request.
using WindowEventHandler = std::function<void(const std::string& label, WindowEvent event)>;

// One entry of the tray menu; an empty `id` is a separator.
struct MenuEntry {
    std::string id;
    std::string text;
    bool operator==(const MenuEntry&) const = default;
};
using TrayMenu = std::vector<MenuEntry>;

struct TrayContents {
    std::string id = "tessaloom";
    std::string tooltip = "Tessaloom";
    // PNG of the icon; the backend hands it to the tray host as pixels, beside the name of its
    // symbolic variant.
    std::vector<std::uint8_t> icon_png;
    TrayMenu menu;
};

struct TrayHandlers {
    std::function<void(const std::string& entry_id)> on_menu;
    // A left click on the icon, at the point the tray host gives for it (physical pixels).
    std::function<void(Point click)> on_click;
};

enum class MessageKind { Info, Warning, Error };

struct MessageBox {
    std::string title;
    std::string message;  // plain text
    MessageKind kind = MessageKind::Info;
    std::string ok_label = "Ok";
    std::optional<std::string> cancel_label;  // a second button when given
};

// The shell's end of a byte channel that a page made: each send reaches the page as one binary
// message. Sends from any thread; false once the page is gone.
class PageChannel {
  public:
    virtual ~PageChannel() = default;
    virtual bool send(std::span<const std::uint8_t> bytes) const = 0;
    // Messages sent that the page has not taken yet: how far behind the page is.
    virtual std::size_t waiting() const = 0;
};

class Host {
  public:
    virtual ~Host() = default;

    // --- windows ---
    // Builds a hidden window with its page; fails with the platform's text.
    virtual kiv::Result<void> create_window(const WindowOptions& wanted,
                                            WindowEventHandler handler) = 0;
    virtual bool has_window(const std::string& label) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    // Requests; a window that does not exist is ignored.
    virtual void show(const std::string& label) = 0;
    virtual void unminimize(const std::string& label) = 0;
    virtual void focus(const std::string& label) = 0;
    virtual void hide(const std::string& label) = 0;
    virtual void destroy(const std::string& label) = 0;
    virtual void set_inner_size(const std::string& label, Size logical) = 0;
    virtual void set_outer_position(const std::string& label, Point physical) = 0;
    virtual void center(const std::string& label) = 0;
    virtual void set_always_on_top(const std::string& label, bool on) = 0;
    virtual void set_ignore_mouse(const std::string& label, bool on) = 0;
    virtual void start_dragging(const std::string& label) = 0;
    virtual void toggle_maximize(const std::string& label) = 0;
    // Queries; nothing when the window does not exist or the platform does not say.
    virtual std::optional<bool> is_visible(const std::string& label) = 0;
    virtual std::optional<Size> inner_size(const std::string& label) = 0;  // logical
    virtual std::optional<Size> outer_size(const std::string& label) = 0;  // physical
    virtual std::optional<double> scale(const std::string& label) = 0;
    virtual std::optional<Monitor> window_monitor(const std::string& label) = 0;

    // --- page events ---
    // `payload` is JSON text ("null" for none). A window without a page ignores it.
    virtual void emit_to(const std::string& label, std::string_view event,
                         std::string_view payload) = 0;
    virtual void emit_all(std::string_view event, std::string_view payload) = 0;
    // The byte channel that the window `label` passed as the command argument `arg`; nothing
    // when `arg` is not one or the window has no page.
    virtual std::unique_ptr<PageChannel> page_channel(const std::string& label,
                                                      const kiv::json::Value& arg) = 0;

    // --- desktop ---
    virtual std::vector<Monitor> monitors() = 0;
    virtual std::optional<Monitor> primary_monitor() = 0;
    virtual std::optional<Point> cursor_position() = 0;  // physical

    // --- tray ---
    virtual kiv::Result<void> create_tray(const TrayContents& wanted, TrayHandlers handlers) = 0;
    // Replaces the menu of the tray icon `id`; nothing when there is no such icon.
    virtual void set_tray_menu(const std::string& id, const TrayMenu& menu) = 0;

    // --- notifications (plain text: markup in either text shows as written) ---
    virtual kiv::Result<void> notify(const std::string& title, const std::string& body) = 0;

    // --- dialogs ---
    // A file to open, chosen by the user; nothing when cancelled. Blocks its caller (call it
    // off the event loop's thread, from a task).
    virtual std::optional<std::filesystem::path> pick_file(const std::string& title) = 0;
    // Shows the message box and calls `answer` with the label of the button chosen (the cancel
    // label, or "" without one, when the box is dismissed).
    virtual void message_box(const MessageBox& box, std::function<void(std::string)> answer) = 0;

    // --- start at login ---
    virtual kiv::Result<void> set_start_at_login(bool on) = 0;
    virtual kiv::Result<bool> start_at_login() = 0;

    // --- the event loop ---
    // Runs `work` on the event loop's thread, later (never inside the caller).
    virtual void run_on_loop(std::function<void()> work) = 0;
    // Ends the event loop with `code`; the process then exits with it.
    virtual void exit(int code) = 0;
};

}  // namespace tessaloom
