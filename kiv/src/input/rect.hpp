// The input module's names for the shared rectangle and its saturating conversions.
#pragma once

#include "coordinates.hpp"

namespace kiv::input {

using kiv::floor_i32;
using kiv::Rect;
using kiv::rect_from_floats;
using kiv::round_i32;
using kiv::saturate_i32;
using kiv::truncate_i32;

}  // namespace kiv::input
