#include "input/capture.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "say.hpp"
#include "thread.hpp"

namespace kiv::input {
namespace {

using settings::Edge;
using settings::PassMode;

constexpr std::uint8_t HID_ESCAPE = 0x29;

template <class... Args>
void debug_line(const capture::CaptureState& s, fmt::format_string<Args...> format,
                Args&&... args) {
    if (s.debug)
        say("[debug] " + fmt::format(format, std::forward<Args>(args)...));
}

void push(capture::CaptureState& s, InputEvent::Kind event) {
    s.events.send(InputEvent{std::move(event)});
}

// How far a movement goes toward the edge the peer lies beyond.
double toward_edge(Edge edge, std::int32_t dx, std::int32_t dy) {
    switch (edge) {
        case Edge::Left:
            return -double(dx);
        case Edge::Right:
            return dx;
        case Edge::Top:
            return -double(dy);
        case Edge::Bottom:
            return dy;
    }
    return 0;
}

std::uint8_t wire_button(tap::Which which) {
    return which == tap::Which::Left ? 0 : which == tap::Which::Right ? 1 : 2;
}

// The whole part to send now; the fraction stays in `carry`.
std::int32_t take_whole(double amount, double& carry) {
    double whole = std::trunc(amount);
    carry = std::isfinite(amount) ? amount - whole : 0;
    return truncate_i32(whole);
}

}  // namespace

double mouse_scale() {
    const char* text = std::getenv("KIV_MOUSE_SCALE");
    if (!text)
        return DEFAULT_MOUSE_SCALE;
    std::string_view digits(text);
    double scale = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), scale);
    bool whole = error == std::errc() && end == digits.data() + digits.size();
    return whole && std::isfinite(scale) && scale > 0 ? scale : DEFAULT_MOUSE_SCALE;
}

namespace capture {

std::optional<chan::Receiver<InputEvent>> Capture::start(Platform& platform) {
    auto body = platform.make_tap([this](const TapEvent& event) { return on_tap_event(event); });
    if (!body)
        return std::nullopt;
    auto [sender, receiver] = chan::channel<InputEvent>();
    CaptureState fresh(std::move(sender));
    fresh.debug = std::getenv("KIV_DEBUG") != nullptr;
    fresh.edge_log_at = platform.now();
    {
        std::lock_guard guard(lock_);
        platform_ = &platform;
        state_.emplace(std::move(fresh));
    }
    // Said here rather than on the tap's thread: that thread lives until the process ends and
    // must not be the one logging while a short-lived process is already exiting.
    auto started = spawn([body = std::move(*body)] { body(); });
    if (!started)
        panic("failed to spawn thread");
    say("captura de teclado e mouse instalada");
    return std::move(receiver);
}

void Capture::set_peer(std::optional<PeerSetup> setup) {
    std::lock_guard guard(lock_);
    if (!state_)
        return;
    CaptureState& s = *state_;
    if (!setup) {
        debug_line(s, "o dispositivo controlável saiu");
        if (s.engaged)
            end_control(s);
        s.tracker.reset();
        platform_->set_crossing_edges({});
        return;
    }
    double scale = mouse_scale();
    auto local = local_monitors(*platform_);
    if (s.engaged && setup->edge != s.edge)
        end_control(s);
    s.edge = setup->edge;
    s.mode = setup->mode;
    debug_line(s, "telas daqui: {}; monitores de lá: {}; borda {}; escala {:.2f}",
               json::debug(local), json::debug(setup->monitors), settings::debug_text(s.edge),
               scale);
    auto tracker = Tracker::with_peer(s.edge, std::move(local), std::move(setup->monitors), scale,
                                      platform_->now());
    tracker.window = setup->window;
    tracker.corners = setup->corners;
    if (s.engaged && s.tracker)
        tracker.carry_from(*s.tracker);
    platform_->set_crossing_edges(tracker.crossing_segments());
    s.tracker = std::move(tracker);
}

Verdict Capture::on_tap_event(const TapEvent& event) {
    std::lock_guard guard(lock_);
    if (!state_ || event.marked)
        return Verdict::Pass;
    CaptureState& s = *state_;
    return std::visit(
        [&]<class T>(const T& kind) {
            if constexpr (std::is_same_v<T, tap::Button>)
                return on_button(s, kind);
            else if constexpr (std::is_same_v<T, tap::Motion>)
                return on_motion(s, kind, event.held);
            else if constexpr (std::is_same_v<T, tap::Key>)
                return on_key(s, kind, event.held);
            else
                return on_scroll(s, kind);
        },
        event.kind);
}

Verdict Capture::on_button(CaptureState& s, const tap::Button& button) {
    bool left = button.which == tap::Which::Left;
    if (!s.engaged) {
        if (left && button.down)
            s.drag_count = button.late ? UNKNOWN_DRAG_COUNT : platform_->drag_count();
        if (left && !button.down && s.drag_back_pending) {
            s.drag_back_pending = false;
            // A release learnt late happened at an unknown place: no drop there.
            if (!button.late)
                push(s, InputEvent::DragBackDrop{});
        }
        if (button.late)
            s.held = button.down ? 1 : 0;  // the state as it is now, whatever came unseen
        else if (button.down)
            ++s.held;
        else if (s.held > 0)
            --s.held;
        return Verdict::Pass;
    }
    if (button.which == tap::Which::Other && button.number != 2)
        return Verdict::Swallow;
    if (left)
        s.remote_left_down = button.down;
    push(s, InputEvent::Button{wire_button(button.which), button.down});
    if (left && !button.down && s.drag_out) {
        s.drag_out = false;
        s.held = 0;
        end_local_drag_apart();
    }
    return Verdict::Swallow;
}

Verdict Capture::on_motion(CaptureState& s, const tap::Motion& motion, const Modifiers& held) {
    if (s.engaged) {
        if (!s.tracker)
            return Verdict::Swallow;
        auto step = s.tracker->advance(motion.dx, motion.dy, platform_->now());
        if (auto* move = std::get_if<Step::Move>(&step.kind)) {
            push(s, InputEvent::Move{move->x, move->y, move->dx, move->dy});
            return Verdict::Swallow;
        }
        auto leave = std::get<Step::Leave>(step.kind);
        debug_line(s, "voltando: o cursor reaparece aqui em ({}, {})", leave.x, leave.y);
        if (s.remote_left_down) {
            push(s, InputEvent::DragBackAsk{});
            s.remote_left_down = false;
            s.drag_back_pending = true;
            s.held = 1;
        }
        end_control(s, leave);
        return Verdict::Swallow;
    }
    if (!s.tracker)
        return Verdict::Pass;
    std::int32_t x = floor_i32(motion.x), y = floor_i32(motion.y);
    auto entry = s.tracker->try_enter(x, y, platform_->now());
    if (!entry) {
        s.pressure = 0;
        return Verdict::Pass;
    }
    double toward = toward_edge(s.edge, motion.dx, motion.dy);
    if (s.held > 0) {
        if (toward > 0)
            s.pressure += toward;
        return s.pressure < PUSH_TO_CROSS ? Verdict::Pass : on_drag_at_edge(s, *entry);
    }
    if (toward > 0)
        s.pressure += toward;
    else if (toward < PUSH_RESET_BELOW)
        s.pressure = 0;
    log_edge(s, x, y, motion);
    double threshold = PUSH_TO_CROSS;
    if (s.mode != PassMode::Push)
        threshold = 0;
    if (s.mode == PassMode::Ctrl && !held.control) {
        s.pressure = 0;
        return Verdict::Pass;
    }
    if (s.pressure < threshold)
        return Verdict::Pass;
    if (!engage(s)) {
        s.pressure = 0;
        return Verdict::Pass;
    }
    debug_line(s, "atravessando: entra no outro dispositivo em ({:.0f}, {:.0f})", entry->x,
               entry->y);
    push(s, InputEvent::Enter{entry->x, entry->y});
    return Verdict::Swallow;
}

// Pressed against the edge with a button held: only a file drag started since the press crosses,
// whatever the crossing mode.
Verdict Capture::on_drag_at_edge(CaptureState& s, const EntryPoint& entry) {
    // The count alone tells most pushes (a window or a selection dragged) apart cheaply.
    if (platform_->drag_count() == s.drag_count) {
        s.pressure = 0;
        return Verdict::Pass;
    }
    auto files = platform_->dragged_files();
    if (files.change_count == s.drag_count || files.paths.empty() || !engage(s, true)) {
        s.pressure = 0;
        return Verdict::Pass;
    }
    debug_line(s, "atravessando com {} arquivo(s) arrastado(s)", files.paths.size());
    push(s, InputEvent::DragOut{std::move(files.paths)});
    push(s, InputEvent::Enter{entry.x, entry.y});
    s.drag_out = true;
    return Verdict::Swallow;
}

Verdict Capture::on_key(CaptureState& s, const tap::Key& key, const Modifiers& held) {
    if (!s.engaged) {
        if (key.down)
            s.pressed.insert(key.code);
        else
            s.pressed.erase(key.code);
        return Verdict::Pass;
    }
    if (key.down && key.hid == HID_ESCAPE && held.control && held.alt) {
        end_control(s);
        return Verdict::Swallow;
    }
    if (s.pressed.contains(key.code)) {
        // Went down here before the crossing: it comes up here, and its repeats stay here too.
        if (key.down)
            return Verdict::Swallow;
        s.pressed.erase(key.code);
        return Verdict::Pass;
    }
    if (key.hid)
        push(s, InputEvent::Key{*key.hid, key.down});
    return Verdict::Swallow;
}

Verdict Capture::on_scroll(CaptureState& s, const tap::Scroll& scroll) {
    if (!s.engaged)
        return Verdict::Pass;
    auto dx = take_whole(scroll.dx * SCROLL_FACTOR + s.scroll_carry_x, s.scroll_carry_x);
    auto dy = take_whole(scroll.dy * SCROLL_FACTOR + s.scroll_carry_y, s.scroll_carry_y);
    if (dx != 0 || dy != 0)
        push(s, InputEvent::Scroll{dx, dy});
    return Verdict::Swallow;
}

bool Capture::engage(CaptureState& s, bool file_drag) {
    // Engaging without a detached cursor would move both machines' pointers at once.
    if (!(file_drag ? platform_->detach_cursor_for_drag() : platform_->detach_cursor()))
        return false;
    s.engaged = true;
    s.remote_left_down = false;
    s.drag_back_pending = false;
    s.pressure = 0;
    s.scroll_carry_x = s.scroll_carry_y = 0;
    return true;
}

void Capture::end_control(CaptureState& s, std::optional<Step::Leave> reappear) {
    s.engaged = false;
    s.drag_out = false;
    s.pressure = 0;
    push(s, InputEvent::Leave{});
    if (reappear)
        platform_->warp(reappear->x, reappear->y);
    platform_->attach_cursor();
}

void Capture::log_edge(CaptureState& s, std::int32_t x, std::int32_t y, const tap::Motion& motion) {
    if (!s.debug)
        return;
    auto now = platform_->now();
    if (now - s.edge_log_at <= EDGE_LOG_INTERVAL)
        return;
    s.edge_log_at = now;
    debug_line(s, "na borda em ({}, {}), movimento ({}, {}), empurrão {:.0f} de {:.0f}", x, y,
               motion.dx, motion.dy, s.pressure, PUSH_TO_CROSS);
}

void Capture::end_local_drag_apart() {
    auto started = spawn([platform = platform_] { platform->end_local_drag(); });
    if (!started)
        panic("failed to spawn thread");
}

}  // namespace capture

std::optional<chan::Receiver<InputEvent>> capture_start() {
    return capture::STATE.start(platform());
}

void capture_set_peer(std::optional<PeerSetup> setup) {
    capture::STATE.set_peer(std::move(setup));
}

DraggedFiles dragged_files() {
    return platform().dragged_files();
}

void cancel_local_drag() {
    platform().end_local_drag();
}

std::pair<double, double> cursor_location() {
    return platform().cursor_location();
}

}  // namespace kiv::input
