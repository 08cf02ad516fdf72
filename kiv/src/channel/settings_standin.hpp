// Stand-in for the settings records these rules read, until the settings module lands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kiv::settings {

enum class Edge : std::uint8_t { Left, Right, Top, Bottom };

struct Placement {
    Edge edge = Edge::Left;
    double offset = 0.5;
    std::optional<double> x;
    std::optional<double> y;
    std::uint64_t at = 0;
    bool operator==(const Placement&) const = default;
};

struct PhoneScreen {
    std::string computer;
    std::optional<std::uint32_t> monitor;
    std::uint64_t at = 0;
    bool operator==(const PhoneScreen&) const = default;
};

}  // namespace kiv::settings
