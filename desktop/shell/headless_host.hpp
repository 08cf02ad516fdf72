// A desktop without a display, for tests and the command layer's tests: it keeps windows, the
// tray and start at login in memory, answers monitor and cursor queries from what the test set,
// and records every call as one line ("show main", "emit main abriu null", "notify T | B").
#pragma once

#include <map>
#include <mutex>

#include "shell/host.hpp"

namespace tessaloom {

class HeadlessHost : public Host {
  public:
    struct Window {
        WindowOptions wanted;
        WindowEventHandler handler;
        bool visible = false;
        Size inner;
        std::optional<Point> position;
        bool always_on_top = false;
    };
    struct Notification {
        std::string title, body;
    };

    // What the desktop answers.
    std::vector<Monitor> screens{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}};
    std::optional<Point> cursor = Point{0, 0};
    bool fail_windows = false;  // create_window fails
    bool fail_tray = false;

    // What the shell did.
    std::vector<std::string> calls() const;
    void clear_calls();
    std::optional<Window> window(const std::string& label) const;
    std::vector<Notification> notifications() const;
    std::optional<TrayContents> tray() const;
    std::optional<int> exit_code() const;
    // The messages sent on the page channel n, in order.
    std::vector<std::vector<std::uint8_t>> channel_messages(std::uint64_t n) const;
    // Whether the pages take what is sent on their channels at once (the default), or leave it
    // waiting, as a page too busy to draw does; taking again clears what waits.
    void set_pages_taking(bool taking);
    // Plays the desktop: a window event, a tray menu entry, a left click on the tray icon.
    void send_window_event(const std::string& label, WindowEvent event);
    void choose_tray_entry(const std::string& id);
    void click_tray(Point click);
    // Runs what run_on_loop queued.
    void run_pending();

    kiv::Result<void> create_window(const WindowOptions& wanted,
                                    WindowEventHandler handler) override;
    bool has_window(const std::string& label) override;
    std::vector<std::string> window_labels() override;
    void show(const std::string& label) override;
    void unminimize(const std::string& label) override;
    void focus(const std::string& label) override;
    void hide(const std::string& label) override;
    void destroy(const std::string& label) override;
    void set_inner_size(const std::string& label, Size logical) override;
    void set_outer_position(const std::string& label, Point physical) override;
    void center(const std::string& label) override;
    void set_always_on_top(const std::string& label, bool on) override;
    void set_ignore_mouse(const std::string& label, bool on) override;
    void start_dragging(const std::string& label) override;
    void toggle_maximize(const std::string& label) override;
    std::optional<bool> is_visible(const std::string& label) override;
    std::optional<Size> inner_size(const std::string& label) override;
    std::optional<Size> outer_size(const std::string& label) override;
    std::optional<double> scale(const std::string& label) override;
    std::optional<Monitor> window_monitor(const std::string& label) override;
    void emit_to(const std::string& label, std::string_view event,
                 std::string_view payload) override;
    void emit_all(std::string_view event, std::string_view payload) override;
    // A channel {"__tl_canal": n} of any window; what is sent on it is kept under n.
    std::unique_ptr<PageChannel> page_channel(const std::string& label,
                                              const kiv::json::Value& arg) override;
    std::vector<Monitor> monitors() override;
    std::optional<Monitor> primary_monitor() override;
    std::optional<Point> cursor_position() override;
    kiv::Result<void> create_tray(const TrayContents& wanted, TrayHandlers handlers) override;
    void set_tray_menu(const std::string& id, const TrayMenu& menu) override;
    kiv::Result<void> notify(const std::string& title, const std::string& body) override;
    std::optional<std::filesystem::path> pick_file(const std::string& title) override;
    void message_box(const MessageBox& box, std::function<void(std::string)> answer) override;
    kiv::Result<void> set_start_at_login(bool on) override;
    kiv::Result<bool> start_at_login() override;
    void run_on_loop(std::function<void()> work) override;
    void exit(int code) override;

    // Answers of the dialogs.
    std::optional<std::filesystem::path> picked_file;
    std::string message_answer;

  private:
    void record(std::string line);
    // Runs `change` on the window of `label` under the lock; false when there is none.
    template <class F>
    bool with_window(const std::string& label, F&& change);

    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    std::map<std::string, Window> windows_;
    std::vector<Notification> notifications_;
    std::optional<TrayContents> tray_;
    TrayHandlers tray_handlers_;
    bool start_at_login_ = false;
    std::optional<int> exit_code_;
    std::vector<std::function<void()>> pending_;
    class RecordingChannel;
    // Shared with the channels handed out, which may outlive the host.
    struct ChannelLog {
        std::mutex lock;
        std::map<std::uint64_t, std::vector<std::vector<std::uint8_t>>> messages;
        bool taking = true;
        std::map<std::uint64_t, std::size_t> waiting;
    };
    std::shared_ptr<ChannelLog> channels_ = std::make_shared<ChannelLog>();
};

}  // namespace tessaloom
