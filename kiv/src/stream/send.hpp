// The host's side of a stream. `transmit` paces the source and asks it for keyframes; the frame
// thread (`send_frames`) cuts, seals and sends every encoded frame and keeps the last 4096
// datagrams for resending; the feedback thread (`read_feedback`) resends what the viewer misses
// and sets the target bitrate from its reports. Each loop is a thin shell around a core that takes
// the present time (Pacer, FrameCutter, Feedback), so the cores also run in virtual time. The
// path to the viewer (`Link`) can simulate a rate and a loss (KIV_SIM_KBPS, KIV_SIM_LOSS).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chan.hpp"
#include "channel/socket.hpp"
#include "guarded.hpp"
#include "noise/crypto.hpp"
#include "sealed/replay.hpp"
#include "stream/rate.hpp"
#include "stream/source.hpp"
#include "stream/wire.hpp"

namespace kiv::stream::send {

using namespace std::chrono_literals;

inline constexpr std::size_t RING_DATAGRAMS = 4096;
// A frame's first datagrams leave at once: a delta frame rarely has more (about 75 KB), and
// pausing inside it only adds to its latency. A larger frame (a keyframe) goes on in bursts with
// a pause before each.
inline constexpr std::size_t FIRST_BURST_DATAGRAMS = 64;
inline constexpr std::size_t BURST_DATAGRAMS = 16;
inline constexpr auto BURST_PAUSE = 300us;
inline constexpr auto KEYFRAME_HOLD_OFF = 500ms;
inline constexpr auto REPORT_SILENCE_LIMIT = 5s;
inline constexpr auto STATUS_EVERY = 1s;
inline constexpr auto MEASURE_EVERY = 50ms;
inline constexpr auto MAX_BACKLOG = 150ms;
inline constexpr std::uint32_t LOSS_DRAW_MULTIPLIER = 0x9E3779B1;
// Feedback counters remembered against replays, below the highest seen.
inline constexpr std::size_t FEEDBACK_WINDOW = 1024;
// The longest hold between two resends of one datagram, whatever delay the viewer reports.
inline constexpr auto MAX_RESEND_HOLD = 1s;

// The last RING_DATAGRAMS datagrams sent, oldest first, by counter, with the time of their last
// resend.
class Ring {
  public:
    struct Entry {
        std::uint64_t counter = 0;
        Bytes datagram;
        std::optional<Instant> resent;
    };
    void append(std::uint64_t counter, Bytes datagram);
    // The stored entry of a counter; nothing outside the ring.
    Entry* find(std::uint64_t counter);
    const Entry* find(std::uint64_t counter) const;
    std::size_t size() const { return entries_.size(); }

  private:
    std::deque<Entry> entries_;
};

// Report sums since the last status line; delay is the largest seen.
struct Sums {
    std::uint32_t expected = 0;
    std::uint32_t missing = 0;
    std::uint32_t lost = 0;
    float delay = 0;
};

// What transmit and its two threads share. Lock order: ring before the link's busy-until; sums
// before last report.
struct Shared {
    Shared(std::shared_ptr<std::atomic<bool>> stop_flag, std::uint32_t start_kbps, Instant created);

    // Counts a datagram just sent and keeps it for resending.
    void record_sent(wire::Sealed sealed);

    std::shared_ptr<std::atomic<bool>> stop;
    Guarded<Ring> ring;
    std::atomic<std::uint64_t> line_bytes{0};
    std::atomic<std::uint64_t> rate_bytes{0};
    Guarded<Sums> sums;
    Guarded<Instant> last_report;
    std::atomic<std::uint32_t> rate;
    std::atomic<std::uint32_t> resends{0};
    std::atomic<bool> want_key{false};
};

// The simulated path, read once per stream from KIV_SIM_KBPS and KIV_SIM_LOSS.
struct SimSettings {
    std::optional<double> kbps;  // present when greater than 0
    double loss = 0;             // 0 when absent, unparsable or not positive

    static SimSettings parse(const char* kbps, const char* loss);
    static SimSettings from_env();
};

// The deterministic loss draw: datagram k is dropped when the top 24 bits of k × 0x9E3779B1
// (mod 2^32), as a fraction, fall below the loss.
class LossDraw {
  public:
    explicit LossDraw(double loss) : loss_(loss) {}
    bool drop();
    bool active() const { return loss_ > 0; }

  private:
    double loss_;
    std::atomic<std::uint32_t> drawn_{0};
};

// A serialisation queue at a fixed rate with at most MAX_BACKLOG of backlog.
class RateQueue {
  public:
    RateQueue(double kbps, Instant created) : busy_until_(created), kbps_(kbps) {}
    // When the datagram leaves the queue; nothing when it is dropped for the backlog.
    std::optional<Instant> admit(std::size_t bytes, Instant now);

  private:
    Guarded<Instant> busy_until_;
    double kbps_;
};

// The path to the viewer: the host's socket, optionally behind the simulated loss and rate.
class Link {
  public:
    // Starts the link thread when a rate is simulated.
    static std::shared_ptr<Link> create(std::shared_ptr<channel::Socket> socket, sockaddr_in viewer,
                                        SimSettings sim);
    // Sends, queues or drops one datagram; reports nothing.
    void send(noise::ByteView datagram);
    const sockaddr_in& address() const { return address_; }

  private:
    using Timed = std::pair<Instant, Bytes>;
    Link(std::shared_ptr<channel::Socket> socket, sockaddr_in viewer, SimSettings sim);

    std::optional<chan::Sender<Timed>> queue_;
    sockaddr_in address_;
    std::shared_ptr<channel::Socket> socket_;
    std::optional<RateQueue> rate_;
    LossDraw loss_;
};

// The frame thread's core: frame ids and the sealer of direction 0.
class FrameCutter {
  public:
    FrameCutter(const noise::SecretKey& key, Instant start);
    // The sealed datagrams of the frame, in fragment order.
    std::vector<wire::Sealed> cut(const EncodedFrame& frame, Instant now);

  private:
    wire::Sealer sealer_;
    Instant start_;
    std::uint32_t next_frame_ = 0;
};

// The feedback thread's core.
class Feedback {
  public:
    using Resend = std::function<void(noise::ByteView)>;
    // min > max is a fatal error of the calling thread.
    Feedback(const noise::SecretKey& key, rate::Bounds bounds, Instant start);
    // One datagram from the viewer's address.
    void on_datagram(noise::ByteView datagram, Instant now, Shared& shared, const Resend& resend);

    const rate::RateController& controller() const { return controller_; }

  private:
    void on_nack(const wire::Nack& nack, Instant now, Shared& shared, const Resend& resend);
    void on_report(const wire::Report& report, Instant now, Shared& shared);
    void measure(Instant now, const Shared& shared);

    wire::Opener opener_;
    // A replayed Nack or Report can neither trigger resends nor keep a dead stream alive.
    sealed::ReplayWindow<FEEDBACK_WINDOW> replay_;
    rate::RateController controller_;
    Instant start_;
    Instant last_measure_;
    std::uint64_t last_rate_bytes_ = 0;
    // A datagram is resent again only after the queueing delay the viewer last reported: an
    // earlier copy may still wait in the path's queue, and resending it on every repeated request
    // would keep a congested path congested.
    Clock::duration resend_hold_{0};
};

// The pacing core of transmit.
class Pacer {
  public:
    Pacer(std::chrono::microseconds interval, Instant start);
    Instant next_tick() const;
    bool silent(Instant now, Instant last_report) const;
    // Whether this tick demands a keyframe: the viewer asked and the last one is old enough.
    bool demand(bool requested, bool can_keyframe, Instant now);
    void ticked() { ++ticks_; }
    // The status line when one is due; takes the line counters of `shared`.
    std::optional<std::string> status(Instant now, Shared& shared);
    std::uint32_t keyframes() const { return keyframes_; }

  private:
    Instant start_;
    std::chrono::microseconds interval_;
    Instant last_keyframe_;
    Instant last_line_;
    std::uint64_t ticks_ = 0;
    std::uint32_t keyframes_ = 1;
};

// What the host side hands transmit.
struct TransmitSetup {
    std::unique_ptr<Source> source;
    chan::Receiver<EncodedFrame> frames;
    std::shared_ptr<channel::Socket> socket;  // read timeout 100 ms
    sockaddr_in viewer{};
    noise::SecretKey key;
    rate::Bounds bounds;
    std::shared_ptr<std::atomic<bool>> stop;
    std::string viewer_name;
};

// Streams until the stop flag, REPORT_SILENCE_LIMIT without a report, or a source error (which is
// returned); otherwise returns why it ended. Leaves the stop flag set.
Result<std::string> transmit(TransmitSetup setup);

// How many BURST_PAUSEs the frame thread makes before sending datagram `index` of a frame.
std::size_t pauses_before(std::size_t index);

void send_frames(chan::Receiver<EncodedFrame> frames, std::shared_ptr<Link> link,
                 const noise::SecretKey& key, std::shared_ptr<Shared> shared);

void read_feedback(std::shared_ptr<channel::Socket> socket, std::shared_ptr<Link> link,
                   const noise::SecretKey& key, std::shared_ptr<Shared> shared,
                   rate::Bounds bounds);

}  // namespace kiv::stream::send
