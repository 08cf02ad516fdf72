// The listener's playout buffer of one source: it orders the received Opus packets by sequence
// number, decodes them, conceals lost ones, measures the network jitter from the packets'
// delays, keeps a target delay that follows the jitter, steers the buffered sound towards it
// (dropping or adding whole 10 ms blocks when far off, playing up to 0.5 % fast or slow when
// near) and resamples from 48 kHz to the output's rate. It holds no clock: arrival times come in
// through push. One mutex guards it (Shared): the session thread pushes, the output's real-time
// callback fills, each for one call.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/codec.hpp"
#include "guarded.hpp"

namespace kiv::audio::playout {

// Restart when no Frame came for this long, or when one jumps this many blocks ahead.
inline constexpr std::uint64_t STALL_US = 1'000'000;
inline constexpr std::uint64_t MAX_JUMP_BLOCKS = 200;
// So many late Frames in a row mean the output has run ahead of the stream (it concealed its way
// past the arrivals, as after a stall on a loaded machine) and would drop every Frame from then
// on: the buffer restarts from the next.
inline constexpr std::uint32_t MAX_LATE_RUN = 10;
// Relative delays are measured against the fastest packet of the last one or two windows.
inline constexpr std::uint64_t WINDOW_US = 5'000'000;
// The jitter is taken over this much delay history, which a replaying or misbehaving peer
// cannot grow beyond HISTORY_MAX entries (ten seconds of Frames are 1,000).
inline constexpr std::uint64_t HISTORY_US = 10'000'000;
inline constexpr std::size_t HISTORY_MAX = 4'000;
// The target: recomputed at most this often from this percentile of the relative delays,
// plus the output period and a margin, within bounds; it rises at once and falls slowly.
inline constexpr std::uint64_t TARGET_EVERY_US = 100'000;
inline constexpr float JITTER_PERCENTILE = 0.995f;
inline constexpr float TARGET_MARGIN_MS = 2.0f;
inline constexpr float MIN_TARGET_MS = 15.0f;
inline constexpr float MAX_TARGET_MS = 300.0f;
inline constexpr float INITIAL_TARGET_MS = 40.0f;
inline constexpr float FALL_SHARE_PER_S = 0.1f;
inline constexpr float FALL_MS_PER_S = 0.5f;
// After a loss cuts into sound the target gets a floor this far above it, up to a limit,
// which decays slowly.
inline constexpr float CUT_FLOOR_MARGIN_MS = 10.0f;
inline constexpr float CUT_FLOOR_MAX_MS = 80.0f;
inline constexpr float FLOOR_DECAY_MS_PER_S = 0.3f;
// Steering of the depth: whole blocks are dropped or added when it is this far from the target
// (the smaller margins only in quiet passages), the playback rate changes within a bound near it.
inline constexpr float DISCARD_OVER_MS = 50.0f;
inline constexpr float QUIET_DISCARD_OVER_MS = 25.0f;
inline constexpr float INSERT_UNDER_MS = 40.0f;
inline constexpr float QUIET_INSERT_UNDER_MS = 20.0f;
inline constexpr float RATE_PER_MS = 0.0003f;
inline constexpr float MAX_RATE_CHANGE = 0.005f;
inline constexpr float DEPTH_SMOOTHING = 0.05f;
inline constexpr float PERIOD_SMOOTHING = 0.01f;
inline constexpr float INITIAL_PERIOD_MS = 10.0f;
// A decoded block whose root mean square is below this is quiet.
inline constexpr float QUIET_RMS = 0.003f;
// Concealment blocks produced while waiting for a missing packet with nothing later filed.
inline constexpr std::uint32_t MAX_WAIT_STREAK = 6;
inline constexpr float BLOCK_MS = 10.0f;

struct Counters {
    std::uint64_t received = 0;    // Frames pushed
    std::uint64_t late = 0;        // dropped: their block was already produced
    std::uint64_t duplicates = 0;  // replaced a packet already filed
    std::uint64_t concealed = 0;   // blocks concealed for a missing packet
    std::uint64_t cuts = 0;        // concealment runs that began after sound
    std::uint64_t discarded = 0;   // decoded blocks dropped to shorten the delay
    std::uint64_t inserted = 0;    // concealment blocks added to lengthen the delay
    std::uint64_t restarts = 0;    // resets
    bool operator==(const Counters&) const = default;
};

// What the statistics read.
struct Reading {
    Counters counters;
    float target_ms = 0;
    float jitter_ms = 0;
    float depth_ms = 0;
};

class Playout {
  public:
    explicit Playout(std::unique_ptr<codec::Decoder> decoder);

    // Files one Frame. The 32-bit sequence number is extended against the previous one, so a
    // wrap continues the stream.
    void push(std::uint32_t sequence, std::uint64_t capture_us, std::vector<std::uint8_t> packet,
              std::uint64_t arrival_us);

    // Appends the next block (or a block and an inserted concealment block) to the sample
    // queue; fill runs it as often as it needs sound.
    void next_block();

    // Fills whole frames of `out` (interleaved, `channels` per frame) at `rate` Hz; mono gets
    // the average of left and right, further channels silence. Returns the source's capture
    // time of the first frame written, or nothing while not playing.
    std::optional<std::uint64_t> fill(std::span<float> out, unsigned channels, std::uint32_t rate);

    // Recomputes jitter and target from the delay history (push does it at most every 100 ms).
    void update_target(std::uint64_t arrival_us);

    Reading reading() const { return {counters_, target_, jitter_, depth_}; }

    // The state, for the statistics and for tests.
    const Counters& counters() const { return counters_; }
    float target() const { return target_; }
    float smoothed_target() const { return smoothed_target_; }
    float floor() const { return floor_; }
    float jitter() const { return jitter_; }
    float depth() const { return depth_; }
    float output_period() const { return output_period_; }
    bool waiting() const { return waiting_; }
    std::optional<std::uint64_t> next() const { return next_; }
    std::size_t filed() const { return jitter_buffer_.size(); }
    std::size_t history_size() const { return history_.size(); }
    std::span<const float> samples() const { return samples_; }
    double read_position() const { return read_position_; }

  private:
    using Block = std::array<float, codec::BLOCK_SAMPLES>;
    struct Delay {
        std::uint64_t arrival_us;
        float relative_ms;
    };

    std::uint64_t extend(std::uint32_t sequence) const;
    void reset();
    float relative_delay(std::uint64_t arrival_us, std::uint64_t capture_us);
    void remember(std::uint64_t arrival_us, float relative_ms);
    void estimate_depth(std::uint64_t sequence, float relative_ms);
    // One step of next_block; false when it discarded a block and another must follow.
    bool produce();
    bool prebuffered(std::uint64_t next);
    bool play(std::uint64_t next, float excess);
    void conceal_missing(std::uint64_t next);
    void decode_into(Block& block, std::span<const std::uint8_t> packet);
    void conceal_into(Block& block);
    void append(const Block& block);
    void append_silence();
    double unplayed() const;  // B: frames queued after the read position
    std::size_t queued_frames() const { return samples_.size() / codec::CHANNELS; }
    void follow_period(std::size_t frames, std::uint32_t rate);
    std::optional<std::uint64_t> capture_at_read_position() const;
    double resampling_step(std::uint32_t rate) const;
    void write_frame(std::span<float> out, unsigned channels);
    void trim();
    bool playing() const { return next_.has_value() && !waiting_; }

    std::unique_ptr<codec::Decoder> decoder_;
    std::optional<std::uint64_t> next_;
    std::optional<std::uint64_t> last_sequence_;
    std::uint64_t last_capture_ = 0;
    std::vector<float> samples_;
    double read_position_ = 0;
    double queue_end_ = 0;  // E: the source's frame position of the end of the sample queue
    std::deque<Delay> history_;
    std::vector<float> sorted_;  // scratch of update_target
    std::map<std::uint64_t, std::vector<std::uint8_t>> jitter_buffer_;
    std::uint64_t highest_ = 0;
    std::int64_t window_min_;
    std::int64_t previous_window_min_;
    std::uint64_t window_start_ = 0;
    std::uint64_t last_target_update_ = 0;
    std::uint64_t last_arrival_ = 0;
    Counters counters_;
    std::uint32_t wait_streak_ = 0;
    std::uint32_t late_run_ = 0;
    float jitter_ = 0;
    float target_ = INITIAL_TARGET_MS;
    float smoothed_target_ = INITIAL_TARGET_MS;
    float floor_ = 0;
    float depth_ = 0;
    float output_period_ = INITIAL_PERIOD_MS;
    bool waiting_ = true;
    bool last_concealed_ = false;
    bool last_quiet_ = true;
    bool depth_started_ = false;
    Block block_{};
    Block extra_{};
};

using Shared = Guarded<Playout>;

}  // namespace kiv::audio::playout
