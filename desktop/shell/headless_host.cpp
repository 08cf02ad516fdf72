#include "shell/headless_host.hpp"

#include <fmt/format.h>

namespace tessaloom {

template <class F>
bool HeadlessHost::with_window(const std::string& label, F&& change) {
    std::lock_guard guard(lock_);
    auto found = windows_.find(label);
    if (found == windows_.end())
        return false;
    change(found->second);
    return true;
}

void HeadlessHost::record(std::string line) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(line));
}

std::vector<std::string> HeadlessHost::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

void HeadlessHost::clear_calls() {
    std::lock_guard guard(lock_);
    calls_.clear();
}

std::optional<HeadlessHost::Window> HeadlessHost::window(const std::string& label) const {
    std::lock_guard guard(lock_);
    auto found = windows_.find(label);
    if (found == windows_.end())
        return std::nullopt;
    return found->second;
}

std::vector<HeadlessHost::Notification> HeadlessHost::notifications() const {
    std::lock_guard guard(lock_);
    return notifications_;
}

std::optional<TrayContents> HeadlessHost::tray() const {
    std::lock_guard guard(lock_);
    return tray_;
}

std::optional<int> HeadlessHost::exit_code() const {
    std::lock_guard guard(lock_);
    return exit_code_;
}

void HeadlessHost::send_window_event(const std::string& label, WindowEvent event) {
    WindowEventHandler handler;
    {
        std::lock_guard guard(lock_);
        auto found = windows_.find(label);
        if (found == windows_.end())
            return;
        handler = found->second.handler;
    }
    if (handler)
        handler(label, event);
    else if (event == WindowEvent::CloseRequested)
        destroy(label);
}

void HeadlessHost::choose_tray_entry(const std::string& id) {
    if (tray_handlers_.on_menu)
        tray_handlers_.on_menu(id);
}

void HeadlessHost::click_tray(Point click) {
    if (tray_handlers_.on_click)
        tray_handlers_.on_click(click);
}

void HeadlessHost::run_pending() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard guard(lock_);
        work.swap(pending_);
    }
    for (auto& item : work)
        item();
}

kiv::Result<void> HeadlessHost::create_window(const WindowOptions& wanted,
                                              WindowEventHandler handler) {
    record(fmt::format("create {} {}", wanted.label, wanted.address));
    if (fail_windows)
        return kiv::fail("sem janelas neste teste");
    std::lock_guard guard(lock_);
    windows_[wanted.label] =
        Window{wanted, std::move(handler), false, wanted.size, std::nullopt, false};
    return {};
}

bool HeadlessHost::has_window(const std::string& label) {
    std::lock_guard guard(lock_);
    return windows_.contains(label);
}

std::vector<std::string> HeadlessHost::window_labels() {
    std::lock_guard guard(lock_);
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_)
        labels.push_back(label);
    return labels;
}

void HeadlessHost::show(const std::string& label) {
    record("show " + label);
    with_window(label, [](Window& w) { w.visible = true; });
}

void HeadlessHost::unminimize(const std::string& label) {
    record("unminimize " + label);
}

void HeadlessHost::focus(const std::string& label) {
    record("focus " + label);
}

void HeadlessHost::hide(const std::string& label) {
    record("hide " + label);
    with_window(label, [](Window& w) { w.visible = false; });
}

void HeadlessHost::destroy(const std::string& label) {
    record("destroy " + label);
    std::lock_guard guard(lock_);
    windows_.erase(label);
}

void HeadlessHost::set_inner_size(const std::string& label, Size logical) {
    record(fmt::format("size {} {}x{}", label, logical.width, logical.height));
    with_window(label, [&](Window& w) { w.inner = logical; });
}

void HeadlessHost::set_outer_position(const std::string& label, Point physical) {
    record(fmt::format("position {} {},{}", label, physical.x, physical.y));
    with_window(label, [&](Window& w) { w.position = physical; });
}

void HeadlessHost::center(const std::string& label) {
    record("center " + label);
}

void HeadlessHost::set_always_on_top(const std::string& label, bool on) {
    record(fmt::format("on-top {} {}", label, on));
    with_window(label, [&](Window& w) { w.always_on_top = on; });
}

void HeadlessHost::set_ignore_mouse(const std::string& label, bool on) {
    record(fmt::format("ignore-mouse {} {}", label, on));
}

void HeadlessHost::start_dragging(const std::string& label) {
    record("drag " + label);
}

void HeadlessHost::toggle_maximize(const std::string& label) {
    record("maximize " + label);
}

std::optional<bool> HeadlessHost::is_visible(const std::string& label) {
    auto found = window(label);
    return found ? std::optional<bool>(found->visible) : std::nullopt;
}

std::optional<Size> HeadlessHost::inner_size(const std::string& label) {
    auto found = window(label);
    return found ? std::optional<Size>(found->inner) : std::nullopt;
}

std::optional<Size> HeadlessHost::outer_size(const std::string& label) {
    auto found = window(label);
    if (!found)
        return std::nullopt;
    double factor = scale(label).value_or(1.0);
    return Size{found->inner.width * factor, found->inner.height * factor};
}

std::optional<double> HeadlessHost::scale(const std::string& label) {
    auto monitor = window_monitor(label);
    return monitor ? std::optional<double>(monitor->scale) : std::nullopt;
}

std::optional<Monitor> HeadlessHost::window_monitor(const std::string& label) {
    if (!has_window(label))
        return std::nullopt;
    return primary_monitor();
}

void HeadlessHost::emit_to(const std::string& label, std::string_view event,
                           std::string_view payload) {
    record(fmt::format("emit {} {} {}", label, event, payload));
}

void HeadlessHost::emit_all(std::string_view event, std::string_view payload) {
    record(fmt::format("emit * {} {}", event, payload));
}

class HeadlessHost::RecordingChannel : public PageChannel {
  public:
    RecordingChannel(std::shared_ptr<ChannelLog> log, std::uint64_t n)
        : log_(std::move(log)), n_(n) {}
    bool send(std::span<const std::uint8_t> bytes) const override {
        std::lock_guard guard(log_->lock);
        log_->messages[n_].emplace_back(bytes.begin(), bytes.end());
        if (!log_->taking)
            ++log_->waiting[n_];
        return true;
    }
    std::size_t waiting() const override {
        std::lock_guard guard(log_->lock);
        auto found = log_->waiting.find(n_);
        return found == log_->waiting.end() ? 0 : found->second;
    }

  private:
    std::shared_ptr<ChannelLog> log_;
    std::uint64_t n_;
};

std::unique_ptr<PageChannel> HeadlessHost::page_channel(const std::string& label,
                                                        const kiv::json::Value& arg) {
    const auto* id = arg.find("__tl_canal");
    const auto* n = id ? id->get<std::uint64_t>() : nullptr;
    record(fmt::format("channel {} {}", label, n ? std::to_string(*n) : "none"));
    if (!n)
        return nullptr;
    return std::make_unique<RecordingChannel>(channels_, *n);
}

void HeadlessHost::set_pages_taking(bool taking) {
    std::lock_guard guard(channels_->lock);
    channels_->taking = taking;
    if (taking)
        channels_->waiting.clear();
}

std::vector<std::vector<std::uint8_t>> HeadlessHost::channel_messages(std::uint64_t n) const {
    std::lock_guard guard(channels_->lock);
    auto found = channels_->messages.find(n);
    return found == channels_->messages.end() ? std::vector<std::vector<std::uint8_t>>{}
                                              : found->second;
}

std::vector<Monitor> HeadlessHost::monitors() {
    std::lock_guard guard(lock_);
    return screens;
}

std::optional<Monitor> HeadlessHost::primary_monitor() {
    std::lock_guard guard(lock_);
    for (const auto& monitor : screens)
        if (monitor.primary)
            return monitor;
    if (screens.empty())
        return std::nullopt;
    return screens.front();
}

std::optional<Point> HeadlessHost::cursor_position() {
    std::lock_guard guard(lock_);
    return cursor;
}

kiv::Result<void> HeadlessHost::create_tray(const TrayContents& wanted, TrayHandlers handlers) {
    record("tray " + wanted.id);
    if (fail_tray)
        return kiv::fail("sem bandeja neste teste");
    std::lock_guard guard(lock_);
    tray_ = wanted;
    tray_handlers_ = std::move(handlers);
    return {};
}

void HeadlessHost::set_tray_menu(const std::string& id, const TrayMenu& menu) {
    record("tray-menu " + id);
    std::lock_guard guard(lock_);
    if (tray_ && tray_->id == id)
        tray_->menu = menu;
}

kiv::Result<void> HeadlessHost::notify(const std::string& title, const std::string& body) {
    record(fmt::format("notify {} | {}", title, body));
    std::lock_guard guard(lock_);
    notifications_.push_back({title, body});
    return {};
}

std::optional<std::filesystem::path> HeadlessHost::pick_file(const std::string& title) {
    record("pick-file " + title);
    std::lock_guard guard(lock_);
    return picked_file;
}

void HeadlessHost::message_box(const MessageBox& box, std::function<void(std::string)> answer) {
    record(fmt::format("message {} | {}", box.title, box.message));
    std::string chosen;
    {
        std::lock_guard guard(lock_);
        chosen = message_answer;
    }
    run_on_loop([answer = std::move(answer), chosen] { answer(chosen); });
}

kiv::Result<void> HeadlessHost::set_start_at_login(bool on) {
    record(fmt::format("start-at-login {}", on));
    std::lock_guard guard(lock_);
    start_at_login_ = on;
    return {};
}

kiv::Result<bool> HeadlessHost::start_at_login() {
    std::lock_guard guard(lock_);
    return start_at_login_;
}

void HeadlessHost::run_on_loop(std::function<void()> work) {
    std::lock_guard guard(lock_);
    pending_.push_back(std::move(work));
}

void HeadlessHost::exit(int code) {
    record(fmt::format("exit {}", code));
    std::lock_guard guard(lock_);
    exit_code_ = code;
}

}  // namespace tessaloom
