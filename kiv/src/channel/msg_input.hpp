// The input message: one keyboard or mouse event of the driving machine, on the control session
// or a remote-desk connection.
#pragma once

#include "input/event.hpp"
#include "json/record.hpp"

namespace kiv::channel {

struct Input {
    input::InputEvent event;
    bool operator==(const Input&) const = default;
};

}  // namespace kiv::channel

template <>
struct kiv::json::Record<kiv::channel::Input> {
    static constexpr std::string_view name = "Input";
    static constexpr auto fields = std::tuple{required("event", &kiv::channel::Input::event)};
};
