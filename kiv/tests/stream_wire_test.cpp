#include "stream/wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hex.hpp"

namespace kiv::stream::wire {
namespace {

noise::SecretKey key_of(std::uint8_t fill) {
    return noise::SecretKey(Bytes(noise::KEY_LEN, fill));
}

noise::SecretKey counting_key() {
    Bytes bytes(noise::KEY_LEN);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return noise::SecretKey(bytes);
}

Bytes unhex(std::string_view text) {
    return hex::decode(text).value();
}

// Seals a raw plaintext the way a sealer of direction 0 would, so malformed packets can be built.
Bytes seal_raw(const Bytes& plaintext, std::uint64_t counter = 0) {
    sealed::Sealer envelope(key_of(1), HOST_DIRECTION);
    Bytes datagram;
    while (envelope.seal(plaintext, datagram) < counter) {
    }
    return datagram;
}

std::optional<Opened> open_raw(const Bytes& plaintext) {
    return Opener(key_of(1), HOST_DIRECTION).open(seal_raw(plaintext));
}

TEST(StreamWire, Rfc8439AeadVectorThroughTheSharedCipher) {
    Bytes key_bytes;
    for (int b = 0x80; b < 0xa0; ++b)
        key_bytes.push_back(static_cast<std::uint8_t>(b));
    const noise::Nonce nonce{7, 0, 0, 0, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
    const Bytes ad = unhex("50515253c0c1c2c3c4c5c6c7");
    const std::string text =
        "Ladies and Gentlemen of the class of '99: If I could offer you only "
        "one tip for the future, sunscreen would be it.";
    const Bytes plaintext(text.begin(), text.end());
    const Bytes expected = unhex(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da"
        "92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585"
        "808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691");
    noise::Aead aead;
    Bytes out(plaintext.size() + noise::TAG_LEN);
    ASSERT_TRUE(aead.seal(noise::SecretKey(key_bytes), nonce, ad, plaintext, {}, out));
    EXPECT_EQ(out, expected);
}

// Expected bytes made with Python's `cryptography` package (ChaCha20Poly1305, independent of
// OpenSSL's EVP calls here): key 00 01 … 1f, nonce 00 00 00 00 + counter 1 big-endian, no
// associated data, plaintext 01 | frame 7 | index 1 | count 3 | key 1 | sent_us 0x1122334455667788
// | frame_us 0x99aabbccddeeff00 | "kiv"; the datagram is the counter's 8 bytes then the result.
TEST(StreamWire, OneDatagramPinnedByteForByte) {
    const Data data{7, 1, 3, true, 0x1122334455667788u, 0x99aabbccddeeff00u, {'k', 'i', 'v'}};
    const Bytes expected = unhex(
        "0000000000000001685c7cd9360ab97a2e706f0d805042746779a6ea757d219b"
        "ba3ade415f4004824e035898accafc85f3524fc7c7");
    Sealer sealer(counting_key(), HOST_DIRECTION);
    const Sealed first = sealer.seal(data);
    const Sealed second = sealer.seal(data);
    EXPECT_EQ(first.counter, 0u);
    EXPECT_EQ(second.counter, 1u);
    EXPECT_EQ(second.datagram, expected);

    const auto opened = Opener(counting_key(), HOST_DIRECTION).open(expected);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->counter, 1u);
    const auto& got = std::get<Data>(opened->packet);
    EXPECT_EQ(encode(got), encode(data));
}

TEST(StreamWire, DirectionsNeverOpenEachOther) {
    for (std::uint8_t direction : {HOST_DIRECTION, VIEWER_DIRECTION}) {
        Sealer sealer(key_of(3), direction);
        const Sealed sealed = sealer.seal(Hello{});
        EXPECT_TRUE(Opener(key_of(3), direction).open(sealed.datagram));
        EXPECT_FALSE(Opener(key_of(3), direction ^ 1).open(sealed.datagram));
    }
}

TEST(StreamWire, OpeningRefusals) {
    const Bytes report_head = encode(Report{1, 2, 3, 4.5f, true, 6});
    struct Case {
        const char* what;
        Bytes datagram;
        bool opens;
    };
    Bytes data26 = encode(Data{});
    Bytes report30 = report_head;
    report30.resize(30, 0xee);
    const std::vector<Case> cases{
        {"7 bytes", Bytes(7, 0), false},
        {"8 bytes", Bytes(8, 0), false},
        {"23 bytes", Bytes(23, 0), false},
        {"empty plaintext", seal_raw({}), false},
        {"unknown type 0", seal_raw({0}), false},
        {"unknown type 5", seal_raw({5, 1, 2}), false},
        {"Data of 25 bytes", seal_raw(Bytes(data26.begin(), data26.end() - 1)), false},
        {"Data of 26 bytes", seal_raw(data26), true},
        {"Report of 21 bytes", seal_raw(Bytes(report_head.begin(), report_head.end() - 1)), false},
        {"Report of 30 bytes", seal_raw(report30), true},
        {"Hello with trailing bytes", seal_raw({4, 9, 9}), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Opener(key_of(1), HOST_DIRECTION).open(c.datagram).has_value(), c.opens)
            << c.what;
    }
    const auto opened = open_raw(data26);
    EXPECT_TRUE(std::get<Data>(opened->packet).payload.empty());
    const auto report = std::get<Report>(open_raw(report30)->packet);
    EXPECT_EQ(report.frames, 6u);
    EXPECT_EQ(report.delay_ms, 4.5f);
}

TEST(StreamWire, FieldsReadBack) {
    // Nack: 1 + 8k + 3 bytes gives k counters; 141 written as 140.
    Bytes nack{2};
    for (std::uint64_t c = 0; c < 3; ++c)
        for (int i = 7; i >= 0; --i)
            nack.push_back(static_cast<std::uint8_t>((c + 100) >> (8 * i)));
    nack.insert(nack.end(), {1, 2, 3});
    EXPECT_EQ(std::get<Nack>(open_raw(nack)->packet).counters,
              (std::vector<std::uint64_t>{100, 101, 102}));
    Nack many;
    for (std::uint64_t c = 0; c < 141; ++c)
        many.counters.push_back(c);
    const Bytes written = encode(many);
    EXPECT_EQ(written.size(), 1 + 8 * MAX_NACK_COUNTERS);
    EXPECT_EQ(std::get<Nack>(*decode(written)).counters.back(), 139u);

    // Only the byte value 1 means true.
    Bytes data = encode(Data{1, 0, 1, true, 0, 0, {}});
    data[9] = 2;
    EXPECT_FALSE(std::get<Data>(*decode(data)).key);
    Bytes report = encode(Report{0, 0, 0, 0, true, 0});
    report[17] = 2;
    EXPECT_FALSE(std::get<Report>(*decode(report)).want_key);

    // A NaN delay travels as its bits.
    const Bytes nan_report = encode(Report{0, 0, 0, std::numeric_limits<float>::quiet_NaN()});
    EXPECT_TRUE(std::isnan(std::get<Report>(*decode(nan_report)).delay_ms));
}

TEST(StreamWire, Packetize) {
    struct Case {
        std::size_t bytes;
        std::size_t packets;
        std::size_t last_payload;
    };
    const std::vector<Case> cases{
        {0, 0, 0},
        {1150, 1, 1150},
        {1151, 2, 1},
        {MAX_FRAGMENTS * FRAGMENT_BYTES + 1, MAX_FRAGMENTS, FRAGMENT_BYTES},
    };
    for (const auto& c : cases) {
        Bytes frame(c.bytes);
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<std::uint8_t>(i * 7);
        const auto packets = packetize(9, true, 11, 12, frame);
        ASSERT_EQ(packets.size(), c.packets) << c.bytes;
        if (packets.empty())
            continue;
        EXPECT_EQ(packets.back().payload.size(), c.last_payload);
        Bytes joined;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].index, i);
            EXPECT_EQ(packets[i].count, c.packets);
            EXPECT_EQ(packets[i].frame, 9u);
            joined.insert(joined.end(), packets[i].payload.begin(), packets[i].payload.end());
        }
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), frame.begin()));
    }
}

TEST(StreamWire, WallClockIsMicrosecondsSinceTheEpoch) {
    const auto now = wall_us();
    EXPECT_GT(now, 1'600'000'000'000'000u);
    EXPECT_LT(now, 4'000'000'000'000'000u);
    using std::chrono::system_clock;
    EXPECT_EQ(wall_us(system_clock::time_point{} - std::chrono::seconds(1)), 0u);
    EXPECT_EQ(wall_us(system_clock::time_point{} + std::chrono::nanoseconds(2999)), 2u);
}

}  // namespace
}  // namespace kiv::stream::wire
