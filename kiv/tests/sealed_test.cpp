#include "sealed/sealed.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kiv::sealed {
namespace {

using Bytes = std::vector<std::uint8_t>;

noise::SecretKey key_of(std::uint8_t fill) {
    const Bytes bytes(noise::KEY_LEN, fill);
    return noise::SecretKey(bytes);
}

TEST(Sealed, CountersStartAtZeroAndLeadTheDatagramBigEndian) {
    Sealer sealer(key_of(7), 0);
    Bytes datagram;
    const Bytes plaintext{1, 2, 3};
    EXPECT_EQ(sealer.seal(plaintext, datagram), 0u);
    EXPECT_EQ(sealer.seal(plaintext, datagram), 1u);
    ASSERT_EQ(datagram.size(), OVERHEAD + plaintext.size());
    EXPECT_EQ(Bytes(datagram.begin(), datagram.begin() + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(sealer.next(), 2u);
}

TEST(Sealed, NonceIsDirectionThreeZerosAndTheCounter) {
    EXPECT_EQ(nonce(2, 0x0102030405060708u), (noise::Nonce{2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // An independent opening with the raw nonce proves the datagram uses that layout.
    Sealer sealer(key_of(9), 1);
    Bytes datagram;
    const Bytes plaintext{42, 43};
    sealer.seal(plaintext, datagram);
    noise::Aead aead;
    Bytes out(plaintext.size());
    ASSERT_TRUE(
        aead.open(key_of(9), nonce(1, 0), {}, noise::ByteView(datagram).subspan(COUNTER_LEN), out));
    EXPECT_EQ(out, plaintext);
}

TEST(Sealed, OpensOnlyAuthenticDatagramsOfTheOtherSidesDirection) {
    Sealer host(key_of(1), 0);
    Bytes datagram;
    const Bytes plaintext{5, 6, 7, 8};
    host.seal(plaintext, datagram);

    Opener right(key_of(1), 0);
    const auto opened = right.open(datagram);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->counter, 0u);
    EXPECT_EQ(opened->plaintext, plaintext);
    EXPECT_TRUE(right.open(datagram)) << "no replay memory at this layer";

    EXPECT_FALSE(Opener(key_of(1), 1).open(datagram)) << "wrong direction";
    EXPECT_FALSE(Opener(key_of(2), 0).open(datagram)) << "foreign key";
    Bytes tampered = datagram;
    tampered[3] ^= 1;
    EXPECT_FALSE(right.open(tampered)) << "counter is authenticated through the nonce";
    for (std::size_t size : {0u, 7u, 8u, 23u}) {
        EXPECT_FALSE(right.open(noise::ByteView(datagram).first(std::min(size, datagram.size()))))
            << size;
    }
}

TEST(Sealed, OpensIntoAHeadAndARest) {
    Sealer sealer(key_of(4), 0);
    Opener opener(key_of(4), 0);
    for (std::size_t size : {0u, 3u, 5u, 40u}) {
        Bytes plaintext(size);
        for (std::size_t i = 0; i < size; ++i)
            plaintext[i] = static_cast<std::uint8_t>(i + 1);
        Bytes datagram;
        const std::uint64_t counter = sealer.seal(plaintext, datagram);
        std::array<std::uint8_t, 5> head{};
        Bytes rest;
        ASSERT_EQ(opener.open(datagram, head, rest), counter) << size;
        Bytes joined(head.begin(), head.begin() + std::min(size, head.size()));
        joined.insert(joined.end(), rest.begin(), rest.end());
        EXPECT_EQ(joined, plaintext) << size;
        datagram.back() ^= 1;
        EXPECT_FALSE(opener.open(datagram, head, rest)) << size;
    }
}

TEST(Sealed, OneCipherAlternatingKeysAndDirections) {
    // The cipher keeps its key between messages; a change of key must still take effect.
    noise::Aead aead;
    const Bytes plaintext{9, 8, 7};
    Bytes first(plaintext.size() + noise::TAG_LEN), second(first.size()), opened(plaintext.size());
    ASSERT_TRUE(aead.seal(key_of(1), nonce(0, 0), {}, plaintext, {}, first));
    ASSERT_TRUE(aead.seal(key_of(2), nonce(0, 0), {}, plaintext, {}, second));
    EXPECT_NE(first, second);
    EXPECT_TRUE(aead.open(key_of(1), nonce(0, 0), {}, first, opened));
    EXPECT_FALSE(aead.open(key_of(2), nonce(0, 0), {}, first, opened));
    EXPECT_TRUE(aead.open(key_of(2), nonce(0, 0), {}, second, opened));
    EXPECT_EQ(opened, plaintext);
}

TEST(Sealed, EmptyPlaintextSealsToTheBareOverhead) {
    Sealer sealer(key_of(3), 2);
    Bytes datagram;
    sealer.seal({}, datagram);
    EXPECT_EQ(datagram.size(), OVERHEAD);
    const auto opened = Opener(key_of(3), 2).open(datagram);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->plaintext.empty());
}

}  // namespace
}  // namespace kiv::sealed
