#include "endpoint.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "thread.hpp"

namespace kiv::net {
namespace {

// Lets a sibling hyperthread run while the paced sender waits for the next due time.
void pause_hint() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void wait_until(Clock::time_point due) {
    while (Clock::now() < due)
        pause_hint();
}

}  // namespace

Endpoint::Endpoint(channel::Socket socket, const Token& token, const Ipv4& peer)
    : start_(Clock::now()), socket_(std::move(socket)), token_(token), peer_(peer) {}

Result<std::shared_ptr<Endpoint>> Endpoint::open(const Token& token, const Ipv4& peer) {
    auto socket = bind_udp();
    if (!socket)
        return fail(socket.error());
    if (auto timed = set_receive_timeout(socket->fd(), LISTEN_TICK); !timed)
        return fail(timed.error());
    return std::shared_ptr<Endpoint>(new Endpoint(std::move(*socket), token, peer));
}

Result<std::uint16_t> Endpoint::port() const {
    return local_port(socket_.fd());
}

std::uint64_t Endpoint::micros_since_start(Clock::time_point when) const {
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(when - start_).count();
    return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

void Endpoint::send_datagram(const sockaddr_in& to, Kind kind, std::uint32_t train,
                             std::uint32_t sequence, std::size_t size) const {
    std::array<std::uint8_t, TRAIN_DATAGRAM> buffer;
    std::span<std::uint8_t> datagram(buffer.data(), std::clamp(size, HEADER_BYTES, buffer.size()));
    Header header{token_, static_cast<std::uint8_t>(kind), train, sequence,
                  micros_since_start(Clock::now())};
    write_datagram(header, datagram);
    sendto(socket_.fd(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::uint32_t Endpoint::send_train(const sockaddr_in& to, std::uint32_t id, std::uint32_t kbps,
                                   std::uint32_t ms) const {
    Pace plan = pace(kbps, ms);
    // Sleeping would overshoot the spacing at high rates, so the sender polls the clock.
    auto start = Clock::now();
    for (std::uint32_t i = 0; i < plan.count; ++i) {
        wait_until(start + plan.due(i));
        send_datagram(to, Kind::Train, id, i, TRAIN_DATAGRAM);
    }
    return plan.count;
}

std::thread Endpoint::start_listening(const std::shared_ptr<Endpoint>& self) {
    auto thread = spawn_joinable([self] { listen(self); });
    if (!thread)
        panic(thread.error().text());
    return std::move(*thread);
}

void Endpoint::listen(std::shared_ptr<Endpoint> self) {
    std::array<std::uint8_t, 2048> buffer;
    while (!self->stopping_.load()) {
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        auto got = recvfrom(self->socket_.fd(), buffer.data(), buffer.size(), 0,
                            reinterpret_cast<sockaddr*>(&from), &from_size);
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        auto arrival = Clock::now();
        auto datagram =
            accept_datagram(ip_of(from), self->peer_,
                            std::span(buffer.data(), static_cast<std::size_t>(got)), self->token_);
        if (datagram)
            self->handle(*datagram, from, arrival);
    }
}

void Endpoint::handle(const Header& datagram, const sockaddr_in& from, Clock::time_point arrival) {
    switch (static_cast<Kind>(datagram.kind)) {
        case Kind::Ping: {
            std::array<std::uint8_t, SMALL_DATAGRAM> reply;
            write_datagram({token_, static_cast<std::uint8_t>(Kind::Echo), datagram.train,
                            datagram.sequence, datagram.sent_us},
                           reply);
            sendto(socket_.fd(), reply.data(), reply.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&from), sizeof from);
            break;
        }
        case Kind::Echo: {
            auto now_us = micros_since_start(arrival);
            auto rtt_us = now_us > datagram.sent_us ? now_us - datagram.sent_us : 0;
            record.with([&](Record& r) { r.add_round_trip(static_cast<double>(rtt_us) / 1000.0); });
            break;
        }
        case Kind::Train:
            record.with([&](Record& r) { r.count(datagram, arrival); });
            break;
        default:
            break;
    }
}

}  // namespace kiv::net
