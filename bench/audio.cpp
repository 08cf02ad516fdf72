// Costs of forwarded sound: Opus per 10 ms block against its real-time budget, sealing and
// opening the largest sound datagram against the bare cipher, the playout buffer's push and fill
// per second of sound with a full history and one target update, and the simulated network's
// settled delays and losses for a few links. Figures only.
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "audio/codec.hpp"
#include "audio/playout.hpp"
#include "audio/simulate.hpp"
#include "audio/wire.hpp"

namespace {

namespace audio = kiv::audio;
namespace codec = kiv::audio::codec;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t BLOCKS = 6'000;  // one minute of sound
constexpr double BLOCK_US = 10'000;

double us_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

template <class T>
T checked(kiv::Result<T> result) {
    if (!result) {
        fmt::print(stderr, "bench_audio: {}\n", result.error().message);
        std::exit(1);
    }
    return std::move(*result);
}

kiv::noise::SecretKey key() {
    return kiv::noise::SecretKey(Bytes(kiv::noise::KEY_LEN, 0x42));
}

std::vector<Bytes> encode_minute() {
    auto encoder = checked(codec::Encoder::create());
    std::vector<Bytes> packets;
    Bytes packet(codec::MAX_PACKET);
    std::vector<std::vector<float>> blocks;
    for (std::size_t b = 0; b < BLOCKS; ++b) {
        blocks.push_back(audio::simulate::tone_block(440 + static_cast<double>(b % 7) * 110, b));
    }
    const auto start = Clock::now();
    for (const auto& block : blocks) {
        const std::size_t length = checked(encoder.encode(block, packet));
        packets.emplace_back(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(length));
    }
    const double per_block = us_since(start) / BLOCKS;
    fmt::print("opus encode: {:.1f} µs per 10 ms block ({:.2f} % of real time)\n", per_block,
               per_block / BLOCK_US * 100);
    return packets;
}

void decode_minute(const std::vector<Bytes>& packets) {
    auto decoder = checked(codec::new_decoder());
    std::vector<float> block(codec::BLOCK_SAMPLES);
    const auto start = Clock::now();
    for (const auto& packet : packets) {
        decoder->decode(packet, block);
    }
    const double per_block = us_since(start) / BLOCKS;
    fmt::print("opus decode: {:.1f} µs per 10 ms block ({:.2f} % of real time)\n", per_block,
               per_block / BLOCK_US * 100);
}

void seal_and_open() {
    constexpr int COUNT = 200'000;
    const audio::wire::Packet frame = audio::wire::Frame{7, 123'456, Bytes(codec::MAX_PACKET, 3)};
    audio::wire::Sealer sealer(key(), audio::wire::SOURCE_SOUND);
    auto start = Clock::now();
    Bytes datagram;
    for (int i = 0; i < COUNT; ++i) {
        datagram = audio::wire::seal(sealer, frame);
    }
    const double seal_us = us_since(start) / COUNT;

    audio::wire::Opener opener(key(), audio::wire::SOURCE_SOUND);
    start = Clock::now();
    std::size_t opened = 0;
    for (int i = 0; i < COUNT; ++i) {
        opened += audio::wire::open(opener, datagram).has_value();
    }
    const double open_us = us_since(start) / COUNT;

    const Bytes plaintext = audio::wire::encode(frame);
    Bytes out(plaintext.size() + kiv::noise::TAG_LEN);
    kiv::noise::Aead aead;
    const auto secret = key();
    start = Clock::now();
    for (int i = 0; i < COUNT; ++i) {
        (void)aead.seal(secret, kiv::sealed::nonce(0, static_cast<std::uint64_t>(i)), {}, plaintext,
                        {}, out);
    }
    const double bare_us = us_since(start) / COUNT;
    fmt::print(
        "{}-byte Frame datagram: seal {:.0f}/s, open {:.0f}/s ({} opened); bare ChaCha20-Poly1305 "
        "of its {} bytes {:.0f}/s (seal at {:.2f}×, open at {:.2f}× its time)\n",
        datagram.size(), 1e6 / seal_us, 1e6 / open_us, opened, plaintext.size(), 1e6 / bare_us,
        seal_us / bare_us, open_us / bare_us);
}

void playout_cost(const std::vector<Bytes>& packets) {
    constexpr std::size_t FRAMES = 256;
    constexpr std::uint32_t RATE = 48'000;
    audio::playout::Playout playout(checked(codec::new_decoder()));
    std::vector<float> buffer(FRAMES * 2);
    double next_fill_us = 0;
    double busy_us = 0;
    std::size_t measured = 0;
    for (std::size_t b = 0; b < packets.size(); ++b) {
        const auto now = static_cast<std::uint64_t>(static_cast<double>(b) * BLOCK_US) + 1'000;
        const auto start = Clock::now();
        playout.push(static_cast<std::uint32_t>(b), now, packets[b], now + 5'000);
        for (; next_fill_us < static_cast<double>(now); next_fill_us += FRAMES * 1e6 / RATE) {
            playout.fill(buffer, 2, RATE);
        }
        // The first ten seconds fill the history.
        if (b >= 1'000) {
            busy_us += us_since(start);
            ++measured;
        }
    }
    const double sound_us = static_cast<double>(measured) * BLOCK_US;
    fmt::print(
        "playout push + fill (48 kHz, {}-frame buffers, {} delays in history): {:.3f} % of "
        "one core\n",
        FRAMES, playout.history_size(), busy_us / sound_us * 100);

    constexpr int UPDATES = 20'000;
    const auto start = Clock::now();
    for (int i = 0; i < UPDATES; ++i) {
        playout.update_target(static_cast<std::uint64_t>(BLOCKS * BLOCK_US) + 1'000 +
                              static_cast<std::uint64_t>(i) * 100'000);
    }
    fmt::print("one target update over {} delays: {:.1f} µs\n", playout.history_size(),
               us_since(start) / UPDATES);
}

void network_table() {
    using audio::simulate::Link;
    struct Profile {
        const char* name;
        Link link;
    };
    const std::vector<Profile> profiles{
        {"clean", {.delay_ms = 5}},
        {"5 ms jitter", {.delay_ms = 5, .jitter_ms = 5, .seed = 2}},
        {"20 ms jitter, 2 % loss", {.delay_ms = 5, .jitter_ms = 20, .loss = 0.02, .seed = 3}},
        {"50 ms spikes every 3 s",
         {.delay_ms = 5, .jitter_ms = 2, .spike_ms = 50, .spike_every_s = 3, .seed = 4}},
    };
    fmt::print("\nsimulated network, 48 kHz, 256-frame buffers, 60 s, settled after 20 s:\n");
    fmt::print("{:<24} {:>9} {:>9} {:>10} {:>10} {:>14} {:>10}\n", "link", "target ms", "depth ms",
               "delay p50", "delay p95", "concealed/1k", "cuts/1k");
    for (const auto& p : profiles) {
        const auto r = audio::simulate::run({.link = p.link,
                                             .device = {.rate = 48'000, .buffer_frames = 256},
                                             .seconds = 60,
                                             .settled_after_s = 20});
        const double blocks = static_cast<double>(r.settled.received) / 1000;
        fmt::print("{:<24} {:>9.1f} {:>9.1f} {:>10.1f} {:>10.1f} {:>14.1f} {:>10.1f}\n", p.name,
                   r.target_ms, r.depth_ms, r.delay_p50_ms, r.delay_p95_ms,
                   static_cast<double>(r.settled.concealed) / blocks,
                   static_cast<double>(r.settled.cuts) / blocks);
    }
}

}  // namespace

int main() {
    const auto packets = encode_minute();
    decode_minute(packets);
    seal_and_open();
    playout_cost(packets);
    network_table();
}
