#include "link_info.hpp"

#include <linux/nl80211.h>

#include <cmath>
#include <limits>

namespace kiv::net {
namespace {

template <class T>
std::optional<T> within(std::int64_t value, std::int64_t low, std::int64_t high) {
    if (value < low || value > high)
        return std::nullopt;
    return static_cast<T>(value);
}

std::optional<std::uint32_t> band_mhz(std::int64_t code) {
    switch (code) {
        case 1:
            return 2400;
        case 2:
            return 5000;
        case 3:
            return 6000;
        default:
            return std::nullopt;
    }
}

std::optional<std::uint32_t> width_mhz(std::int64_t code) {
    switch (code) {
        case 1:
            return 20;
        case 2:
            return 40;
        case 3:
            return 80;
        case 4:
            return 160;
        default:
            return std::nullopt;
    }
}

std::optional<std::uint32_t> rate_mbps(double rate) {
    if (!(rate > 0))
        return std::nullopt;
    constexpr double most = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::min(std::round(rate), most));
}

bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> prefixes) {
    for (auto prefix : prefixes)
        if (name.starts_with(prefix))
            return true;
    return false;
}

std::int64_t band_code_of(std::uint32_t frequency) {
    if (frequency >= 2400 && frequency < 2500)
        return 1;
    if (frequency >= 4900 && frequency < 5925)
        return 2;
    if (frequency >= 5925 && frequency <= 7125)
        return 3;
    return 0;
}

// The IEEE 802.11 channel numbering of the 2.4, 5 and 6 GHz bands.
std::int64_t channel_of(std::int64_t frequency) {
    if (frequency == 2484)
        return 14;
    if (frequency >= 2407 && frequency < 2484)
        return (frequency - 2407) / 5;
    if (frequency >= 4910 && frequency <= 4980)
        return (frequency - 4000) / 5;
    if (frequency > 5000 && frequency < 5925)
        return (frequency - 5000) / 5;
    if (frequency == 5935)
        return 2;
    if (frequency > 5950 && frequency <= 7125)
        return (frequency - 5950) / 5;
    return 0;
}

std::int64_t width_code_of(std::optional<std::uint32_t> width) {
    switch (width.value_or(std::numeric_limits<std::uint32_t>::max())) {
        case NL80211_CHAN_WIDTH_20_NOHT:
        case NL80211_CHAN_WIDTH_20:
            return 1;
        case NL80211_CHAN_WIDTH_40:
            return 2;
        case NL80211_CHAN_WIDTH_80:
            return 3;
        case NL80211_CHAN_WIDTH_80P80:  // two 80 MHz segments: 160 MHz of spectrum
        case NL80211_CHAN_WIDTH_160:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

channel::LinkInfo bare_link(channel::LinkKind kind) {
    channel::LinkInfo info;
    info.kind = kind;
    return info;
}

channel::LinkInfo wifi_link(const Radio& radio) {
    constexpr std::int64_t int32_low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t uint32_high = std::numeric_limits<std::uint32_t>::max();
    return {channel::LinkKind::Wifi,
            band_mhz(radio.band_code),
            within<std::uint32_t>(radio.channel, 1, uint32_high),
            width_mhz(radio.width_code),
            within<std::int32_t>(radio.rssi_dbm, int32_low, -1),
            rate_mbps(radio.rate_mbps)};
}

channel::LinkInfo classify_interface(const std::string& interface, const WifiQuery& ask_wifi) {
    if (interface.size() >= 2 && interface.starts_with("lo"))
        return bare_link(channel::LinkKind::Local);
    if (auto radio = ask_wifi(interface))
        return wifi_link(*radio);
    if (starts_with_any(interface, {"en", "eth"}))
        return bare_link(channel::LinkKind::Wired);
    return bare_link(channel::LinkKind::Unknown);
}

Radio radio_of(const Nl80211Link& link) {
    return {band_code_of(link.frequency_mhz), channel_of(link.frequency_mhz),
            width_code_of(link.width), link.signal_dbm.value_or(0),
            static_cast<double>(link.bitrate_100kbps.value_or(0)) / 10.0};
}

}  // namespace kiv::net
