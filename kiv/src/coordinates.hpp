// A rectangle in global screen coordinates (points, origin at the top-left corner of the main
// display, y growing downwards): monitors, windows and placements; and the conversions to its
// 32-bit coordinates, which saturate instead of overflowing.
#pragma once

#include <cstdint>

#include "json/record.hpp"

namespace kiv {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    bool operator==(const Rect&) const = default;
};

// Float to 32-bit integer, saturated, NaN → 0: truncated toward zero, rounded half away from
// zero, or floored.
std::int32_t truncate_i32(double value);
std::int32_t round_i32(double value);
std::int32_t floor_i32(double value);
std::int32_t saturate_i32(std::int64_t value);

// A rectangle from the system's four floats, each truncated and saturated.
Rect rect_from_floats(double x, double y, double w, double h);

}  // namespace kiv

template <>
struct kiv::json::Record<kiv::Rect> {
    using Rect = kiv::Rect;
    static constexpr std::string_view name = "Rect";
    static constexpr auto fields = std::tuple{required("x", &Rect::x), required("y", &Rect::y),
                                              required("w", &Rect::w), required("h", &Rect::h)};
};
