// Link-measurement messages, on a connection with the role Probe, and the records they carry: how
// a machine reaches the other one (LinkInfo, LinkKind) and what the receiver of a test train saw
// (TrainStats).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace kiv::channel {

// A kind this build does not know reads as Unknown, so newer peers can add kinds.
enum class LinkKind : std::uint8_t { Wired, Wifi, Local, Unknown };

struct LinkInfo {
    LinkKind kind = LinkKind::Unknown;
    std::optional<std::uint32_t> band_mhz;   // Wi-Fi: 2400, 5000 or 6000
    std::optional<std::uint32_t> channel;    // Wi-Fi channel number
    std::optional<std::uint32_t> width_mhz;  // Wi-Fi channel width: 20, 40, 80 or 160
    std::optional<std::int32_t> rssi_dbm;    // Wi-Fi signal, negative
    std::optional<std::uint32_t> rate_mbps;  // Wi-Fi transmit rate
    bool operator==(const LinkInfo&) const = default;
};

struct TrainStats {
    std::uint32_t received = 0;  // train datagrams counted
    double span_ms = 0;          // first to last counted arrival
    double jitter_ms = 0;        // smoothed interarrival jitter
    double max_gap_ms = 0;       // largest time between consecutive counted arrivals
    bool operator==(const TrainStats&) const = default;
};

struct ProbeHello {
    std::string token;  // the measurement token, 16 hexadecimal digits
    std::uint16_t udp_port = 0;
    LinkInfo link;
    bool operator==(const ProbeHello&) const = default;
};
struct ProbeReady {
    std::uint16_t udp_port = 0;
    LinkInfo link;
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
    std::uint32_t id = 0;
    TrainStats stats;
    bool operator==(const ProbeStats&) const = default;
};
using ProbeBye = json::Empty<"ProbeBye">;

}  // namespace kiv::channel

namespace kiv::json {

template <>
struct Names<channel::LinkKind> {
    static constexpr std::array<std::string_view, 4> names{"Wired", "Wifi", "Local", "Unknown"};
};

// Written by name; read as a name, or as an object whose one member is the name, any name that
// is not one of the four giving Unknown.
template <>
struct Codec<channel::LinkKind> {
    static void write(Writer& w, channel::LinkKind kind);
    static Result<void> read(const Value& v, channel::LinkKind& out);
    static void debug(std::string& out, channel::LinkKind kind);
};

// Every field may be missing, in both forms; the numbers are written as null when absent.
template <>
struct Record<channel::LinkInfo> {
    using T = channel::LinkInfo;
    static constexpr std::string_view name = "LinkInfo";
    static constexpr auto fields =
        std::tuple{defaulted("kind", &T::kind),         defaulted("band_mhz", &T::band_mhz),
                   defaulted("channel", &T::channel),   defaulted("width_mhz", &T::width_mhz),
                   defaulted("rssi_dbm", &T::rssi_dbm), defaulted("rate_mbps", &T::rate_mbps)};
};

template <>
struct Record<channel::TrainStats> {
    using T = channel::TrainStats;
    static constexpr std::string_view name = "TrainStats";
    static constexpr auto fields =
        std::tuple{defaulted("received", &T::received), defaulted("span_ms", &T::span_ms),
                   defaulted("jitter_ms", &T::jitter_ms), defaulted("max_gap_ms", &T::max_gap_ms)};
};

template <>
struct Record<channel::ProbeHello> {
    using T = channel::ProbeHello;
    static constexpr std::string_view name = "ProbeHello";
    static constexpr auto fields =
        std::tuple{required("token", &T::token).redacted(), required("udp_port", &T::udp_port),
                   required("link", &T::link)};
};
template <>
struct Record<channel::ProbeReady> {
    using T = channel::ProbeReady;
    static constexpr std::string_view name = "ProbeReady";
    static constexpr auto fields =
        std::tuple{required("udp_port", &T::udp_port), required("link", &T::link)};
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
    using T = channel::ProbeStats;
    static constexpr std::string_view name = "ProbeStats";
    static constexpr auto fields = std::tuple{required("id", &T::id), required("stats", &T::stats)};
};

}  // namespace kiv::json
