#include "audio/wire.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hex.hpp"

namespace kiv::audio::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

noise::SecretKey key_of(std::uint8_t first) {
    Bytes bytes(noise::KEY_LEN);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return noise::SecretKey(bytes);
}

const noise::SecretKey KEY = key_of(0x80);

// An authentic datagram around any plaintext, as a peer with the session key could send it.
Bytes sealed_plaintext(const Bytes& plaintext, std::uint8_t direction = SOURCE_SOUND) {
    sealed::Sealer envelope(KEY, direction);
    Bytes datagram;
    envelope.seal(plaintext, datagram);
    return datagram;
}

Bytes with_type(std::uint8_t type, std::size_t length) {
    Bytes plaintext(length, 0x5a);
    plaintext[0] = type;
    return plaintext;
}

TEST(AudioWire, EachPacketTypeSurvivesSealingAndOpeningUnchanged) {
    const std::vector<std::pair<Packet, std::uint8_t>> cases{
        {Frame{0xfffffffe, 0x0102030405060708, Bytes(1000, 7)}, SOURCE_SOUND},
        {Frame{0, 0, {}}, SOURCE_SOUND},
        {Ping{0x1122334455667788}, LISTENER},
        {Opening{}, LISTENER},
        {Pong{1, 0xffffffffffffffff}, SOURCE_REPLIES},
    };
    for (const auto& [packet, direction] : cases) {
        Sealer sealer(KEY, direction);
        Opener opener(KEY, direction);
        const Bytes datagram = seal(sealer, packet);
        EXPECT_EQ(datagram.size(), sealed::OVERHEAD + encode(packet).size());
        EXPECT_EQ(open(opener, datagram), packet) << "index " << packet.index();
        EXPECT_EQ(open(opener, datagram), packet) << "opening is stateless";
    }
    // The sizes the datagrams have on the wire.
    Sealer sealer(KEY, LISTENER);
    EXPECT_EQ(seal(sealer, Frame{1, 2, Bytes(1000)}).size(), 1037u);
    EXPECT_EQ(seal(sealer, Ping{}).size(), 33u);
    EXPECT_EQ(seal(sealer, Pong{}).size(), 41u);
    EXPECT_EQ(seal(sealer, Opening{}).size(), 25u);
}

TEST(AudioWire, MalformedOrForeignDatagramsYieldNothing) {
    const Bytes frame_datagram = sealed_plaintext(with_type(1, 20));
    struct Case {
        std::string name;
        Bytes datagram;
        std::uint8_t opener_direction = SOURCE_SOUND;
        noise::SecretKey opener_key = KEY;
    };
    std::vector<Case> cases{
        {"empty", {}},
        {"7 bytes", Bytes(7)},
        {"8 bytes", Bytes(frame_datagram.begin(), frame_datagram.begin() + 8)},
        {"23 bytes", Bytes(frame_datagram.begin(), frame_datagram.begin() + 23)},
        {"authentic empty plaintext", sealed_plaintext({})},
        {"frame of 12 bytes", sealed_plaintext(with_type(1, 12))},
        {"ping of 8 bytes", sealed_plaintext(with_type(2, 8), LISTENER), LISTENER},
        {"pong of 16 bytes", sealed_plaintext(with_type(3, 16), SOURCE_REPLIES), SOURCE_REPLIES},
        {"type 0", sealed_plaintext(with_type(0, 40))},
        {"frame opened as a reply", frame_datagram, SOURCE_REPLIES},
        {"reply opened as a frame", sealed_plaintext(with_type(3, 17), SOURCE_REPLIES)},
        {"listener's ping opened as sound", sealed_plaintext(with_type(2, 9), LISTENER)},
        {"foreign key", frame_datagram, SOURCE_SOUND, key_of(1)},
        {"truncated tag", Bytes(frame_datagram.begin(), frame_datagram.end() - 1)},
    };
    for (int type = 5; type <= 255; ++type) {
        cases.push_back({"type " + std::to_string(type),
                         sealed_plaintext(with_type(static_cast<std::uint8_t>(type), 40))});
    }
    Bytes flipped = frame_datagram;
    flipped.back() ^= 1;
    cases.push_back({"damaged tag", flipped});
    for (const auto& c : cases) {
        Opener opener(c.opener_key, c.opener_direction);
        EXPECT_FALSE(open(opener, c.datagram)) << c.name;
    }
    // Nothing was remembered: the same opener still opens a good datagram.
    Opener opener(KEY, SOURCE_SOUND);
    EXPECT_TRUE(open(opener, frame_datagram));
}

TEST(AudioWire, MinimumLengthsAndTrailingBytes) {
    struct Case {
        Bytes plaintext;
        std::uint8_t direction;
        Packet expected;
    };
    const std::vector<Case> cases{
        {{1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 4}, SOURCE_SOUND, Frame{9, 4, {}}},
        {{1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 4, 0xaa}, SOURCE_SOUND, Frame{9, 4, {0xaa}}},
        {{2, 0, 0, 0, 0, 0, 0, 0, 3, 0xee, 0xee}, LISTENER, Ping{3}},
        {{4, 1, 2, 3}, LISTENER, Opening{}},
        {{3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 9}, SOURCE_REPLIES, Pong{1, 2}},
    };
    for (const auto& c : cases) {
        Opener opener(KEY, c.direction);
        EXPECT_EQ(open(opener, sealed_plaintext(c.plaintext, c.direction)), c.expected)
            << hex::encode(c.plaintext);
    }
}

TEST(AudioWire, CountersAndDirectionsKeepNoncesApart) {
    Sealer sealer(KEY, SOURCE_SOUND);
    for (std::uint8_t counter = 0; counter < 3; ++counter) {
        const Bytes datagram = seal(sealer, Opening{});
        EXPECT_EQ(Bytes(datagram.begin(), datagram.begin() + 8),
                  (Bytes{0, 0, 0, 0, 0, 0, 0, counter}));
    }
    Sealer listener(KEY, LISTENER);
    Sealer replies(KEY, SOURCE_REPLIES);
    EXPECT_NE(seal(listener, Opening{}), seal(replies, Opening{}));
}

// Computed once with a separate pure-Python ChaCha20-Poly1305 (checked against the RFC 8439
// vector): key 80..9f, direction 2, the third datagram of the sealer, Pong(0x0102030405060708,
// 0x1112131415161718).
TEST(AudioWire, KnownAnswerDatagram) {
    Sealer sealer(KEY, SOURCE_REPLIES);
    seal(sealer, Opening{});
    seal(sealer, Opening{});
    const Packet pong = Pong{0x0102030405060708, 0x1112131415161718};
    const Bytes datagram = seal(sealer, pong);
    EXPECT_EQ(hex::encode(datagram),
              "00000000000000029d4a472fa633f2c47477ed013b8e716e96c05b750ef7e16cf2794f0751aa38056e");
    Opener opener(KEY, SOURCE_REPLIES);
    EXPECT_EQ(open(opener, datagram), pong);
}

}  // namespace
}  // namespace kiv::audio::wire
