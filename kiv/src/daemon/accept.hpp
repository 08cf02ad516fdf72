// The listening side of peer connections: the accept loop, and one thread per connection that
// runs the handshake, refuses devices that are not paired, exchanges Hello and hands the channel
// to the handler of the role the peer announced. Connections still in their handshake are
// bounded in number and in time, so silent strangers cannot use up threads or crowd out peers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "channel/socket.hpp"
#include "daemon/state.hpp"
#include "net/tcp.hpp"

namespace kiv::daemon {

// Accepted connections that have not finished their handshake and Hello. A connection past its
// deadline, or the oldest one when a new one would exceed the limit, has its socket shut down,
// which makes its thread's next receive fail.
class Pending {
  public:
    using Clock = std::chrono::steady_clock;

    // Removes its connection from the table when it goes away.
    class Ticket {
      public:
        Ticket() = default;
        Ticket(std::shared_ptr<Pending> table, std::uint64_t number)
            : table_(std::move(table)), number_(number) {}
        Ticket(Ticket&& other) noexcept = default;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket() { release(); }
        void release();

      private:
        std::shared_ptr<Pending> table_;
        std::uint64_t number_ = 0;
    };

    Pending(std::size_t limit, std::chrono::milliseconds deadline)
        : limit_(limit), deadline_(deadline) {}

    // Registers a connection (the table keeps its own descriptor of the socket).
    static Result<Ticket> add(const std::shared_ptr<Pending>& table, int fd);
    // Shuts down the connections whose deadline has passed; the time until the next deadline.
    std::optional<Clock::duration> expire(Clock::time_point now);
    std::size_t size() const;

  private:
    struct Entry {
        channel::Socket socket;
        Clock::time_point deadline;
    };
    void remove(std::uint64_t number);

    const std::size_t limit_;
    const std::chrono::milliseconds deadline_;
    mutable std::mutex lock_;
    std::map<std::uint64_t, Entry> entries_;  // in arrival order
    std::uint64_t next_ = 0;
};

// Body of the accept loop thread; returns only when the listener is shut down.
void accept_loop(const StateRef& state, net::Listener listener);

// Body of one connection's thread: handshake, peer check, Hello, then the role's handler.
// The ticket is released once the peer has greeted. `address` names the peer in refusal lines;
// when empty it is asked from the socket.
void handle_connection(const StateRef& state, channel::Socket socket, Pending::Ticket ticket = {},
                       std::string address = {});

}  // namespace kiv::daemon
