#include "daemon/accept.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "daemon/accept_errors.hpp"
#include "daemon/roles.hpp"
#include "peers.hpp"
#include "say.hpp"
#include "thread.hpp"

namespace kiv::daemon {
namespace {

using namespace std::chrono_literals;

// Longest wait of the accept loop between two looks at the pending deadlines.
constexpr auto ACCEPT_POLL = 1s;
void refuse(State& state, const std::string& address, const Error& error) {
    if (auto line = state.refusals.refuse(address, error.text(), Pending::Clock::now()))
        say(std::move(*line));
}

std::string remote_address(int fd) {
    auto address = channel::remote_ip(fd);
    return address ? channel::ip_text(*address) : "?";
}

// The address accept reported; it stays known even when the stranger is already gone.
std::string accepted_address(const sockaddr_in& address) {
    return channel::ip_text(address.sin_addr);
}

void wait_for_listener(int fd, std::chrono::milliseconds timeout) {
    pollfd waiting{fd, POLLIN, 0};
    (void)::poll(&waiting, 1, static_cast<int>(timeout.count()));
}

struct Accepted {
    channel::Socket socket;
    Pending::Ticket ticket;
};

void start_connection(const StateRef& state, const std::shared_ptr<Pending>& pending,
                      channel::Socket socket, const std::string& address) {
    auto ticket = Pending::add(pending, socket.fd());
    if (!ticket)
        return refuse(*state, address, ticket.error());
    auto accepted = std::make_shared<Accepted>(std::move(socket), std::move(*ticket));
    auto started = spawn([state, accepted, address] {
        handle_connection(state, std::move(accepted->socket), std::move(accepted->ticket), address);
    });
    // The connection is refused; the daemon goes on for every other one.
    if (!started)
        refuse(*state, address, started.error());
}

}  // namespace

Pending::Ticket& Pending::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        release();
        table_ = std::move(other.table_);
        number_ = other.number_;
    }
    return *this;
}

void Pending::Ticket::release() {
    if (table_)
        table_->remove(number_);
    table_.reset();
}

Result<Pending::Ticket> Pending::add(const std::shared_ptr<Pending>& table, int fd) {
    channel::Socket own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.valid())
        return fail(channel::system_error());
    std::lock_guard guard(table->lock_);
    if (table->entries_.size() >= table->limit_ && !table->entries_.empty()) {
        auto oldest = table->entries_.begin();
        ::shutdown(oldest->second.socket.fd(), SHUT_RDWR);
        table->entries_.erase(oldest);
    }
    auto number = table->next_++;
    table->entries_.emplace(number, Entry{std::move(own), Clock::now() + table->deadline_});
    return Ticket(table, number);
}

std::optional<Pending::Clock::duration> Pending::expire(Clock::time_point now) {
    std::lock_guard guard(lock_);
    while (!entries_.empty() && entries_.begin()->second.deadline <= now) {
        ::shutdown(entries_.begin()->second.socket.fd(), SHUT_RDWR);
        entries_.erase(entries_.begin());
    }
    if (entries_.empty())
        return std::nullopt;
    return entries_.begin()->second.deadline - now;
}

std::size_t Pending::size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

void Pending::remove(std::uint64_t number) {
    channel::Socket closed_outside_the_lock;
    std::lock_guard guard(lock_);
    auto entry = entries_.find(number);
    if (entry == entries_.end())
        return;
    closed_outside_the_lock = std::move(entry->second.socket);
    entries_.erase(entry);
}

void accept_loop(const StateRef& state, net::Listener listener) {
    auto pending =
        std::make_shared<Pending>(state->timing.max_pending, state->timing.handshake_deadline);
    AcceptErrors errors;
    while (true) {
        for (auto& summary : state->refusals.close_windows(Pending::Clock::now()))
            say(std::move(summary));
        auto next_deadline = pending->expire(Pending::Clock::now());
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<Pending::Clock::duration>(next_deadline.value_or(ACCEPT_POLL), ACCEPT_POLL));
        wait_for_listener(listener.socket.fd(), wait);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        int fd = ::accept4(listener.socket.fd(), reinterpret_cast<sockaddr*>(&from), &length,
                           SOCK_CLOEXEC);
        if (fd < 0) {
            if (!errors.keep_going(errno))
                return;
            continue;
        }
        errors.accepted();
        start_connection(state, pending, channel::Socket(fd), accepted_address(from));
    }
}

void handle_connection(const StateRef& state, channel::Socket socket, Pending::Ticket ticket,
                       std::string address) {
    if (address.empty())
        address = remote_address(socket.fd());
    auto channel = channel::Channel::handshake(std::move(socket), state->identity.private_key,
                                               false, {state->timing.handshake_deadline});
    if (!channel)
        return refuse(*state, address, channel.error());
    auto peer = identity::find_peer((*channel)->remote_key());
    if (!peer)
        return refuse(*state, address, Error("dispositivo não pareado"));
    // Held until the handler ends; without one the connection closes before Hello.
    auto slot = Slots::take(state->slots, peer->id, peer->name);
    if (!slot)
        return refuse(*state, address, slot.error());
    auto greeting = (*channel)->hello(state->identity.name, channel::Role::Daemon);
    if (!greeting)
        return refuse(*state, address, greeting.error());
    ticket.release();
    dispatch(state, std::move(*channel), greeting->role, *peer);
}

}  // namespace kiv::daemon
