// The peer channel over loopback beside what bounds it: throughput against plain TCP and against
// OpenSSL's ChaCha20-Poly1305 on one core, handshakes per second, the one-way latency of a small
// control message against a plain TCP message of the same size, and the receiver's peak resident
// memory while it takes the largest payloads.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "channel/channel.hpp"
#include "channel/frame.hpp"

namespace {

using kiv::channel::Bytes;
using kiv::channel::Channel;
using kiv::channel::Socket;
using Clock = std::chrono::steady_clock;

constexpr std::size_t TOTAL = std::size_t{1} << 30;
constexpr std::size_t PAYLOAD = std::size_t{1} << 20;
constexpr int HANDSHAKES = 1000;
constexpr int SMALL_MESSAGES = 100'000;
constexpr int LARGEST_PAYLOADS = 32;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each throughput figure is the best of a few runs, so that other load on the machine disturbs
// the comparison less.
constexpr int RUNS = 3;

double fastest(double (*run)()) {
    double best = run();
    for (int i = 1; i < RUNS; ++i) {
        best = std::min(best, run());
    }
    return best;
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

// A listener on 127.0.0.1 and the address it took.
std::pair<Socket, sockaddr_in> listener() {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (!socket.valid() || bind(socket.fd(), generic, length) != 0 ||
        listen(socket.fd(), 64) != 0 || getsockname(socket.fd(), generic, &length) != 0) {
        give_up("sem socket de escuta");
    }
    return {std::move(socket), address};
}

// A server as the daemon runs one: a listener and a thread that accepts and answers each
// connection; the client dials and runs its side. Each handshake is one fresh TCP connection.
double handshakes_per_second() {
    const std::string a = private_hex();
    const std::string b = private_hex();
    auto [server, address] = listener();
    std::thread answering([fd = server.fd(), &b] {
        for (int i = 0; i < HANDSHAKES; ++i) {
            Socket accepted(accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
            checked(Channel::handshake(std::move(accepted), b, false));
        }
    });
    const auto start = Clock::now();
    for (int i = 0; i < HANDSHAKES; ++i) {
        Socket dialled(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connect(dialled.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0) {
            give_up("connect falhou");
        }
        checked(Channel::handshake(std::move(dialled), a, true));
    }
    answering.join();
    return HANDSHAKES / seconds_since(start);
}

struct Latency {
    double p50_us = 0;
    double p99_us = 0;
};

// One message at a time: the sender stamps and sends it, the receiving thread notes when it
// arrived, and the next leaves only then, so no message waits behind another.
Latency one_way(const std::function<void()>& send, const std::function<void()>& receive) {
    std::vector<Clock::time_point> sent(SMALL_MESSAGES);
    std::vector<double> micros(SMALL_MESSAGES);
    std::atomic<int> arrived = 0;
    std::thread receiving([&] {
        for (int i = 0; i < SMALL_MESSAGES; ++i) {
            receive();
            micros[i] = std::chrono::duration<double, std::micro>(Clock::now() - sent[i]).count();
            arrived.store(i + 1, std::memory_order_release);
        }
    });
    for (int i = 0; i < SMALL_MESSAGES; ++i) {
        sent[i] = Clock::now();
        send();
        while (arrived.load(std::memory_order_acquire) <= i) {
            std::this_thread::yield();
        }
    }
    receiving.join();
    const auto at = [&](std::size_t percent) {
        auto nth = micros.begin() + static_cast<std::ptrdiff_t>(micros.size() * percent / 100);
        std::nth_element(micros.begin(), nth, micros.end());
        return *nth;
    };
    return Latency{at(50), at(99)};
}

// An Input message whose JSON text is 64 bytes.
const kiv::channel::Msg SMALL_MESSAGE = kiv::channel::Input{
    kiv::input::InputEvent{kiv::input::InputEvent::Scroll{-1200000000, 2400000}}};

std::size_t small_message_size() {
    return checked(kiv::channel::serialize_msg(SMALL_MESSAGE)).size();
}

Latency channel_latency() {
    auto [sender, receiver] = channel_pair(private_hex(), private_hex());
    return one_way([&, sender = sender] { checked(sender->send(SMALL_MESSAGE)); },
                   [&, receiver = receiver] { checked(receiver->recv_msg()); });
}

Latency tcp_latency() {
    auto [writer, reader] = checked(kiv::channel::loopback_pair());
    const int on = 1;
    setsockopt(writer.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const Bytes message(small_message_size(), 0x42);
    Bytes buffer(message.size());
    return one_way([&] { checked(kiv::channel::send_all(writer.fd(), message)); },
                   [&] { checked(kiv::channel::recv_exact(reader.fd(), buffer)); });
}

// Kibibytes of one line of /proc/self/status ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// The receiver runs in a child process of its own, so that its resident memory is its alone.
// Returns its resident memory before the first payload and its peak, in MiB. Called before any
// other thread exists.
std::pair<double, double> receiver_peak_mib() {
    auto [dialled, accepted] = checked(kiv::channel::loopback_pair());
    int report[2];
    if (pipe(report) != 0) {
        give_up("pipe falhou");
    }
    const pid_t child = fork();
    if (child == 0) {
        dialled = Socket();
        auto receiver = checked(Channel::handshake(std::move(accepted), private_hex(), false));
        const long idle = status_kib("VmRSS");
        for (int i = 0; i < LARGEST_PAYLOADS; ++i) {
            checked(receiver->recv());
        }
        const long kib[2] = {idle, status_kib("VmHWM")};
        _exit(write(report[1], kib, sizeof kib) == sizeof kib ? 0 : 1);
    }
    accepted = Socket();
    auto sender = checked(Channel::handshake(std::move(dialled), private_hex(), true));
    const Bytes payload(kiv::channel::MAX_PAYLOAD, 0x42);
    for (int i = 0; i < LARGEST_PAYLOADS; ++i) {
        checked(sender->send_raw(kiv::channel::KIND_BYTES, payload));
    }
    long kib[2] = {};
    const bool read_all = read(report[0], kib, sizeof kib) == sizeof kib;
    waitpid(child, nullptr, 0);
    if (!read_all) {
        give_up("o receptor não respondeu");
    }
    return {static_cast<double>(kib[0]) / 1024, static_cast<double>(kib[1]) / 1024};
}

void print_memory() {
    const auto [idle_mib, peak_mib] = receiver_peak_mib();
    fmt::print("receiver of {} payloads of 8 MiB\n", LARGEST_PAYLOADS);
    fmt::print("  resident memory, idle       : {:6.1f} MiB\n", idle_mib);
    fmt::print("  resident memory, peak       : {:6.1f} MiB\n", peak_mib);
}

void print_throughput() {
    const double aead = gib_per_second(fastest(aead_seconds));
    const double tcp = gib_per_second(fastest(tcp_seconds));
    const double channel = gib_per_second(fastest(channel_seconds));
    fmt::print("1 GiB of raw payloads, {} KiB each, over loopback (best of {})\n", PAYLOAD / 1024,
               RUNS);
    fmt::print("  ChaCha20-Poly1305, one core : {:6.2f} GiB/s\n", aead);
    fmt::print("  plain TCP                   : {:6.2f} GiB/s\n", tcp);
    fmt::print("  peer channel                : {:6.2f} GiB/s\n", channel);
    fmt::print("  channel / TCP               : {:6.2f}\n", channel / tcp);
    fmt::print("  channel / ChaCha20-Poly1305 : {:6.2f}\n", channel / aead);
}

void print_handshakes() {
    fmt::print("handshakes over loopback      : {:6.0f} per second\n", handshakes_per_second());
}

void print_latency() {
    const Latency by_channel = channel_latency();
    const Latency by_tcp = tcp_latency();
    fmt::print("one way, {}-byte Input message, {} messages\n", small_message_size(),
               SMALL_MESSAGES);
    fmt::print("  peer channel                : p50 {:6.1f} us  p99 {:6.1f} us\n",
               by_channel.p50_us, by_channel.p99_us);
    fmt::print("  plain TCP, same size        : p50 {:6.1f} us  p99 {:6.1f} us\n", by_tcp.p50_us,
               by_tcp.p99_us);
    fmt::print("  channel / TCP at p99        : {:6.2f}\n", by_channel.p99_us / by_tcp.p99_us);
}

}  // namespace

// With no argument every figure is printed; one of "memory", "throughput", "handshakes" or
// "latency" runs that part alone (for profiling it).
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    // First, while no other thread exists: the receiver is a forked child.
    if (only.empty() || only == "memory") {
        print_memory();
    }
    if (only.empty() || only == "throughput") {
        print_throughput();
    }
    if (only.empty() || only == "handshakes") {
        print_handshakes();
    }
    if (only.empty() || only == "latency") {
        print_latency();
    }
    return 0;
}
