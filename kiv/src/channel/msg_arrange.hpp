#pragma once

#include <cstdint>
#include <optional>

#include "channel/settings_standin.hpp"

namespace kiv::channel {

struct Arrange {
    settings::Edge side = settings::Edge::Left;
    double offset = 0;
    std::optional<double> x;
    std::optional<double> y;
    std::uint64_t at = 0;
    bool operator==(const Arrange&) const = default;
};

}  // namespace kiv::channel
