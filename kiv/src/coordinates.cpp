#include "coordinates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kiv {
namespace {

constexpr double INT32_LOW = std::numeric_limits<std::int32_t>::min();
constexpr double INT32_HIGH = std::numeric_limits<std::int32_t>::max();

std::int32_t saturate_whole(double whole) {
    if (std::isnan(whole))
        return 0;
    return static_cast<std::int32_t>(std::clamp(whole, INT32_LOW, INT32_HIGH));
}

}  // namespace

std::int32_t truncate_i32(double value) {
    return saturate_whole(std::trunc(value));
}

std::int32_t round_i32(double value) {
    return saturate_whole(std::round(value));
}

std::int32_t floor_i32(double value) {
    return saturate_whole(std::floor(value));
}

std::int32_t saturate_i32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

Rect rect_from_floats(double x, double y, double w, double h) {
    return {truncate_i32(x), truncate_i32(y), truncate_i32(w), truncate_i32(h)};
}

}  // namespace kiv
