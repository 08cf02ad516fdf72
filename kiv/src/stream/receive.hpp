// The viewer's side of a stream: the receiver core (datagrams and the present time in; frames,
// feedback datagrams and the statistics line out) and `receive_loop`, the thread that runs it
// over the desk's UDP socket with the real clocks.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chan.hpp"
#include "channel/socket.hpp"
#include "guarded.hpp"
#include "noise/crypto.hpp"
#include "stream/assembler.hpp"
#include "stream/trackers.hpp"
#include "stream/wire.hpp"

namespace kiv::stream::receive {

inline constexpr int HELLO_COUNT = 3;
inline constexpr auto REPORT_EVERY = std::chrono::milliseconds(100);
inline constexpr auto LINE_EVERY = std::chrono::seconds(1);
inline constexpr auto SILENCE_LIMIT = std::chrono::seconds(4);
inline constexpr std::uint64_t MAX_LATENCY_US = 5'000'000;
// Frames waiting for the viewer window.
inline constexpr std::size_t FRAME_QUEUE = 8;
// Frames the receive loop keeps beyond that queue while the window takes none (it may take
// seconds to open): a second at 30 frames a second. Beyond, they are dropped and the stream
// waits for the next keyframe: a window that opens later starts from a fresh picture rather
// than decoding its way through seconds of old ones, which it would show late.
inline constexpr std::size_t WINDOW_BACKLOG = 30;

// A frame ready for the viewer window and the latency it will count with.
struct Delivery {
    wire::Frame frame;
    std::uint64_t latency_us = 0;
};

// (wall clock + offset, 0 when not positive) − frame time, within 0 … MAX_LATENCY_US.
std::uint64_t latency_us(std::uint64_t wall_now_us, std::int64_t clock_offset_us,
                         std::uint64_t frame_us);

class Receiver {
  public:
    Receiver(const noise::SecretKey& key, std::string name, std::int64_t clock_offset_us,
             std::shared_ptr<std::atomic<bool>> keyframe_flag, Instant start);

    // The three Hello datagrams the stream starts with.
    std::vector<Bytes> hellos();
    // One datagram from the host's address; anything but an authentic Data changes nothing.
    void on_datagram(noise::ByteView datagram, Instant now);
    // More than SILENCE_LIMIT without Data.
    bool over(Instant now) const;
    // The frames to hand out now, in order; clears the shared keyframe flag for a keyframe.
    std::vector<Delivery> frames(Instant now, std::uint64_t wall_now_us);
    // Counts a frame the viewer window took.
    void delivered(const Delivery& delivery);
    // Frames the viewer window will never get: the stream waits for (and asks for) the next
    // keyframe.
    void skip_to_keyframe();
    // The Nack and Report datagrams due now.
    std::vector<Bytes> feedback(Instant now);
    // The statistics line when one is due.
    std::optional<std::string> line(Instant now);

    bool want_key() const { return assembler_.want_key(); }

  private:
    wire::Sealer sealer_;
    wire::Opener opener_;
    wire::Assembler assembler_;
    wire::LossTracker loss_;
    wire::DelayTracker delay_;
    std::vector<wire::Frame> held_;
    std::string name_;
    std::int64_t clock_offset_us_;
    std::shared_ptr<std::atomic<bool>> keyframe_flag_;
    Instant start_;
    Instant last_heard_;
    Instant last_report_;
    Instant last_line_;
    std::uint64_t bytes_ = 0;
    std::uint64_t latency_sum_ = 0;
    std::uint64_t line_frames_ = 0;
    std::uint32_t total_frames_ = 0;
    std::uint64_t line_expected_ = 0;
    std::uint64_t line_missing_ = 0;
};

// What the viewer side hands the receive thread.
struct ReceiveSetup {
    chan::Sender<Bytes> frames;  // bounded to FRAME_QUEUE
    std::string name;
    sockaddr_in host{};
    std::shared_ptr<Guarded<std::string>> statistics;
    std::shared_ptr<std::atomic<bool>> keyframe_flag;
    noise::SecretKey key;
    std::int64_t clock_offset_us = 0;
    channel::Socket socket;  // bound, with a 5 ms read timeout
};

// Runs until no Data came for SILENCE_LIMIT or the viewer window closed the frame channel. Never
// waits for the window, which may not take frames for seconds (while it opens, or on a loaded
// machine): the host takes a viewer that stops reporting for one that is gone.
void receive_loop(ReceiveSetup setup);

}  // namespace kiv::stream::receive
