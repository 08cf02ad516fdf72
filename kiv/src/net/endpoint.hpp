// One side's measurement endpoint: the UDP socket, the token, the peer's address and the record
// of what arrived. The responder's thread sends on it while its listen thread receives; both
// hold it, and the socket closes when the last of them lets go.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "error.hpp"
#include "guarded.hpp"
#include "net/addr.hpp"
#include "net/datagram.hpp"
#include "net/train.hpp"
#include "net/udp.hpp"

namespace kiv::net {

// How long one receive of the listen thread waits, and so how late it may notice the stop flag.
inline constexpr std::chrono::milliseconds LISTEN_TICK{100};

class Endpoint {
  public:
    // Binds the UDP socket; datagrams count only when they come from `peer` with `token`.
    static Result<std::shared_ptr<Endpoint>> open(const Token& token, const Ipv4& peer);

    Result<std::uint16_t> port() const;

    // Sends one datagram stamped with the time now; a failed send is dropped, as loss would be.
    void send_datagram(const sockaddr_in& to, Kind kind, std::uint32_t train,
                       std::uint32_t sequence, std::size_t size) const;

    // Sends train `id` at `kbps` for `ms`, each datagram at its due time; returns how many were
    // due, sent or not.
    std::uint32_t send_train(const sockaddr_in& to, std::uint32_t id, std::uint32_t kbps,
                             std::uint32_t ms) const;

    // Starts the listen thread, which ends once stop() is seen.
    std::thread start_listening(const std::shared_ptr<Endpoint>& self);
    void stop() { stopping_.store(true); }

    Guarded<Record> record;

  private:
    Endpoint(channel::Socket socket, const Token& token, const Ipv4& peer);
    static void listen(std::shared_ptr<Endpoint> self);
    void handle(const Header& datagram, const sockaddr_in& from, Clock::time_point arrival);
    std::uint64_t micros_since_start(Clock::time_point when) const;

    const Clock::time_point start_;
    const channel::Socket socket_;
    const Token token_;
    const Ipv4 peer_;
    std::atomic<bool> stopping_{false};
};

}  // namespace kiv::net
