// One keyboard or mouse event between peers. Six kinds travel in `Input` messages; the three drag
// kinds exist only inside the driving machine (capture tells the daemon about file drags crossing
// an edge) and refuse to be written.
//
// Wire meaning: positions are the receiver's global screen coordinates; `Scroll` amounts are 120
// units per wheel notch on the receiving side, `dy` positive upwards and `dx` positive towards
// the right, on the sending and the receiving side alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <variant>
#include <vector>

#include "json/record.hpp"

namespace kiv::input {

// The kinds of InputEvent; defined apart so that they are complete types inside it.
namespace event {

struct Enter {
    double x = 0, y = 0;
    bool operator==(const Enter&) const = default;
};
using Leave = json::Empty<"Leave">;
struct Move {
    double x = 0, y = 0, dx = 0, dy = 0;
    bool operator==(const Move&) const = default;
};
struct Button {
    std::uint8_t button = 0;  // 0 left, 1 right, 2 middle
    bool down = false;
    bool operator==(const Button&) const = default;
};
struct Scroll {
    std::int32_t dx = 0, dy = 0;
    bool operator==(const Scroll&) const = default;
};
struct Key {
    std::uint8_t hid = 0;  // USB HID usage, keyboard page
    bool down = false;
    bool operator==(const Key&) const = default;
};
struct DragOut {
    std::vector<std::filesystem::path> paths;
    bool operator==(const DragOut&) const = default;
};
using DragBackAsk = json::Empty<"DragBackAsk">;
using DragBackDrop = json::Empty<"DragBackDrop">;

}  // namespace event

struct InputEvent {
    using Enter = event::Enter;
    using Leave = event::Leave;
    using Move = event::Move;
    using Button = event::Button;
    using Scroll = event::Scroll;
    using Key = event::Key;
    using DragOut = event::DragOut;
    using DragBackAsk = event::DragBackAsk;
    using DragBackDrop = event::DragBackDrop;

    using Kind =
        std::variant<Enter, Leave, Move, Button, Scroll, Key, DragOut, DragBackAsk, DragBackDrop>;
    Kind kind;

    bool operator==(const InputEvent&) const = default;
};

}  // namespace kiv::input

namespace kiv::json {

using kiv::input::InputEvent;

template <>
struct Record<InputEvent::Enter> {
    static constexpr std::string_view name = "Enter";
    static constexpr auto fields =
        std::tuple{required("x", &InputEvent::Enter::x), required("y", &InputEvent::Enter::y)};
};
template <>
struct Record<InputEvent::Move> {
    static constexpr std::string_view name = "Move";
    static constexpr auto fields =
        std::tuple{required("x", &InputEvent::Move::x), required("y", &InputEvent::Move::y),
                   required("dx", &InputEvent::Move::dx), required("dy", &InputEvent::Move::dy)};
};
template <>
struct Record<InputEvent::Button> {
    static constexpr std::string_view name = "Button";
    static constexpr auto fields = std::tuple{required("button", &InputEvent::Button::button),
                                              required("down", &InputEvent::Button::down)};
};
template <>
struct Record<InputEvent::Scroll> {
    static constexpr std::string_view name = "Scroll";
    static constexpr auto fields = std::tuple{required("dx", &InputEvent::Scroll::dx),
                                              required("dy", &InputEvent::Scroll::dy)};
};
template <>
struct Record<InputEvent::Key> {
    static constexpr std::string_view name = "Key";
    static constexpr auto fields = std::tuple{required("hid", &InputEvent::Key::hid),
                                              required("down", &InputEvent::Key::down)};
};
template <>
struct Record<InputEvent::DragOut> {
    static constexpr std::string_view name = "DragOut";
    static constexpr auto fields = std::tuple{required("paths", &InputEvent::DragOut::paths)};
};

// Externally tagged: "Leave" as a bare string, every other kind as {"Kind": {fields}}.
template <>
struct Codec<InputEvent> {
    static void write(Writer& w, const InputEvent& event);
    static Result<void> read(const Value& v, InputEvent& out);
    static void debug(std::string& out, const InputEvent& event);
};

}  // namespace kiv::json
