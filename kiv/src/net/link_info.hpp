// How this machine reaches a peer address: the outgoing interface by a route query, classified as
// local, Wi-Fi with its radio values, wired, or unknown. Never fails: whatever cannot be learnt
// gives Unknown.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "channel/msg_probe.hpp"
#include "net/addr.hpp"

namespace kiv::net {

channel::LinkInfo link_info(const IpAddr& peer);

// A description of that kind with no radio values.
channel::LinkInfo bare_link(channel::LinkKind kind);

// The radio values of an associated Wi-Fi interface, in the codes the link description is made
// from: band code 1, 2, 3 for 2.4, 5 and 6 GHz; width code 1, 2, 3, 4 for 20, 40, 80, 160 MHz;
// 0 for anything else.
struct Radio {
    std::int64_t band_code = 0;
    std::int64_t channel = 0;
    std::int64_t width_code = 0;
    std::int64_t rssi_dbm = 0;
    double rate_mbps = 0;
};

// Each value outside its meaningful range is left absent.
channel::LinkInfo wifi_link(const Radio& radio);

// The Wi-Fi system's answer for an interface: nothing when it does not know the interface or the
// interface has no current channel.
using WifiQuery = std::function<std::optional<Radio>(const std::string& interface)>;

// lo* is local without asking the Wi-Fi system; an interface it reports is Wi-Fi; otherwise an
// Ethernet name (en*, eth*) is wired and anything else unknown.
channel::LinkInfo classify_interface(const std::string& interface, const WifiQuery& ask_wifi);

// What nl80211 reports for an interface and its access point.
struct Nl80211Link {
    std::uint32_t frequency_mhz = 0;
    std::optional<std::uint32_t> width;  // enum nl80211_chan_width
    std::optional<std::int8_t> signal_dbm;
    std::optional<std::uint32_t> bitrate_100kbps;
};

Radio radio_of(const Nl80211Link& link);

}  // namespace kiv::net
