// The packets of a remote-desk stream and their sealed datagrams: video fragments (Data), the
// viewer's negative acknowledgements (Nack) and reports (Report), and Hello. The host seals with
// direction 0 and the viewer with 1, on the shared sealed-datagram envelope. Also the cutting of
// an encoded frame into fragments and the wall clock that stream time stamps use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "noise/crypto.hpp"
#include "sealed/sealed.hpp"

namespace kiv::stream {

using Bytes = std::vector<std::uint8_t>;
// The monotonic clock of the stream cores; tests and the simulation pass their own instants.
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Microseconds since the Unix epoch on the wall clock; 0 when the clock reads earlier.
std::uint64_t wall_us();
std::uint64_t wall_us(std::chrono::system_clock::time_point at);

}  // namespace kiv::stream

namespace kiv::stream::wire {

inline constexpr std::uint8_t HOST_DIRECTION = 0;
inline constexpr std::uint8_t VIEWER_DIRECTION = 1;

inline constexpr std::size_t FRAGMENT_BYTES = 1150;
inline constexpr std::size_t MAX_FRAGMENTS = 4096;
inline constexpr std::size_t DATA_HEADER_BYTES = 26;
inline constexpr std::size_t REPORT_BYTES = 22;
inline constexpr std::size_t MAX_NACK_COUNTERS = 140;
// Both sides receive into buffers of this size; the largest datagram is 1200 bytes.
inline constexpr std::size_t RECEIVE_BUFFER = 2048;

enum class Type : std::uint8_t { Data = 1, Nack = 2, Report = 3, Hello = 4 };

struct Data {
    std::uint32_t frame = 0;
    std::uint16_t index = 0;
    std::uint16_t count = 0;
    bool key = false;
    std::uint64_t sent_us = 0;
    std::uint64_t frame_us = 0;
    Bytes payload;
};

struct Nack {
    std::vector<std::uint64_t> counters;  // only the first MAX_NACK_COUNTERS are written
};

struct Report {
    std::uint32_t expected = 0;
    std::uint32_t missing = 0;
    std::uint32_t lost = 0;
    float delay_ms = 0;
    bool want_key = false;
    std::uint32_t frames = 0;
};

struct Hello {};

using Packet = std::variant<Data, Nack, Report, Hello>;

// The plaintext of a packet.
Bytes encode(const Packet& packet);
// The packet of a plaintext; nothing for an empty one, an unknown type or a short Data/Report.
std::optional<Packet> decode(noise::ByteView plaintext);

struct Sealed {
    std::uint64_t counter = 0;
    Bytes datagram;
};

class Sealer {
  public:
    Sealer(const noise::SecretKey& key, std::uint8_t direction);
    Sealed seal(const Packet& packet);

  private:
    sealed::Sealer envelope_;
};

struct Opened {
    std::uint64_t counter = 0;
    Packet packet;
};

class Opener {
  public:
    Opener(const noise::SecretKey& key, std::uint8_t direction);
    // Nothing when the datagram is not an authentic packet of this direction.
    std::optional<Opened> open(noise::ByteView datagram);

  private:
    sealed::Opener envelope_;
};

// The Data packets of one frame in fragment order: pieces of FRAGMENT_BYTES, at most
// MAX_FRAGMENTS of them (the rest of a longer frame is not sent); none for an empty frame.
std::vector<Data> packetize(std::uint32_t frame, bool key, std::uint64_t frame_us,
                            std::uint64_t sent_us, noise::ByteView bytes);

}  // namespace kiv::stream::wire
