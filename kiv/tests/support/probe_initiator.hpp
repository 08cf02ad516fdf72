// The measuring side of a link measurement, for tests: it runs a peer's sequence against the
// responder and keeps every datagram that reaches its own UDP socket with the time it arrived.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "channel/channel.hpp"
#include "guarded.hpp"
#include "net/datagram.hpp"
#include "net/train.hpp"
#include "net/udp.hpp"

namespace kiv::test {

// An IPv6 or IPv4 address from its text (a test fails on text that is neither).
net::IpAddr ip(const char* text);

struct Arrival {
    net::Header header;
    net::Clock::time_point at;
};

class Initiator {
  public:
    using Send = std::function<Result<void>(const channel::Msg&)>;
    using Recv = std::function<Result<channel::Incoming>()>;

    // Control messages go through `send` and `recv`; datagrams go to `responder`'s UDP port.
    Initiator(Send send, Recv recv, const net::Ipv4& responder);
    ~Initiator();
    Initiator(const Initiator&) = delete;
    Initiator& operator=(const Initiator&) = delete;

    const std::string& token() const { return token_text_; }
    std::uint16_t port() const { return port_; }
    std::uint16_t responder_port() const { return responder_port_; }

    Result<void> send(const channel::Msg& msg) { return send_(msg); }
    // The next control message; an error for raw bytes.
    Result<channel::Msg> recv();

    // ProbeHello with our token and port; the responder's ProbeReady.
    Result<channel::ProbeReady> hello();
    // Train `id` towards the responder: `count` datagrams `spacing` apart; its ProbeStats.
    Result<channel::ProbeStats> send_train(std::uint32_t id, std::uint32_t count,
                                           std::chrono::microseconds spacing);
    // Asks the responder for a train towards us; its ProbeSent.
    Result<channel::ProbeSent> request_train(std::uint32_t id, std::uint32_t kbps,
                                             std::uint32_t ms);
    // One datagram from our socket, with another token when `foreign` is set.
    void send_datagram(net::Kind kind, std::uint32_t train, std::uint32_t sequence,
                       std::size_t size, bool foreign = false);
    // Datagrams received so far of one kind, in arrival order.
    std::vector<Arrival> arrivals(net::Kind kind) const;
    // Waits until `count` datagrams of that kind have arrived; false after `patience`.
    bool await(net::Kind kind, std::size_t count,
               std::chrono::milliseconds patience = std::chrono::seconds(5)) const;

  private:
    void receive_loop();

    Send send_;
    Recv recv_;
    net::Ipv4 responder_;
    net::Token token_{};
    std::string token_text_;
    channel::Socket socket_;
    std::uint16_t port_ = 0;
    std::uint16_t responder_port_ = 0;
    std::atomic<bool> stopping_{false};
    Guarded<std::vector<Arrival>> arrivals_;
    std::thread receiver_;
};

}  // namespace kiv::test
