#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "net/addr.hpp"
#include "net/datagram.hpp"
#include "net/link_info.hpp"
#include "net/train.hpp"
#include "net/udp.hpp"
#include "support/probe_initiator.hpp"

namespace net = kiv::net;
using kiv::channel::LinkInfo;
using kiv::channel::LinkKind;
using kiv::test::ip;
using namespace std::chrono_literals;

namespace {

const net::Token token{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const net::Ipv4 peer{198, 18, 0, 2};

std::vector<std::uint8_t> datagram(const net::Header& header, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    net::write_datagram(header, bytes);
    return bytes;
}

net::Header train_datagram(std::uint32_t id, std::uint64_t sent_us) {
    return {token, static_cast<std::uint8_t>(net::Kind::Train), id, 0, sent_us};
}

LinkInfo wifi(std::optional<std::uint32_t> band, std::optional<std::uint32_t> channel,
              std::optional<std::uint32_t> width, std::optional<std::int32_t> rssi,
              std::optional<std::uint32_t> rate) {
    return {LinkKind::Wifi, band, channel, width, rssi, rate};
}

}  // namespace

TEST(Token, ExactlySixteenHexDigitsInEitherCase) {
    EXPECT_EQ(net::parse_token("0123456789abcdef"), token);
    EXPECT_EQ(net::parse_token("0123456789ABCDEF"), token);
    for (const char* bad : {"0123456789abcde", "0123456789abcdef0", "0123456789abcdeg",
                            "0123456789abcde ", "", "0x23456789abcdef"})
        EXPECT_FALSE(net::parse_token(bad)) << bad;
}

TEST(Datagram, HeaderIsBigEndianAndRestIsZero) {
    net::Header header{token, 3, 0x01020304, 0x0a0b0c0d, 0x1122334455667788};
    auto bytes = datagram(header, 64);
    std::vector<std::uint8_t> expected_head{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 3,
                                            1,    2,    3,    4,    10,   11,   12,   13,   0x11,
                                            0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(std::vector(bytes.begin(), bytes.begin() + 25), expected_head);
    EXPECT_EQ(std::count(bytes.begin() + 25, bytes.end(), 0), 64 - 25);
    auto read = net::accept_datagram(peer, peer, bytes, token);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, 3);
    EXPECT_EQ(read->train, 0x01020304u);
    EXPECT_EQ(read->sequence, 0x0a0b0c0du);
    EXPECT_EQ(read->sent_us, 0x1122334455667788u);
}

TEST(Datagram, OnlyThePeersDatagramsWithOurTokenCount) {
    auto good = datagram(train_datagram(7, 0), 1200);
    auto foreign = good;
    foreign[7] ^= 1;
    struct Case {
        const char* what;
        net::Ipv4 source;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {"from the peer", peer, good, true},
        {"header only", peer, std::vector(good.begin(), good.begin() + 25), true},
        {"short header", peer, std::vector(good.begin(), good.begin() + 24), false},
        {"another address", {198, 18, 0, 3}, good, false},
        {"another token", peer, foreign, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::accept_datagram(c.source, peer, c.bytes, token).has_value(), c.accepted)
            << c.what;
}

TEST(TrainRecord, CountsSpanGapAndRfc3550Jitter) {
    net::Record record;
    EXPECT_EQ(record.stats(), (kiv::channel::TrainStats{0, 0, 0, 0}));
    auto t0 = net::Clock::time_point{} + 1s;
    record.count(train_datagram(0, 1000), t0);  // train 0 is current until a train starts
    EXPECT_EQ(record.stats(), (kiv::channel::TrainStats{1, 0, 0, 0}));

    record.start_train(5);
    record.count(train_datagram(4, 0), t0);  // another train: not counted
    EXPECT_EQ(record.stats().received, 0u);
    // Sent 10 ms apart; arrive 10, 14 and 6 ms apart: transit changes 0, 4 and -4 ms.
    record.count(train_datagram(5, 100'000), t0);
    record.count(train_datagram(5, 110'000), t0 + 10ms);
    record.count(train_datagram(5, 120'000), t0 + 24ms);
    record.count(train_datagram(5, 130'000), t0 + 30ms);
    auto stats = record.stats();
    EXPECT_EQ(stats.received, 4u);
    EXPECT_DOUBLE_EQ(stats.span_ms, 30);
    EXPECT_DOUBLE_EQ(stats.max_gap_ms, 14);
    double jitter = 0;
    for (double change : {0.0, 4.0, -4.0})
        jitter += (std::abs(change) - jitter) / 16;
    EXPECT_DOUBLE_EQ(stats.jitter_ms, jitter);
    // A datagram sent earlier than the previous one (reordered) still counts, its spacing signed.
    record.count(train_datagram(5, 125'000), t0 + 31ms);
    EXPECT_DOUBLE_EQ(record.stats().jitter_ms, jitter + (6.0 - jitter) / 16);
}

TEST(TrainRecord, RoundTripsAreBounded) {
    net::Record record;
    for (std::size_t i = 0; i < net::MAX_ROUND_TRIPS + 10; ++i)
        record.add_round_trip(1.5);
    EXPECT_EQ(record.round_trips_ms.size(), net::MAX_ROUND_TRIPS);
}

TEST(TrainPace, CountAndSpacingFromRateAndDuration) {
    struct Case {
        std::uint32_t kbps, ms, count;
    } cases[] = {
        {100, 3000, 32},       {100, 10000, 32},      {0, 3000, 32}, {5000, 1000, 521},
        {200000, 3000, 62500}, {400000, 3000, 62500}, {5000, 0, 0},  {100, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::pace(c.kbps, c.ms).count, c.count) << c.kbps << " kbit/s " << c.ms << " ms";
    EXPECT_EQ(net::pace(100, 3000).due(1), 96ms);
    EXPECT_EQ(net::pace(100, 3000).due(31), 2976ms);
    auto fastest = std::chrono::duration<double, std::micro>(net::pace(200000, 1).due(1));
    EXPECT_NEAR(fastest.count(), 48, 0.001);
}

TEST(LinkInfo, WifiValuesAndWhenEachIsAbsent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        net::Radio radio;
        LinkInfo expected;
    } cases[] = {
        {{3, 37, 4, -61, 1200.5}, wifi(6000, 37, 160, -61, 1201)},
        {{1, 6, 1, -40, 54}, wifi(2400, 6, 20, -40, 54)},
        {{2, 149, 3, -70, 866.7}, wifi(5000, 149, 80, -70, 867)},
        {{0, 37, 2, -61, 100}, wifi(std::nullopt, 37, 40, -61, 100)},
        {{4, 37, 5, -61, 100}, wifi(std::nullopt, 37, std::nullopt, -61, 100)},
        {{1, 0, 0, 0, 0}, wifi(2400, std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
        {{1, -3, 1, 5, -2}, wifi(2400, std::nullopt, 20, std::nullopt, std::nullopt)},
        {{1, 4294967296, 1, -2147483649, nan},
         wifi(2400, std::nullopt, 20, std::nullopt, std::nullopt)},
        {{1, 4294967295, 1, -2147483648, 0.3}, wifi(2400, 4294967295u, 20, -2147483648, 0)},
        {{1, 1, 1, -1, 1e12}, wifi(2400, 1, 20, -1, 4294967295u)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::wifi_link(c.radio), c.expected)
            << c.radio.band_code << " " << c.radio.rate_mbps;
}

TEST(LinkInfo, InterfaceNamesAndTheWifiQuery) {
    const net::Radio associated{2, 36, 2, -55, 300};
    struct Case {
        const char* name;
        bool wifi_knows;
        LinkKind kind;
        bool asks_wifi;
    } cases[] = {
        {"lo", true, LinkKind::Local, false},        {"lo0", true, LinkKind::Local, false},
        {"en0", true, LinkKind::Wifi, true},         {"wlan0", true, LinkKind::Wifi, true},
        {"en7", false, LinkKind::Wired, true},       {"eth0", false, LinkKind::Wired, true},
        {"enp3s0", false, LinkKind::Wired, true},    {"eno1", false, LinkKind::Wired, true},
        {"wlan0", false, LinkKind::Unknown, true},   {"utun3", false, LinkKind::Unknown, true},
        {"bridge0", false, LinkKind::Unknown, true}, {"e", false, LinkKind::Unknown, true},
        {"l", false, LinkKind::Unknown, true},       {"Eth0", false, LinkKind::Unknown, true},
    };
    for (const auto& c : cases) {
        bool asked = false;
        auto info = net::classify_interface(c.name, [&](const std::string& name) {
            asked = true;
            EXPECT_EQ(name, c.name);
            return c.wifi_knows ? std::optional(associated) : std::nullopt;
        });
        EXPECT_EQ(info.kind, c.kind) << c.name;
        EXPECT_EQ(asked, c.asks_wifi) << c.name;
        if (c.kind != LinkKind::Wifi) {
            EXPECT_EQ(info, net::bare_link(c.kind)) << c.name;
        }
    }
}

TEST(LinkInfo, Nl80211ValuesBecomeBandChannelWidthSignalAndRate) {
    struct Case {
        net::Nl80211Link link;
        std::int64_t band_code, channel, width_code, rssi;
        double rate;
    } cases[] = {
        {{2412, 1, -48, 1440}, 1, 1, 1, -48, 144},
        {{2484, 0, std::nullopt, std::nullopt}, 1, 14, 1, 0, 0},
        {{5180, 3, -61, 8667}, 2, 36, 3, -61, 866.7},
        {{5825, 2, -70, 12005}, 2, 165, 2, -70, 1200.5},
        {{5935, 1, -60, 100}, 3, 2, 1, -60, 10},
        {{6135, 5, -61, 24020}, 3, 37, 4, -61, 2402},
        {{6135, 4, -61, 24020}, 3, 37, 4, -61, 2402},   // 80+80 MHz
        {{6135, 13, -61, 24020}, 3, 37, 0, -61, 2402},  // 320 MHz has no code
        {{6135, 6, -61, 24020}, 3, 37, 0, -61, 2402},   // 5 MHz
        {{58320, 1, -61, 10}, 0, 0, 1, -61, 1},
        {{0, std::nullopt, std::nullopt, std::nullopt}, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto radio = net::radio_of(c.link);
        EXPECT_EQ(radio.band_code, c.band_code) << c.link.frequency_mhz;
        EXPECT_EQ(radio.channel, c.channel) << c.link.frequency_mhz;
        EXPECT_EQ(radio.width_code, c.width_code) << c.link.frequency_mhz;
        EXPECT_EQ(radio.rssi_dbm, c.rssi) << c.link.frequency_mhz;
        EXPECT_DOUBLE_EQ(radio.rate_mbps, c.rate) << c.link.frequency_mhz;
    }
}

TEST(LinkInfo, LoopbackRouteIsLocal) {
    EXPECT_EQ(net::link_info(ip("127.0.0.1")), net::bare_link(LinkKind::Local));
    EXPECT_EQ(net::link_info(ip("::1")), net::bare_link(LinkKind::Local));
}

TEST(Address, V4AcceptsIpv4AndMappedIpv6Only) {
    EXPECT_EQ(net::v4(ip("192.0.2.1")), (net::Ipv4{192, 0, 2, 1}));
    EXPECT_EQ(net::v4(ip("::ffff:192.0.2.1")), (net::Ipv4{192, 0, 2, 1}));
    for (const char* native : {"::1", "2001:db8::ffff:102:304", "::192.0.2.1"}) {
        auto refused = net::v4(ip(native));
        ASSERT_FALSE(refused) << native;
        EXPECT_EQ(refused.error().text(), "a medição só funciona em IPv4");
    }
    for (const char* loopback : {"127.0.0.1", "127.200.0.9", "::1"})
        EXPECT_TRUE(net::is_loopback(ip(loopback))) << loopback;
    for (const char* other : {"128.0.0.1", "::2", "::ffff:127.0.0.1"})
        EXPECT_FALSE(net::is_loopback(ip(other))) << other;
}

TEST(Udp, BindsAnyAddressOnASystemPortWithBuffers) {
    auto socket = net::bind_udp();
    ASSERT_TRUE(socket) << socket.error().text();
    EXPECT_NE(net::local_port(socket->fd()).value(), 0);
    int granted = 0;
    socklen_t size = sizeof granted;
    ASSERT_EQ(getsockopt(socket->fd(), SOL_SOCKET, SO_RCVBUF, &granted, &size), 0);
    EXPECT_GT(granted, 212992 / 2);  // at least the usual default, more when the kernel allows

    // A process that may pass the kernel's cap gets the whole buffer it asks for.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    const bool may_force = setsockopt(probe, SOL_SOCKET, SO_RCVBUFFORCE, &small, sizeof small) == 0;
    close(probe);
    if (may_force) {
        EXPECT_GE(granted / 2, net::UDP_RECV_BUFFER);
    }
}
