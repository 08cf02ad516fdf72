#include "audio/send.hpp"

#include <sys/socket.h>

#include <cmath>

#include "audio/activity.hpp"
#include "audio/clock.hpp"
#include "channel/channel.hpp"
#include "sealed/replay.hpp"

namespace kiv::audio {

std::vector<float> Resampler::push(std::span<const float> stereo) {
    if (std::abs(ratio_ - 1.0) < 1e-9)
        return {stereo.begin(), stereo.end()};
    input_.insert(input_.end(), stereo.begin(), stereo.end());
    const std::size_t frames = input_.size() / 2;
    std::vector<float> out;
    auto i = static_cast<std::size_t>(position_);
    while (i + 1 < frames) {
        const auto f = static_cast<float>(position_ - static_cast<double>(i));
        for (std::size_t c = 0; c < 2; ++c) {
            const float a = input_[i * 2 + c];
            const float b = input_[(i + 1) * 2 + c];
            out.push_back(a + (b - a) * f);
        }
        position_ += ratio_;
        i = static_cast<std::size_t>(position_);
    }
    const std::size_t drop = std::min(i, frames);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop * 2));
    position_ -= static_cast<double>(drop);
    return out;
}

Result<Framer> Framer::create(double capture_rate) {
    if (!std::isfinite(capture_rate) || capture_rate < 1.0)
        return fail(fmt::format("a captura informou uma taxa inválida ({})", capture_rate));
    return Framer(capture_rate);
}

std::vector<Framer::Block> Framer::push(const Chunk& chunk) {
    auto resampled = resampler_.push(chunk.samples);
    const std::uint64_t t = chunk.capture_us;
    if (seen_ && t > expected_us_ + GAP_US) {
        sequence_ += static_cast<std::uint32_t>((t - expected_us_) / 10'000);
        pending_.clear();
    }
    // A block takes its time from the stamp of the chunk its first frame came in. Counted on
    // from an older stamp, it would keep that stamp's error: the capture's first stamps can be
    // hundreds of ms early, and chunks may never again end where a block does.
    const std::size_t carried = pending_.size() / 2;  // frames of earlier chunks
    if (carried == 0)
        frame_us_ = t;
    const auto hertz = static_cast<std::uint64_t>(rate_);
    const std::uint64_t duration = (chunk.samples.size() / 2) * 1'000'000 / hertz;
    pending_.insert(pending_.end(), resampled.begin(), resampled.end());
    std::vector<Block> blocks;
    std::size_t used = 0;
    while (pending_.size() - used >= codec::BLOCK_SAMPLES) {
        auto start = pending_.begin() + static_cast<std::ptrdiff_t>(used);
        blocks.push_back({sequence_, frame_us_, {start, start + codec::BLOCK_SAMPLES}});
        used += codec::BLOCK_SAMPLES;
        ++sequence_;
        frame_us_ = t + (used / 2 - carried) * 1'000'000 / codec::RATE;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    expected_us_ = t + duration;
    seen_ = true;
    return blocks;
}

bool same_sender(const sockaddr_in& from, const sockaddr_in& expected) {
    return from.sin_family == AF_INET && from.sin_addr.s_addr == expected.sin_addr.s_addr &&
           from.sin_port == expected.sin_port;
}

namespace {

Result<void> send_to(const Flow& flow, const std::vector<std::uint8_t>& datagram) {
    auto sent =
        ::sendto(flow.socket, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&flow.destination), sizeof flow.destination);
    if (sent < 0)
        return fail(errno_text(errno));
    return {};
}

bool listener_silent(const Flow& flow) {
    const auto now = mono_us();
    if (now == 0)
        return false;
    const auto last = flow.last_ping_us->load();
    const auto silence = static_cast<std::uint64_t>(limits().silence.count()) * 1000;
    return now > last && now - last > silence;
}

}  // namespace

Result<void> send_loop(chan::Receiver<Chunk>& chunks, const Flow& flow, double capture_rate) {
    auto encoder = codec::Encoder::create();
    if (!encoder)
        return std::unexpected(encoder.error());
    auto framer = Framer::create(capture_rate);
    if (!framer)
        return std::unexpected(framer.error());
    wire::Sealer sealer(flow.key, wire::SOURCE_SOUND);
    std::vector<std::uint8_t> packet(codec::MAX_PACKET);
    if (*flow.stop)
        return {};
    for (;;) {
        if (listener_silent(flow))
            return fail("quem toca parou de responder");
        auto chunk = chunks.recv_timeout(std::chrono::milliseconds(500));
        if (!chunk) {
            if (chunk.error() == chan::RecvError::Disconnected)
                return fail("a captura do som parou");
            if (*flow.stop)
                return {};
            continue;
        }
        for (auto& block : framer->push(*chunk)) {
            auto length = encoder->encode(block.samples, packet);
            if (!length)
                return std::unexpected(length.error());
            wire::Frame frame{
                block.sequence, block.frame_us, {packet.begin(), packet.begin() + *length}};
            if (auto sent = send_to(flow, wire::seal(sealer, frame)); !sent)
                return fail("enviando som", sent.error());
        }
        if (*flow.stop)
            return {};
    }
}

void feedback(const Flow& flow) {
    wire::Opener opener(flow.key, wire::LISTENER);
    wire::Sealer sealer(flow.key, wire::SOURCE_REPLIES);
    sealed::ReplayWindow<> window;
    std::uint8_t buffer[256];
    while (!*flow.stop) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        auto got = ::recvfrom(flow.socket, buffer, sizeof buffer, 0,
                              reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0 || !same_sender(from, flow.destination))
            continue;
        auto opened = wire::open_counted(opener, {buffer, static_cast<std::size_t>(got)});
        if (!opened || !window.accept(opened->counter))
            continue;
        if (const auto* ping = std::get_if<wire::Ping>(&opened->packet)) {
            flow.last_ping_us->store(mono_us());
            (void)send_to(flow, wire::seal(sealer, wire::Pong{ping->sent_us, mono_us()}));
        }
    }
}

void watch_control(const ChannelRef& channel, const std::shared_ptr<std::atomic<bool>>& ended) {
    for (;;) {
        auto incoming = channel->recv();
        if (!incoming)
            break;
        const auto* message = std::get_if<channel::Msg>(&*incoming);
        if (!message)
            break;
        if (!std::holds_alternative<channel::Ping>(*message) &&
            !std::holds_alternative<channel::Unknown>(*message))
            break;
    }
    *ended = true;
}

}  // namespace kiv::audio
