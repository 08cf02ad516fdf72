// Throughput of the peer channel over loopback against plain TCP over loopback and against
// OpenSSL's ChaCha20-Poly1305 on one core, and handshakes per second.
#include <sys/socket.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "channel/channel.hpp"
#include "channel/frame.hpp"

namespace {

using kiv::channel::Bytes;
using kiv::channel::Channel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t TOTAL = std::size_t{1} << 30;
constexpr std::size_t PAYLOAD = std::size_t{1} << 20;
constexpr int HANDSHAKES = 300;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double gib_per_second(double seconds) {
    return static_cast<double>(TOTAL) / seconds / (1 << 30);
}

[[noreturn]] void give_up(const std::string& what) {
    fmt::print(stderr, "bench_channel: {}\n", what);
    std::exit(1);
}

template <class T>
T checked(kiv::Result<T> result) {
    if (!result) {
        give_up(result.error().text());
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

std::string private_hex() {
    const auto keys = checked(kiv::noise::generate_keypair());
    std::string out;
    for (std::uint8_t byte : keys.private_key.view()) {
        out += fmt::format("{:02x}", byte);
    }
    return out;
}

std::pair<std::shared_ptr<Channel>, std::shared_ptr<Channel>> channel_pair(const std::string& a,
                                                                           const std::string& b) {
    auto [dialled, accepted] = checked(kiv::channel::loopback_pair());
    auto accepting = std::async(std::launch::async, [&, socket = std::move(accepted)]() mutable {
        return Channel::handshake(std::move(socket), b, false);
    });
    auto dialler = checked(Channel::handshake(std::move(dialled), a, true));
    return {dialler, checked(accepting.get())};
}

// The sealing cost alone: the same fragments the channel makes, on this thread.
double aead_seconds() {
    kiv::noise::CipherState cipher;
    cipher.initialize_key(checked(kiv::noise::random_key()));
    const Bytes piece(kiv::channel::MAX_PIECE, 0x42);
    const std::uint8_t head[2] = {2, 1};
    Bytes out(piece.size() + 2 + kiv::noise::TAG_LEN);
    const auto start = Clock::now();
    for (std::size_t done = 0; done < TOTAL; done += piece.size()) {
        checked(cipher.encrypt_with_ad({}, head, piece, out));
    }
    return seconds_since(start);
}

double tcp_seconds() {
    auto [writer, reader] = checked(kiv::channel::loopback_pair());
    const auto start = Clock::now();
    std::thread sending([fd = writer.fd()] {
        const Bytes chunk(kiv::channel::MAX_PIECE + 20, 0x42);
        for (std::size_t done = 0; done < TOTAL; done += chunk.size()) {
            checked(kiv::channel::send_all(fd, chunk));
        }
        ::shutdown(fd, SHUT_WR);
    });
    Bytes buffer(kiv::channel::MAX_FRAME_BODY);
    while (::recv(reader.fd(), buffer.data(), buffer.size(), 0) > 0) {
    }
    sending.join();
    return seconds_since(start);
}

double channel_seconds() {
    auto [sender, receiver] = channel_pair(private_hex(), private_hex());
    const auto start = Clock::now();
    std::thread sending([sender = sender] {
        const Bytes payload(PAYLOAD, 0x42);
        for (std::size_t done = 0; done < TOTAL; done += payload.size()) {
            checked(sender->send_raw(kiv::channel::KIND_BYTES, payload));
        }
    });
    for (std::size_t done = 0; done < TOTAL;) {
        const auto incoming = checked(receiver->recv());
        done += std::get<Bytes>(incoming).size();
    }
    sending.join();
    return seconds_since(start);
}

double handshakes_per_second() {
    const std::string a = private_hex();
    const std::string b = private_hex();
    const auto start = Clock::now();
    for (int i = 0; i < HANDSHAKES; ++i) {
        channel_pair(a, b);
    }
    return HANDSHAKES / seconds_since(start);
}

}  // namespace

int main() {
    const double aead = gib_per_second(aead_seconds());
    const double tcp = gib_per_second(tcp_seconds());
    const double channel = gib_per_second(channel_seconds());
    fmt::print("1 GiB of raw payloads, {} KiB each, over loopback\n", PAYLOAD / 1024);
    fmt::print("  ChaCha20-Poly1305, one core : {:6.2f} GiB/s\n", aead);
    fmt::print("  plain TCP                   : {:6.2f} GiB/s\n", tcp);
    fmt::print("  peer channel                : {:6.2f} GiB/s\n", channel);
    fmt::print("  channel / TCP               : {:6.2f}\n", channel / tcp);
    fmt::print("  channel / ChaCha20-Poly1305 : {:6.2f}\n", channel / aead);
    fmt::print("handshakes over loopback      : {:6.0f} per second\n", handshakes_per_second());
    return 0;
}
