// Link-measurement messages, on a connection with the role Probe.
#pragma once

#include <cstdint>

#include "json/record.hpp"

namespace kiv::channel {

// ProbeHello, ProbeReady and ProbeStats carry the link description and train statistics.
struct ProbeHello {
    bool operator==(const ProbeHello&) const = default;
};
struct ProbeReady {
    bool operator==(const ProbeReady&) const = default;
};
struct ProbeTrain {
    std::uint32_t id = 0;
    std::uint32_t kbps = 0;
    std::uint32_t ms = 0;
    bool from_initiator = false;
    bool operator==(const ProbeTrain&) const = default;
};
struct ProbeGo {
    std::uint32_t id = 0;
    bool operator==(const ProbeGo&) const = default;
};
struct ProbeSent {
    std::uint32_t id = 0;
    std::uint32_t sent = 0;
    bool operator==(const ProbeSent&) const = default;
};
struct ProbeStats {
    bool operator==(const ProbeStats&) const = default;
};
using ProbeBye = json::Empty<"ProbeBye">;

}  // namespace kiv::channel

namespace kiv::json {

template <>
struct Record<channel::ProbeHello> {
    static constexpr std::string_view name = "ProbeHello";
    static constexpr std::tuple<> fields{};
};
template <>
struct Record<channel::ProbeReady> {
    static constexpr std::string_view name = "ProbeReady";
    static constexpr std::tuple<> fields{};
};
template <>
struct Record<channel::ProbeTrain> {
    using T = channel::ProbeTrain;
    static constexpr std::string_view name = "ProbeTrain";
    static constexpr auto fields =
        std::tuple{required("id", &T::id), required("kbps", &T::kbps), required("ms", &T::ms),
                   required("from_initiator", &T::from_initiator)};
};
template <>
struct Record<channel::ProbeGo> {
    static constexpr std::string_view name = "ProbeGo";
    static constexpr auto fields = std::tuple{required("id", &channel::ProbeGo::id)};
};
template <>
struct Record<channel::ProbeSent> {
    static constexpr std::string_view name = "ProbeSent";
    static constexpr auto fields = std::tuple{required("id", &channel::ProbeSent::id),
                                              required("sent", &channel::ProbeSent::sent)};
};
template <>
struct Record<channel::ProbeStats> {
    static constexpr std::string_view name = "ProbeStats";
    static constexpr std::tuple<> fields{};
};

}  // namespace kiv::json
