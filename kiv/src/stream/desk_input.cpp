#include <algorithm>
#include <cmath>

#include "channel/channel.hpp"
#include "input/geometry.hpp"
#include "stream/desk.hpp"

namespace kiv::stream::desk {
namespace {

using input::InputEvent;
using view::Answer;
namespace type = view::event_type;

// The window reports wheel notches; the host's scale counts 80 points a notch, so one notch
// becomes 120 wire units, as a wheel click crossing an edge does.
inline constexpr double POINTS_PER_NOTCH = 80;
inline constexpr double WIRE_PER_POINT = 1.5;
inline constexpr std::uint8_t HID_W = 0x1A;

bool is_key(std::uint32_t t) {
    return t == type::KEY_DOWN || t == type::KEY_UP;
}

bool is_close_shortcut(const view::WindowEvent& event) {
    const auto& system = *event.system;
    return event.type == type::KEY_DOWN && system.hid == HID_W && system.modifiers.gui &&
           system.modifiers.alt;
}

double mapped(std::int32_t origin, std::int32_t extent, double fraction) {
    return double(origin) + fraction * std::max(double(extent) - 1, 1.0);
}

std::optional<InputEvent> button_event(std::uint32_t t, const view::SystemEvent& system) {
    switch (t) {
        case type::LEFT_DOWN:
        case type::LEFT_UP:
            return InputEvent{InputEvent::Button{0, t == type::LEFT_DOWN}};
        case type::RIGHT_DOWN:
        case type::RIGHT_UP:
            return InputEvent{InputEvent::Button{1, t == type::RIGHT_DOWN}};
        case type::OTHER_DOWN:
        case type::OTHER_UP:
            if (system.button == 2)
                return InputEvent{InputEvent::Button{2, t == type::OTHER_DOWN}};
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace

Answer ForwardInput::operator()(const view::WindowInput& input) {
    if (auto* focus = std::get_if<view::Focus>(&input)) {
        active_ = focus->active;
        if (!active_ && entered_) {
            send(InputEvent{InputEvent::Leave{}});
            entered_ = false;
        }
        remainder_x_ = remainder_y_ = 0;
        return Answer::Pass;
    }
    return on_event(std::get<view::WindowEvent>(input));
}

Answer ForwardInput::on_event(const view::WindowEvent& event) {
    if (!event.system || !active_)
        return Answer::Pass;
    // A desk opened under a still pointer is focused but not entered; it still closes.
    if (is_close_shortcut(event))
        return Answer::Close;
    if (event.position) {
        const double x = mapped(area_.x, area_.w, event.position->x);
        const double y = mapped(area_.y, area_.h, event.position->y);
        send(entered_ ? InputEvent{InputEvent::Move{x, y, 0, 0}}
                      : InputEvent{InputEvent::Enter{x, y}});
        entered_ = true;
    } else if (!entered_) {
        return is_key(event.type) ? Answer::Consumed : Answer::Pass;
    }
    if (auto button = button_event(event.type, *event.system)) {
        send(*button);
        return Answer::Pass;
    }
    if (event.type == type::SCROLL)
        return on_scroll(*event.system);
    if (is_key(event.type))
        return on_key(event);
    return Answer::Pass;
}

Answer ForwardInput::on_scroll(const view::SystemEvent& system) {
    remainder_x_ += WIRE_PER_POINT * system.wheel_x * POINTS_PER_NOTCH;
    remainder_y_ += WIRE_PER_POINT * system.wheel_y * POINTS_PER_NOTCH;
    const double dx = std::trunc(remainder_x_);
    const double dy = std::trunc(remainder_y_);
    // A non-finite delta must not stick in the remainders.
    remainder_x_ = std::isfinite(remainder_x_) ? remainder_x_ - dx : 0;
    remainder_y_ = std::isfinite(remainder_y_) ? remainder_y_ - dy : 0;
    if (dx != 0 || dy != 0)
        send(InputEvent{InputEvent::Scroll{input::truncate_i32(dx), input::truncate_i32(dy)}});
    return Answer::Consumed;
}

Answer ForwardInput::on_key(const view::WindowEvent& event) {
    const auto& system = *event.system;
    if (system.hid != 0 && system.hid <= 0xFF)
        send(InputEvent{InputEvent::Key{std::uint8_t(system.hid), event.type == type::KEY_DOWN}});
    return Answer::Consumed;
}

void ForwardInput::send(const InputEvent& event) {
    // A failed send is dropped without a message.
    (void)channel_->send(channel::Input{event});
}

}  // namespace kiv::stream::desk
