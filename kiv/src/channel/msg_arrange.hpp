// The arrangement message: where the sender placed the receiver's screens, seen from the
// receiver. Its members are those of a settings placement, with the opposite edge as "side".
#pragma once

#include <cstdint>
#include <optional>

#include "json/record.hpp"
#include "settings.hpp"

namespace kiv::channel {

struct Arrange {
    settings::Edge side = settings::Edge::Left;  // the receiver's edge beyond which the sender lies
    double offset = 0;                           // unclamped; the receiver limits it to 0..1
    std::optional<double> x;                     // the sender's free position, in its own widths
    std::optional<double> y;                     // and heights; used only when both are present
    std::uint64_t at = 0;                        // the placement's last change, ms since the epoch
    bool operator==(const Arrange&) const = default;
};

}  // namespace kiv::channel

template <>
struct kiv::json::Record<kiv::channel::Arrange> {
    using T = kiv::channel::Arrange;
    static constexpr std::string_view name = "Arrange";
    static constexpr auto fields = std::tuple{
        required("side", &T::side),
        required("offset", &T::offset),
        optional("x", &T::x).omitted_when_empty(),
        optional("y", &T::y).omitted_when_empty(),
        defaulted("at", &T::at),
    };
};
