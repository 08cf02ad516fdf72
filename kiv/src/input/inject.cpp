#include "input/inject.hpp"

#include <cmath>

#include "input/geometry.hpp"
#include "input/keymap.hpp"

namespace kiv::input {
namespace {

constexpr std::uint8_t HID_CAPS_LOCK = 0x39;

posted::Drag drag_of(const std::array<bool, 3>& buttons) {
    if (buttons[0])
        return posted::Drag::Left;
    if (buttons[1])
        return posted::Drag::Right;
    if (buttons[2])
        return posted::Drag::Other;
    return posted::Drag::None;
}

Modifiers modifiers_of(const std::set<std::uint8_t>& usages) {
    Modifiers held;
    for (auto usage : usages) {
        switch (usage & 3) {
            case 0:
                held.control = true;
                break;
            case 1:
                held.shift = true;
                break;
            case 2:
                held.alt = true;
                break;
            default:
                held.super = true;
                break;
        }
    }
    return held;
}

}  // namespace

std::optional<Injector> Injector::create(Platform& platform) {
    auto poster = platform.make_poster();
    if (!poster)
        return std::nullopt;
    return Injector(platform, std::move(poster));
}

Injector::~Injector() {
    if (poster_)
        release_all();
}

void Injector::handle(const InputEvent& event) {
    std::visit(
        [&]<class T>(const T& kind) {
            if constexpr (std::is_same_v<T, InputEvent::Enter>)
                move_to(kind.x, kind.y, 0, 0);
            else if constexpr (std::is_same_v<T, InputEvent::Move>)
                move_to(kind.x, kind.y, kind.dx, kind.dy);
            else if constexpr (std::is_same_v<T, InputEvent::Leave>)
                release_all();
            else if constexpr (std::is_same_v<T, InputEvent::Button>)
                button(kind.button, kind.down);
            else if constexpr (std::is_same_v<T, InputEvent::Scroll>)
                scroll(kind.dx, kind.dy);
            else if constexpr (std::is_same_v<T, InputEvent::Key>)
                key(kind.hid, kind.down);
            // The drag kinds never come from a peer.
        },
        event.kind);
}

void Injector::move_to(double x, double y, double dx, double dy) {
    x_ = x;
    y_ = y;
    post(posted::Pointer{drag_of(buttons), x, y, round_i32(dx), round_i32(dy)});
}

void Injector::button(std::uint8_t which, bool down) {
    if (which > 2)
        return;
    buttons[which] = down;
    if (which == 0 && down)
        drag_count = platform_->drag_count();
    if (!down) {
        post_button(which, false, clicks_of(which));
        return;
    }
    auto now = platform_->now();
    bool again = last_click_ && click_button_ == which &&
                 (now < *last_click_ || now - *last_click_ < CLICK_INTERVAL) &&
                 std::abs(x_ - click_x_) < CLICK_DISTANCE &&
                 std::abs(y_ - click_y_) < CLICK_DISTANCE;
    clicks_ = again ? clicks_ + 1 : 1;
    last_click_ = now;
    click_x_ = x_;
    click_y_ = y_;
    click_button_ = which;
    post_button(which, true, clicks_);
}

std::uint64_t Injector::clicks_of(std::uint8_t which) const {
    return last_click_ && click_button_ == which ? clicks_ : 1;
}

void Injector::post_button(std::uint8_t which, bool down, std::uint64_t clicks) {
    post(posted::Button{which, down, clicks, x_, y_});
}

void Injector::scroll(std::int32_t dx, std::int32_t dy) {
    double horizontal = scroll_carry_h_ + dx / WHEEL_STEP;
    double vertical = scroll_carry_v_ + dy / WHEEL_STEP;
    double whole_h = std::trunc(horizontal), whole_v = std::trunc(vertical);
    scroll_carry_h_ = horizontal - whole_h;
    scroll_carry_v_ = vertical - whole_v;
    if (whole_h == 0 && whole_v == 0)
        return;
    post(posted::Wheel{truncate_i32(whole_v), truncate_i32(whole_h)});
}

void Injector::key(std::uint8_t usage, bool down) {
    if (usage == HID_CAPS_LOCK) {
        if (down)
            caps = !caps;
        return;
    }
    auto code = keymap::hid_to_evdev(usage);
    if (!code)
        return;
    bool modifier = keymap::is_modifier(usage);
    auto& held = modifier ? held_modifiers_ : held_keys_;
    if (down)
        held.insert(usage);
    else
        held.erase(usage);
    post(posted::Key{*code, down, modifier});
}

void Injector::release_all() {
    for (auto* held : {&held_keys_, &held_modifiers_}) {
        while (!held->empty())
            key(*held->begin(), false);
    }
    for (std::uint8_t which = 0; which < buttons.size(); ++which) {
        if (!buttons[which])
            continue;
        buttons[which] = false;
        post_button(which, false, clicks_of(which));
    }
}

void Injector::post(PostedEvent::Kind kind) {
    poster_->post(PostedEvent{std::move(kind), modifiers_of(held_modifiers_), caps});
}

}  // namespace kiv::input
