// What discovery reads back: a resolved mDNS service as the responder reports it, and the one
// rule that turns it into a `Found` peer record (or into nothing). Kept free of any responder so
// the rule is tested with made-up services.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kiv::discovery {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;
using Address = std::variant<Ipv4, Ipv6>;

// Dotted-quad text of an IPv4 address.
std::string to_string(const Ipv4& address);

// One TXT entry: the key, and the bytes after "=" (none when the entry has no "=").
struct TxtEntry {
    std::string key;
    std::optional<std::string> value;
};

// One resolution reported by the responder: TXT entries in record order, addresses, port.
struct Resolved {
    std::vector<TxtEntry> txt;
    std::vector<Address> addresses;
    std::uint16_t port = 0;
};

// A device seen on the local network.
struct Found {
    std::string id;
    std::string name;
    std::vector<Ipv4> addrs;  // never empty, each address once
    std::uint16_t port = 0;
    bool pairing = false;
    std::optional<std::string> os;

    bool operator==(const Found&) const = default;
};

// The record for one resolution: nothing when it has no "id" entry, when the id is `own_id`
// (a device never finds itself) or when no IPv4 address remains.
std::optional<Found> found_from(const Resolved& resolved, std::optional<std::string_view> own_id);

// The record's debug text for debug log lines:
// Found { id: "…", name: "…", addrs: [a.b.c.d, …], port: N, pairing: B, os: Some("…") | None }
std::string debug_text(const Found& found);

}  // namespace kiv::discovery
