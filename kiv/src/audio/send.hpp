// The source's streaming activities: the send loop that turns captured chunks into 10 ms Opus
// frames at 48 kHz and sends them as sealed datagrams, the feedback thread that answers the
// listener's pings, and the watcher that notices the end of the audio channel (both sides use
// it). The resampler and the framing rules are portable and tested alone.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/codec.hpp"
#include "audio/hooks.hpp"
#include "audio/platform.hpp"
#include "audio/wire.hpp"
#include "error.hpp"

namespace kiv::audio {

inline constexpr std::uint64_t GAP_US = 30'000;

// Linear interpolation from the capture rate to 48 kHz, its position carried across chunks.
class Resampler {
  public:
    explicit Resampler(double capture_rate) : ratio_(capture_rate / codec::RATE) {}
    std::vector<float> push(std::span<const float> stereo);

  private:
    double ratio_;
    double position_ = 0;
    std::vector<float> input_;
};

// Chunks in, 960-float blocks with their sequence numbers and frame times out: the gap rule,
// the sequence that wraps, the frame time that follows the capture times.
class Framer {
  public:
    struct Block {
        std::uint32_t sequence;
        std::uint64_t frame_us;
        std::vector<float> samples;
    };
    // Fails for a rate of 0 or one that is not finite.
    static Result<Framer> create(double capture_rate);
    std::vector<Block> push(const Chunk& chunk);
    void set_sequence(std::uint32_t sequence) { sequence_ = sequence; }

  private:
    explicit Framer(double rate) : rate_(rate), resampler_(rate) {}
    double rate_;
    Resampler resampler_;
    std::vector<float> pending_;
    std::uint32_t sequence_ = 0;
    std::uint64_t frame_us_ = 0;
    std::uint64_t expected_us_ = 0;
    bool seen_ = false;
};

struct Flow {
    int socket = -1;
    sockaddr_in destination{};
    noise::SecretKey key;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<std::uint64_t>> last_ping_us;
};

// Until the stop flag (success) or an error: "quem toca parou de responder", "a captura do som
// parou", "enviando som".
Result<void> send_loop(chan::Receiver<Chunk>& chunks, const Flow& flow, double capture_rate);

// Answers Pings from the destination with Pongs and records when the listener was last heard.
void feedback(const Flow& flow);

// Ends on any message but Ping and Unknown, raw bytes, the end of the stream or an error, then
// raises `ended`.
void watch_control(const ChannelRef& channel, const std::shared_ptr<std::atomic<bool>>& ended);

// True when the datagram came from `expected` (address and port).
bool same_sender(const sockaddr_in& from, const sockaddr_in& expected);

}  // namespace kiv::audio
