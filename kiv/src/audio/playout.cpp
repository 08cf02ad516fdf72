#include "audio/playout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kiv::audio::playout {
namespace {

using codec::BLOCK_FRAMES;
using codec::BLOCK_SAMPLES;
using codec::CHANNELS;

constexpr double FRAMES_PER_MS = codec::RATE / 1000.0;
constexpr std::int64_t NO_MINIMUM = std::numeric_limits<std::int64_t>::max();

// later − earlier, or 0 when the clock went back.
std::uint64_t since(std::uint64_t later, std::uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

double frames_of_block(std::uint64_t sequence) {
    return static_cast<double>(sequence) * static_cast<double>(BLOCK_FRAMES);
}

bool quiet(std::span<const float> block) {
    double squares = 0;
    for (float sample : block) {
        squares += static_cast<double>(sample) * sample;
    }
    return std::sqrt(squares / static_cast<double>(block.size())) < QUIET_RMS;
}

// The 4-point Catmull-Rom cubic through p0..p3, between p1 and p2.
float catmull_rom(float p0, float p1, float p2, float p3, float t) {
    const float a = -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3;
    const float b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    const float c = 0.5f * (p2 - p0);
    return ((a * t + b) * t + c) * t + p1;
}

}  // namespace

Playout::Playout(std::unique_ptr<codec::Decoder> decoder)
    : decoder_(std::move(decoder)), window_min_(NO_MINIMUM), previous_window_min_(NO_MINIMUM) {}

// Serial-number arithmetic: the nearer of the two 64-bit values with these low 32 bits.
std::uint64_t Playout::extend(std::uint32_t sequence) const {
    if (!last_sequence_) {
        return sequence;
    }
    const auto step =
        static_cast<std::int32_t>(sequence - static_cast<std::uint32_t>(*last_sequence_));
    if (step < 0 &&
        static_cast<std::uint64_t>(-static_cast<std::int64_t>(step)) > *last_sequence_) {
        return sequence;  // before the stream's first block: taken as it stands, a jump
    }
    return *last_sequence_ + static_cast<std::uint64_t>(static_cast<std::int64_t>(step));
}

void Playout::reset() {
    jitter_buffer_.clear();
    next_.reset();
    waiting_ = true;
    depth_started_ = false;
    wait_streak_ = 0;
    ++counters_.restarts;
}

void Playout::push(std::uint32_t sequence, std::uint64_t capture_us,
                   std::vector<std::uint8_t> packet, std::uint64_t arrival_us) {
    const std::uint64_t s = extend(sequence);
    const bool stalled = last_arrival_ != 0 && since(arrival_us, last_arrival_) > STALL_US;
    const bool jumped = next_ && s > *next_ + MAX_JUMP_BLOCKS;
    if (stalled || jumped) {
        reset();
    }
    last_arrival_ = arrival_us;
    ++counters_.received;
    last_sequence_ = s;
    last_capture_ = capture_us;

    const float relative_ms = relative_delay(arrival_us, capture_us);
    remember(arrival_us, relative_ms);
    if (since(arrival_us, last_target_update_) >= TARGET_EVERY_US) {
        update_target(arrival_us);
    }

    if (next_ && s < *next_) {
        if (++late_run_ < MAX_LATE_RUN) {
            ++counters_.late;
            return;
        }
        reset();
    }
    late_run_ = 0;
    if (!next_) {
        next_ = s;
        waiting_ = true;
        // Nothing is filed: the new stream's prebuffer is counted from this block alone.
        highest_ = s;
        queue_end_ = unplayed() + frames_of_block(s);
    }
    auto [filed, inserted] = jitter_buffer_.try_emplace(s);
    filed->second = std::move(packet);
    if (!inserted) {
        ++counters_.duplicates;
        return;
    }
    highest_ = std::max(highest_, s);
    if (!waiting_) {
        estimate_depth(s, relative_ms);
    }
}

// How much later than the fastest packet of the last 5 to 10 s this one arrived, in ms.
float Playout::relative_delay(std::uint64_t arrival_us, std::uint64_t capture_us) {
    const auto raw = static_cast<std::int64_t>(arrival_us - capture_us);
    if (since(arrival_us, window_start_) > WINDOW_US) {
        previous_window_min_ = window_min_;
        window_min_ = raw;
        window_start_ = arrival_us;
    } else {
        window_min_ = std::min(window_min_, raw);
    }
    const std::int64_t base = std::min(window_min_, previous_window_min_);
    return static_cast<float>((static_cast<double>(raw) - static_cast<double>(base)) / 1000.0);
}

void Playout::remember(std::uint64_t arrival_us, float relative_ms) {
    history_.push_back({arrival_us, relative_ms});
    while (since(arrival_us, history_.front().arrival_us) > HISTORY_US ||
           history_.size() > HISTORY_MAX) {
        history_.pop_front();
    }
}

void Playout::update_target(std::uint64_t arrival_us) {
    const std::uint64_t elapsed = since(arrival_us, last_target_update_);
    last_target_update_ = arrival_us;
    const float dt = static_cast<float>(std::min<std::uint64_t>(elapsed, 1'000'000)) / 1e6f;

    sorted_.clear();
    for (const Delay& delay : history_) {
        sorted_.push_back(delay.relative_ms);
    }
    // Relative delays are never NaN, so the ordinary order is the total order here.
    const auto index =
        static_cast<std::size_t>(static_cast<float>(sorted_.size() - 1) * JITTER_PERCENTILE);
    std::nth_element(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(index),
                     sorted_.end());
    jitter_ = sorted_[index];

    const float want =
        std::clamp(jitter_ + output_period_ + TARGET_MARGIN_MS, MIN_TARGET_MS, MAX_TARGET_MS);
    if (want >= smoothed_target_) {
        smoothed_target_ = want;
    } else {
        const float fall = ((smoothed_target_ - want) * FALL_SHARE_PER_S + FALL_MS_PER_S) * dt;
        smoothed_target_ = std::max(want, smoothed_target_ - fall);
    }
    floor_ = std::max(0.0f, floor_ - FLOOR_DECAY_MS_PER_S * dt);
    target_ = std::max(smoothed_target_, floor_);
}

// The frames still to play before block `sequence` starts, in ms, plus its relative delay.
void Playout::estimate_depth(std::uint64_t sequence, float relative_ms) {
    const double ahead = unplayed() - queue_end_ + frames_of_block(sequence);
    const auto sample = static_cast<float>(relative_ms + ahead / FRAMES_PER_MS);
    if (depth_started_) {
        depth_ += (sample - depth_) * DEPTH_SMOOTHING;
    } else {
        depth_ = sample;
        depth_started_ = true;
    }
}

void Playout::next_block() {
    while (!produce()) {
    }
}

bool Playout::produce() {
    if (!next_) {
        append_silence();
        return true;
    }
    const std::uint64_t n = *next_;
    if (waiting_ && !prebuffered(n)) {
        append_silence();
        return true;
    }
    const float excess = depth_ - target_;
    if (jitter_buffer_.contains(n)) {
        return play(n, excess);
    }
    conceal_missing(n);
    return true;
}

// Ends the prebuffering once the blocks filed from `next` on cover the target.
bool Playout::prebuffered(std::uint64_t next) {
    const float have = static_cast<float>(since(highest_ + 1, next)) * BLOCK_MS;
    if (target_ > have) {
        return false;
    }
    waiting_ = false;
    depth_ = have;
    depth_started_ = true;
    return true;
}

bool Playout::play(std::uint64_t next, float excess) {
    auto filed = jitter_buffer_.find(next);
    decode_into(block_, filed->second);
    jitter_buffer_.erase(filed);
    next_ = next + 1;
    wait_streak_ = 0;
    last_concealed_ = false;
    const bool is_quiet = quiet(block_);

    const bool far_over = excess > DISCARD_OVER_MS;
    const bool over = excess > QUIET_DISCARD_OVER_MS;
    if (far_over || (over && is_quiet && last_quiet_)) {
        ++counters_.discarded;
        depth_ -= BLOCK_MS;
        queue_end_ = frames_of_block(next + 1);
        return false;
    }
    last_quiet_ = is_quiet;
    append(block_);
    queue_end_ = frames_of_block(next + 1);
    if (excess < -INSERT_UNDER_MS || (excess < -QUIET_INSERT_UNDER_MS && is_quiet)) {
        conceal_into(extra_);
        ++counters_.inserted;
        depth_ += BLOCK_MS;
        append(extra_);
    }
    return true;
}

void Playout::conceal_missing(std::uint64_t next) {
    conceal_into(block_);
    ++counters_.concealed;
    if (!last_concealed_ && !last_quiet_) {
        ++counters_.cuts;
        if (smoothed_target_ < CUT_FLOOR_MAX_MS) {
            floor_ = std::min(target_ + CUT_FLOOR_MARGIN_MS, CUT_FLOOR_MAX_MS);
            target_ = std::max(target_, floor_);
        }
    }
    last_concealed_ = true;
    if (jitter_buffer_.empty() && wait_streak_ < MAX_WAIT_STREAK) {
        // The packet may still come: play the concealment in its place and wait for it.
        ++wait_streak_;
        depth_ += BLOCK_MS;
        append(block_);
        return;
    }
    next_ = next + 1;
    append(block_);
    queue_end_ = frames_of_block(next + 1);
}

// A packet that does not decode into exactly one block, and a failed concealment, give silence.
void Playout::decode_into(Block& block, std::span<const std::uint8_t> packet) {
    if (decoder_->decode(packet, block) != static_cast<int>(BLOCK_FRAMES)) {
        block.fill(0.0f);
    }
}

void Playout::conceal_into(Block& block) {
    if (decoder_->conceal(block) != static_cast<int>(BLOCK_FRAMES)) {
        block.fill(0.0f);
    }
}

void Playout::append(const Block& block) {
    samples_.insert(samples_.end(), block.begin(), block.end());
}

void Playout::append_silence() {
    samples_.resize(samples_.size() + BLOCK_SAMPLES, 0.0f);
}

double Playout::unplayed() const {
    return static_cast<double>(queued_frames()) - read_position_;
}

std::optional<std::uint64_t> Playout::fill(std::span<float> out, unsigned channels,
                                           std::uint32_t rate) {
    const unsigned width = std::max(channels, 1u);
    const std::size_t frames = out.size() / width;
    if (rate == 0) {
        std::fill(out.begin(), out.end(), 0.0f);
        return std::nullopt;
    }
    follow_period(frames, rate);
    const auto capture = capture_at_read_position();
    const double step = resampling_step(rate);
    for (std::size_t f = 0; f < frames; ++f) {
        while (static_cast<std::size_t>(read_position_) + 2 >= queued_frames()) {
            next_block();
        }
        write_frame(out.subspan(f * width, width), channels);
        read_position_ += step;
    }
    trim();
    return capture;
}

// The output period follows longer buffers at once and shorter ones slowly.
void Playout::follow_period(std::size_t frames, std::uint32_t rate) {
    const float period = static_cast<float>(frames) * 1000.0f / static_cast<float>(rate);
    if (output_period_ < period) {
        output_period_ = period;
    } else {
        output_period_ += (period - output_period_) * PERIOD_SMOOTHING;
    }
}

std::optional<std::uint64_t> Playout::capture_at_read_position() const {
    if (!playing() || !last_sequence_) {
        return std::nullopt;
    }
    const double frames = queue_end_ - unplayed() - frames_of_block(*last_sequence_);
    const double capture = static_cast<double>(last_capture_) + frames * 1e6 / codec::RATE;
    if (!(capture > 0)) {
        return 0;
    }
    if (capture >= 0x1p64) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(capture);
}

// Input frames per output frame: up to 0.5 % faster when more is buffered than the target,
// slower when less.
double Playout::resampling_step(std::uint32_t rate) const {
    const float correction =
        playing() ? std::clamp((depth_ - target_) * RATE_PER_MS, -MAX_RATE_CHANGE, MAX_RATE_CHANGE)
                  : 0.0f;
    return (1.0 + correction) * codec::RATE / rate;
}

void Playout::write_frame(std::span<float> out, unsigned channels) {
    const auto i = static_cast<std::size_t>(read_position_);
    const auto t = static_cast<float>(read_position_ - static_cast<double>(i));
    const std::size_t before = i == 0 ? 0 : i - 1;
    float sides[CHANNELS];
    for (std::size_t side = 0; side < CHANNELS; ++side) {
        const auto at = [&](std::size_t frame) { return samples_[frame * CHANNELS + side]; };
        sides[side] = catmull_rom(at(before), at(i), at(i + 1), at(i + 2), t);
    }
    if (channels <= 1) {
        out[0] = (sides[0] + sides[1]) * 0.5f;
        return;
    }
    out[0] = sides[0];
    out[1] = sides[1];
    std::fill(out.begin() + 2, out.end(), 0.0f);
}

// Drops the played frames, keeping the one before the read position for the next cubic.
void Playout::trim() {
    const auto i = static_cast<std::size_t>(read_position_);
    if (i < 2) {
        return;
    }
    samples_.erase(samples_.begin(),
                   samples_.begin() + static_cast<std::ptrdiff_t>((i - 1) * CHANNELS));
    read_position_ -= static_cast<double>(i - 1);
}

}  // namespace kiv::audio::playout
