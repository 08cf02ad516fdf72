#include "probe_initiator.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <random>

#include <fmt/format.h>

namespace kiv::test {

net::IpAddr ip(const char* text) {
    in6_addr six{};
    if (inet_pton(AF_INET6, text, &six) == 1)
        return six;
    in_addr four{};
    EXPECT_EQ(inet_pton(AF_INET, text, &four), 1) << text;
    return four;
}
namespace {

constexpr auto ARRIVAL_TICK = std::chrono::milliseconds(50);

template <class T>
Result<T> expect(Result<channel::Msg> msg) {
    if (!msg)
        return std::unexpected(msg.error());
    if (auto* wanted = std::get_if<T>(&*msg))
        return *wanted;
    return fail("veio " + channel::variant(*msg));
}

}  // namespace

Initiator::Initiator(Send send, Recv recv, const net::Ipv4& responder)
    : send_(std::move(send)), recv_(std::move(recv)), responder_(responder) {
    std::random_device random;
    for (auto& byte : token_)
        byte = static_cast<std::uint8_t>(random());
    for (auto byte : token_)
        token_text_ += fmt::format("{:02x}", byte);
    socket_ = std::move(net::bind_udp().value());
    (void)net::set_receive_timeout(socket_.fd(), ARRIVAL_TICK);
    port_ = net::local_port(socket_.fd()).value();
    receiver_ = std::thread([this] { receive_loop(); });
}

Initiator::~Initiator() {
    stopping_ = true;
    receiver_.join();
}

void Initiator::receive_loop() {
    std::array<std::uint8_t, 2048> buffer;
    while (!stopping_) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        auto got = recvfrom(socket_.fd(), buffer.data(), buffer.size(), 0,
                            reinterpret_cast<sockaddr*>(&from), &size);
        if (got < 0)
            continue;
        auto at = net::Clock::now();
        auto header = net::accept_datagram(net::ip_of(from), responder_,
                                           std::span(buffer.data(), std::size_t(got)), token_);
        if (header)
            arrivals_.with([&](std::vector<Arrival>& all) { all.push_back({*header, at}); });
    }
}

Result<channel::Msg> Initiator::recv() {
    auto incoming = recv_();
    if (!incoming)
        return std::unexpected(incoming.error());
    if (auto* msg = std::get_if<channel::Msg>(&*incoming))
        return *msg;
    return fail("bytes crus");
}

Result<channel::ProbeReady> Initiator::hello() {
    channel::ProbeHello hello;
    hello.token = token_text_;
    hello.udp_port = port_;
    if (auto sent = send(hello); !sent)
        return std::unexpected(sent.error());
    auto ready = expect<channel::ProbeReady>(recv());
    if (ready)
        responder_port_ = ready->udp_port;
    return ready;
}

Result<channel::ProbeStats> Initiator::send_train(std::uint32_t id, std::uint32_t count,
                                                  std::chrono::microseconds spacing) {
    if (auto sent = send(channel::ProbeTrain{id, 0, 0, true}); !sent)
        return std::unexpected(sent.error());
    auto go = expect<channel::ProbeGo>(recv());
    if (!go)
        return std::unexpected(go.error());
    if (go->id != id)
        return fail(fmt::format("ProbeGo {} em vez de {}", go->id, id));
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(spacing);
        send_datagram(net::Kind::Train, id, i, net::TRAIN_DATAGRAM);
    }
    if (auto sent = send(channel::ProbeSent{id, count}); !sent)
        return std::unexpected(sent.error());
    return expect<channel::ProbeStats>(recv());
}

Result<channel::ProbeSent> Initiator::request_train(std::uint32_t id, std::uint32_t kbps,
                                                    std::uint32_t ms) {
    if (auto sent = send(channel::ProbeTrain{id, kbps, ms, false}); !sent)
        return std::unexpected(sent.error());
    return expect<channel::ProbeSent>(recv());
}

void Initiator::send_datagram(net::Kind kind, std::uint32_t train, std::uint32_t sequence,
                              std::size_t size, bool foreign) {
    std::vector<std::uint8_t> datagram(size);
    net::Header header{token_, static_cast<std::uint8_t>(kind), train, sequence, 0};
    if (foreign)
        header.token[0] ^= 0xff;
    header.sent_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(net::Clock::now().time_since_epoch())
            .count());
    net::write_datagram(header, datagram);
    auto to = net::socket_address(responder_, responder_port_);
    sendto(socket_.fd(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::vector<Arrival> Initiator::arrivals(net::Kind kind) const {
    std::vector<Arrival> found;
    arrivals_.with([&](const std::vector<Arrival>& all) {
        for (const auto& arrival : all)
            if (arrival.header.kind == static_cast<std::uint8_t>(kind))
                found.push_back(arrival);
    });
    return found;
}

bool Initiator::await(net::Kind kind, std::size_t count, std::chrono::milliseconds patience) const {
    auto deadline = net::Clock::now() + patience;
    while (arrivals(kind).size() < count) {
        if (net::Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace kiv::test
