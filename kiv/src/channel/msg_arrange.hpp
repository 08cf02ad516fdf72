// The arrangement message: where the sender placed the receiver's screens, seen from the
// receiver.
#pragma once

#include "json/record.hpp"

namespace kiv::channel {

// Fields (side, offset, x, y, at) come with the settings' Edge type.
struct Arrange {
    bool operator==(const Arrange&) const = default;
};

}  // namespace kiv::channel

template <>
struct kiv::json::Record<kiv::channel::Arrange> {
    static constexpr std::string_view name = "Arrange";
    static constexpr std::tuple<> fields{};
};
