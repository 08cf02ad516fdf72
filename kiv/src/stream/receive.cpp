#include "stream/receive.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "net/udp.hpp"
#include "say.hpp"

namespace kiv::stream::receive {
namespace {

using std::chrono::duration;

double seconds_between(Instant from, Instant to) {
    return duration<double>(to - from).count();
}

std::int64_t micros_between(Instant from, Instant to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

std::uint64_t offset_clock(std::uint64_t wall_now_us, std::int64_t offset_us) {
    if (offset_us >= 0) {
        const auto add = static_cast<std::uint64_t>(offset_us);
        return wall_now_us > std::numeric_limits<std::uint64_t>::max() - add
                   ? std::numeric_limits<std::uint64_t>::max()
                   : wall_now_us + add;
    }
    // The magnitude of a negative offset, INT64_MIN included.
    const std::uint64_t subtract = std::uint64_t{0} - static_cast<std::uint64_t>(offset_us);
    return wall_now_us > subtract ? wall_now_us - subtract : 0;
}

}  // namespace

std::uint64_t latency_us(std::uint64_t wall_now_us, std::int64_t clock_offset_us,
                         std::uint64_t frame_us) {
    const std::uint64_t host_now = offset_clock(wall_now_us, clock_offset_us);
    if (host_now <= frame_us)
        return 0;
    return std::min(host_now - frame_us, MAX_LATENCY_US);
}

Receiver::Receiver(const noise::SecretKey& key, std::string name, std::int64_t clock_offset_us,
                   std::shared_ptr<std::atomic<bool>> keyframe_flag, Instant start)
    : sealer_(key, wire::VIEWER_DIRECTION),
      opener_(key, wire::HOST_DIRECTION),
      name_(std::move(name)),
      clock_offset_us_(clock_offset_us),
      keyframe_flag_(std::move(keyframe_flag)),
      start_(start),
      last_heard_(start),
      last_report_(start),
      last_line_(start) {}

std::vector<Bytes> Receiver::hellos() {
    std::vector<Bytes> datagrams;
    for (int i = 0; i < HELLO_COUNT; ++i)
        datagrams.push_back(sealer_.seal(wire::Hello{}).datagram);
    return datagrams;
}

void Receiver::on_datagram(noise::ByteView datagram, Instant now) {
    auto opened = opener_.open(datagram);
    if (!opened)
        return;
    auto* data = std::get_if<wire::Data>(&opened->packet);
    if (!data)
        return;
    bytes_ += datagram.size();
    last_heard_ = now;
    const wire::Arrival arrival = loss_.on_packet(opened->counter, now);
    if (arrival == wire::Arrival::Duplicate)
        return;
    if (arrival == wire::Arrival::New) {
        const auto sent = static_cast<std::int64_t>(
            std::min<std::uint64_t>(data->sent_us, std::numeric_limits<std::int64_t>::max()));
        delay_.sample(micros_between(start_, now) - sent);
    }
    auto frames = assembler_.push(std::move(*data), now);
    std::move(frames.begin(), frames.end(), std::back_inserter(held_));
}

bool Receiver::over(Instant now) const {
    return now - last_heard_ > SILENCE_LIMIT;
}

std::vector<Delivery> Receiver::frames(Instant now, std::uint64_t wall_now_us) {
    auto expired = assembler_.expire(now);
    std::move(expired.begin(), expired.end(), std::back_inserter(held_));
    std::vector<Delivery> deliveries;
    deliveries.reserve(held_.size());
    for (auto& frame : held_) {
        if (frame.key)
            keyframe_flag_->store(false);
        const auto latency = latency_us(wall_now_us, clock_offset_us_, frame.frame_us);
        deliveries.push_back(Delivery{std::move(frame), latency});
    }
    held_.clear();
    return deliveries;
}

void Receiver::delivered(const Delivery& delivery) {
    latency_sum_ += delivery.latency_us;
    ++line_frames_;
    ++total_frames_;
}

void Receiver::skip_to_keyframe() {
    held_.clear();
    assembler_.await_keyframe();
}

std::vector<Bytes> Receiver::feedback(Instant now) {
    std::vector<Bytes> datagrams;
    auto missing = loss_.nacks(now);
    if (!missing.empty())
        datagrams.push_back(sealer_.seal(wire::Nack{std::move(missing)}).datagram);
    if (now - last_report_ >= REPORT_EVERY) {
        const wire::IntervalCounts counts = loss_.take_counts();
        const wire::Report report{counts.expected,
                                  counts.missing,
                                  counts.lost,
                                  delay_.finish_interval(),
                                  assembler_.want_key() || keyframe_flag_->load(),
                                  total_frames_};
        datagrams.push_back(sealer_.seal(report).datagram);
        line_expected_ += counts.expected;
        line_missing_ += counts.missing;
        last_report_ = now;
    }
    return datagrams;
}

std::optional<std::string> Receiver::line(Instant now) {
    if (now - last_line_ < LINE_EVERY)
        return std::nullopt;
    const double seconds = seconds_between(last_line_, now);
    const double loss = line_expected_ == 0 ? 0.0
                                            : 100.0 * static_cast<double>(line_missing_) /
                                                  static_cast<double>(line_expected_);
    const double latency_ms = line_frames_ == 0 ? 0.0
                                                : static_cast<double>(latency_sum_) /
                                                      static_cast<double>(line_frames_) / 1000.0;
    std::string text =
        fmt::format("{} | {:.1f} Mbps | {:.0f} quadros/s | perda {:.1f}% | atraso {:.0f} ms", name_,
                    static_cast<double>(bytes_) * 8 / seconds / 1'000'000,
                    static_cast<double>(line_frames_) / seconds, loss, latency_ms);
    bytes_ = 0;
    latency_sum_ = 0;
    line_frames_ = 0;
    line_expected_ = 0;
    line_missing_ = 0;
    last_line_ = now;
    return text;
}

namespace {

// Offers the waiting frames to the viewer window, oldest first, as far as it has room; false
// when it is gone.
bool hand_over(Receiver& receiver, const chan::Sender<Bytes>& frames,
               std::deque<Delivery>& waiting) {
    for (; !waiting.empty(); waiting.pop_front()) {
        if (const auto offered = frames.offer(std::move(waiting.front().frame.data)); !offered)
            return offered.error() == chan::SendError::Full;
        receiver.delivered(waiting.front());
    }
    return true;
}

// Adds the new frames to those the window has not taken; too many are dropped for a keyframe.
void keep_for_window(Receiver& receiver, std::deque<Delivery>& waiting,
                     std::vector<Delivery> deliveries) {
    std::move(deliveries.begin(), deliveries.end(), std::back_inserter(waiting));
    if (waiting.size() <= WINDOW_BACKLOG)
        return;
    waiting.clear();
    receiver.skip_to_keyframe();
}

}  // namespace

void receive_loop(ReceiveSetup setup) {
    const int fd = setup.socket.fd();
    Receiver receiver(setup.key, setup.name, setup.clock_offset_us, setup.keyframe_flag,
                      Clock::now());
    for (const auto& hello : receiver.hellos())
        net::send_to(fd, setup.host, hello);
    Bytes buffer(wire::RECEIVE_BUFFER);
    std::deque<Delivery> waiting;
    for (;;) {
        const auto received = net::receive_from(fd, buffer);
        if (received && net::same_address(received->from, setup.host))
            receiver.on_datagram(noise::ByteView(buffer).first(received->size), Clock::now());
        const Instant now = Clock::now();
        if (receiver.over(now))
            break;
        keep_for_window(receiver, waiting, receiver.frames(now, wall_us()));
        if (!hand_over(receiver, setup.frames, waiting))
            break;
        for (const auto& datagram : receiver.feedback(now))
            net::send_to(fd, setup.host, datagram);
        if (auto text = receiver.line(now)) {
            say(*text);
            setup.statistics->set(std::move(*text));
        }
    }
}

}  // namespace kiv::stream::receive
