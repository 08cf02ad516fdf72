// Stand-in for the link-measurement messages until the typed peer messages exist: the same names
// and fields, without the JSON form. Replaced by the channel module's own types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kiv::channel {

enum class LinkKind { Wired, Wifi, Local, Unknown };

struct LinkInfo {
    LinkKind kind = LinkKind::Unknown;
    std::optional<std::uint32_t> band_mhz;
    std::optional<std::uint32_t> channel;
    std::optional<std::uint32_t> width_mhz;
    std::optional<std::int32_t> rssi_dbm;
    std::optional<std::uint32_t> rate_mbps;
    bool operator==(const LinkInfo&) const = default;
};

struct TrainStats {
    std::uint32_t received = 0;
    double span_ms = 0;
    double jitter_ms = 0;
    double max_gap_ms = 0;
    bool operator==(const TrainStats&) const = default;
};

struct Hello {
    std::string name;
};
struct Ping {};
struct ProbeHello {
    std::string token;
    std::uint16_t udp_port = 0;
    LinkInfo link;
};
struct ProbeReady {
    std::uint16_t udp_port = 0;
    LinkInfo link;
};
struct ProbeTrain {
    std::uint32_t id = 0;
    std::uint32_t kbps = 0;
    std::uint32_t ms = 0;
    bool from_initiator = false;
};
struct ProbeGo {
    std::uint32_t id = 0;
};
struct ProbeSent {
    std::uint32_t id = 0;
    std::uint32_t sent = 0;
};
struct ProbeStats {
    std::uint32_t id = 0;
    TrainStats stats;
};
struct ProbeBye {};
struct Unknown {};

using Msg = std::variant<Hello, Ping, ProbeHello, ProbeReady, ProbeTrain, ProbeGo, ProbeSent,
                         ProbeStats, ProbeBye, Unknown>;
using Bytes = std::vector<std::uint8_t>;
using Incoming = std::variant<Msg, Bytes>;

inline std::string variant(const Msg& msg) {
    static constexpr const char* names[] = {"Hello",      "Ping",    "ProbeHello", "ProbeReady",
                                            "ProbeTrain", "ProbeGo", "ProbeSent",  "ProbeStats",
                                            "ProbeBye",   "Unknown"};
    return names[msg.index()];
}

}  // namespace kiv::channel
