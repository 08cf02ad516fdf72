// The sealed datagrams of forwarded sound: the source's Opus frames, the listener's opening
// packet and pings, and the source's replies. Each plaintext is a type byte and big-endian
// fields, sealed in the shared datagram envelope under the session key with one direction byte
// per sending role. Opening never fails loudly: anything malformed, foreign or damaged yields
// nothing, and nothing is remembered between datagrams (replays are the receivers' business).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "noise/crypto.hpp"
#include "sealed/sealed.hpp"

namespace kiv::audio::wire {

// The direction bytes: each is sealed by exactly one side of a session.
inline constexpr std::uint8_t SOURCE_SOUND = 0;    // the source's Frames
inline constexpr std::uint8_t LISTENER = 1;        // the listener's Opening and Pings
inline constexpr std::uint8_t SOURCE_REPLIES = 2;  // the source's Pongs

// 10 ms of 48 kHz stereo sound as one Opus packet.
struct Frame {
    std::uint32_t sequence = 0;
    std::uint64_t capture_us = 0;  // on the source's monotonic clock
    std::vector<std::uint8_t> opus;
    bool operator==(const Frame&) const = default;
};
struct Ping {
    std::uint64_t sent_us = 0;  // on the listener's monotonic clock
    bool operator==(const Ping&) const = default;
};
struct Pong {
    std::uint64_t ping_us = 0;    // the echoed Ping time
    std::uint64_t source_us = 0;  // the source's monotonic clock when it answered
    bool operator==(const Pong&) const = default;
};
struct Opening {
    bool operator==(const Opening&) const = default;
};

using Packet = std::variant<Frame, Ping, Pong, Opening>;

// The plaintext of a packet, and the packet of a plaintext (nothing for an empty one, an
// unknown type or one shorter than its type's fields).
std::vector<std::uint8_t> encode(const Packet& packet);
std::optional<Packet> decode(noise::ByteView plaintext);

// The session key, a counter from 0 and the direction byte; the key copy is wiped on
// destruction. Belongs to the one thread that sends its direction.
class Sealer {
  public:
    Sealer(const noise::SecretKey& key, std::uint8_t direction) : envelope_(key, direction) {}

  private:
    friend std::vector<std::uint8_t> seal(Sealer& sealer, const Packet& packet);
    sealed::Sealer envelope_;
};

// A packet with the envelope counter it came under, for the receiver's replay window.
struct Opened {
    Packet packet;
    std::uint64_t counter = 0;
};

// The session key and the direction byte of the side whose datagrams it opens.
class Opener {
  public:
    Opener(const noise::SecretKey& key, std::uint8_t direction) : envelope_(key, direction) {}

  private:
    friend std::optional<Opened> open_counted(Opener& opener, noise::ByteView datagram);
    sealed::Opener envelope_;
};

// The datagram of `packet` under the sealer's next counter. A failing cipher is a fatal error
// of the calling thread ("cifra em memória").
std::vector<std::uint8_t> seal(Sealer& sealer, const Packet& packet);
std::optional<Packet> open(Opener& opener, noise::ByteView datagram);
std::optional<Opened> open_counted(Opener& opener, noise::ByteView datagram);

}  // namespace kiv::audio::wire
