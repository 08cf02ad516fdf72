// A rectangle in global screen coordinates (points, origin at the top-left corner of the main
// display, y growing downwards): monitors, windows and placements.
#pragma once

#include <cstdint>

#include "json/record.hpp"

namespace kiv::input {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    bool operator==(const Rect&) const = default;
};

}  // namespace kiv::input

template <>
struct kiv::json::Record<kiv::input::Rect> {
    using Rect = kiv::input::Rect;
    static constexpr std::string_view name = "Rect";
    static constexpr auto fields = std::tuple{required("x", &Rect::x), required("y", &Rect::y),
                                              required("w", &Rect::w), required("h", &Rect::h)};
};
