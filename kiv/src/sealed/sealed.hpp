// The sealed-datagram envelope shared by remote-desk video and forwarded sound: an 8-byte
// big-endian counter in clear, then the ChaCha20-Poly1305 ciphertext and tag of the plaintext
// under the session key, with no associated data. The nonce is the sender's direction byte, three
// zero bytes and the same eight counter bytes, so the directions of one key never share a nonce.
// Packet types are the users' business; this layer only seals and opens bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "noise/crypto.hpp"

namespace kiv::sealed {

inline constexpr std::size_t COUNTER_LEN = 8;
inline constexpr std::size_t OVERHEAD = COUNTER_LEN + noise::TAG_LEN;

// The nonce of one datagram.
noise::Nonce nonce(std::uint8_t direction, std::uint64_t counter);

// Seals with its own direction byte and a counter that starts at 0 and never repeats. Belongs
// to the one thread that sends its direction.
class Sealer {
  public:
    Sealer(const noise::SecretKey& key, std::uint8_t direction);

    // Writes the datagram of `plaintext` into `datagram` (resized) and returns the counter it
    // used. A failing cipher is a fatal error of the calling thread ("cifra em memória").
    std::uint64_t seal(noise::ByteView plaintext, std::vector<std::uint8_t>& datagram);
    // Same for the plaintext `head` followed by `body`, sealed without joining them first.
    std::uint64_t seal(noise::ByteView head, noise::ByteView body,
                       std::vector<std::uint8_t>& datagram);
    std::uint64_t next() const { return next_; }

  private:
    noise::SecretKey key_;
    noise::Aead aead_;
    std::uint64_t next_ = 0;
    std::uint8_t direction_;
};

struct Opened {
    std::uint64_t counter;
    std::vector<std::uint8_t> plaintext;
};

// Opens the datagrams of the side whose direction byte it holds. Keeps no memory of counters:
// the same datagram opens twice.
class Opener {
  public:
    Opener(const noise::SecretKey& key, std::uint8_t direction);

    // Nothing for a datagram shorter than the counter or one that fails authentication.
    std::optional<Opened> open(noise::ByteView datagram);
    // Same, with the first head.size() plaintext bytes (or all, when fewer) written into `head`
    // and the rest into `rest` (resized), so a packet header and its payload need no copy.
    std::optional<std::uint64_t> open(noise::ByteView datagram, noise::MutableBytes head,
                                      std::vector<std::uint8_t>& rest);

  private:
    noise::SecretKey key_;
    noise::Aead aead_;
    std::uint8_t direction_;
};

}  // namespace kiv::sealed
