#include "pair/connect.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "thread.hpp"

namespace kiv::pair {

bool sorts_first(std::string_view a, std::string_view b) {
    return a < b;
}

bool dialled_by_smaller(std::string_view own_id, const channel::Channel& channel) {
    std::string_view remote = channel.remote_key();
    return channel.initiator() ? sorts_first(own_id, remote) : sorts_first(remote, own_id);
}

Rendezvous::Rendezvous(std::string own_id, chan::Sender<ChannelPtr> queue)
    : own_id_(std::move(own_id)), queue_(std::move(queue)) {}

void Rendezvous::settle() {
    std::lock_guard guard(lock_);
    settled_.store(true);
}

void Rendezvous::stop() {
    settle();
    stopped_.store(true);
}

void Rendezvous::offer(ChannelPtr channel) {
    {
        std::lock_guard guard(lock_);
        if (!settled_.load() && queue_.send(channel))
            return;
    }
    channel->shutdown();
}

bool Rendezvous::take_handshake_slot() {
    std::size_t running = handshakes_.load();
    while (running < MAX_ACCEPT_HANDSHAKES) {
        if (handshakes_.compare_exchange_weak(running, running + 1))
            return true;
    }
    return false;
}

void Rendezvous::release_handshake_slot() {
    handshakes_.fetch_sub(1);
}

ChannelPtr choose(ChannelPtr first, chan::Receiver<ChannelPtr>& queue, Rendezvous& rendezvous,
                  std::chrono::milliseconds settle) {
    rendezvous.claim();
    ChannelPtr chosen = std::move(first);
    if (!dialled_by_smaller(rendezvous.own_id(), *chosen)) {
        auto until = std::chrono::steady_clock::now() + settle;
        while (auto next = queue.recv_deadline(until)) {
            bool same_device = (*next)->remote_key() == chosen->remote_key();
            if (same_device && dialled_by_smaller(rendezvous.own_id(), **next)) {
                chosen->shutdown();
                chosen = std::move(*next);
                break;
            }
            (*next)->shutdown();
        }
    }
    rendezvous.settle();
    while (auto late = queue.try_recv())
        (*late)->shutdown();
    return chosen;
}

namespace {

Result<channel::Socket> tcp_socket(int extra_flags = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | extra_flags, 0);
    if (fd < 0)
        return fail(channel::system_error());
    return channel::Socket(fd);
}

// Connects within `timeout`; the socket comes back in blocking mode.
Result<channel::Socket> connect_within(const discovery::Ipv4& address, std::uint16_t port,
                                       std::chrono::milliseconds timeout) {
    auto socket = tcp_socket(SOCK_NONBLOCK);
    if (!socket)
        return socket;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr, address.data(), address.size());
    if (::connect(socket->fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS)
            return fail(channel::system_error());
        pollfd waiting{socket->fd(), POLLOUT, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
        if (ready == 0)
            return fail("connection timed out");
        int error = 0;
        socklen_t size = sizeof error;
        if (ready < 0 || ::getsockopt(socket->fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return fail(channel::system_error());
        if (error != 0)
            return fail(errno_text(error));
    }
    int flags = ::fcntl(socket->fd(), F_GETFL);
    if (flags < 0 || ::fcntl(socket->fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(channel::system_error());
    return socket;
}

channel::HandshakeOptions handshake_options(const Timing& timing) {
    return channel::HandshakeOptions{.read_timeout = timing.handshake_timeout};
}

// One accepted connection's handshake, on its own thread so that a silent device delays nobody.
void handshake_accepted(const std::shared_ptr<Rendezvous>& rendezvous, channel::Socket socket,
                        const std::string& private_key, const Timing& timing) {
    auto channel = channel::Channel::handshake(std::move(socket), private_key, false,
                                               handshake_options(timing));
    rendezvous->release_handshake_slot();
    if (channel)
        rendezvous->offer(std::move(*channel));
}

void start_handshake(const std::shared_ptr<Rendezvous>& rendezvous, int fd,
                     const std::string& private_key, const Timing& timing) {
    auto socket = std::make_shared<channel::Socket>(fd);
    auto started = spawn([rendezvous, socket, private_key, timing] {
        handshake_accepted(rendezvous, std::move(*socket), private_key, timing);
    });
    if (!started)
        rendezvous->release_handshake_slot();
}

bool transient_accept_error(int error) {
    // A connection reset before it was accepted must not end the accepting for everyone.
    return error == EINTR || error == ECONNABORTED || error == EPROTO;
}

void accept_loop(const std::shared_ptr<Rendezvous>& rendezvous, const channel::Socket& listener,
                 const std::string& private_key, const Timing& timing) {
    while (!rendezvous->settled() && !rendezvous->stopped()) {
        if (!rendezvous->take_handshake_slot()) {
            std::this_thread::sleep_for(timing.accept_poll);
            continue;
        }
        int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            start_handshake(rendezvous, fd, private_key, timing);
            continue;
        }
        int error = errno;
        rendezvous->release_handshake_slot();
        if (error == EAGAIN || error == EWOULDBLOCK)
            std::this_thread::sleep_for(timing.accept_poll);
        else if (!transient_accept_error(error))
            return;
    }
}

// Tries each address of the device in turn; true once a channel was handed over.
bool dial(Rendezvous& rendezvous, const discovery::Found& device, const std::string& private_key,
          const Timing& timing) {
    for (const auto& address : device.addrs) {
        auto socket = connect_within(address, device.port, timing.connect_timeout);
        if (!socket)
            continue;
        auto channel = channel::Channel::handshake(std::move(*socket), private_key, true,
                                                   handshake_options(timing));
        if (!channel)
            continue;
        rendezvous.offer(std::move(*channel));
        return true;
    }
    return false;
}

void dial_loop(Rendezvous& rendezvous, chan::Receiver<discovery::Found>& found,
               const std::string& private_key, const Timing& timing) {
    while (auto device = found.recv()) {
        // A device advertising only in run mode is never dialled.
        if (!device->pairing)
            continue;
        if (!sorts_first(rendezvous.own_id(), device->id))
            std::this_thread::sleep_for(timing.dial_delay);
        if (rendezvous.won() || rendezvous.stopped())
            return;
        if (dial(rendezvous, *device, private_key, timing))
            return;
    }
}

}  // namespace

Result<Listener> bind_listener() {
    auto socket = tcp_socket();
    if (!socket)
        return fail(socket.error());
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket->fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(socket->fd(), SOMAXCONN) != 0) {
        return fail(channel::system_error());
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&bound), &size) != 0)
        return fail(channel::system_error());
    return Listener{std::move(*socket), ntohs(bound.sin_port)};
}

Result<void> set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(channel::system_error());
    return {};
}

Result<void> start_accepting(std::shared_ptr<Rendezvous> rendezvous, channel::Socket listener,
                             std::string private_key, const Timing& timing) {
    auto owned = std::make_shared<channel::Socket>(std::move(listener));
    return spawn([rendezvous, owned, private_key, timing] {
        accept_loop(rendezvous, *owned, private_key, timing);
    });
}

Result<void> start_dialling(std::shared_ptr<Rendezvous> rendezvous,
                            chan::Receiver<discovery::Found> found, std::string private_key,
                            const Timing& timing) {
    auto owned = std::make_shared<chan::Receiver<discovery::Found>>(std::move(found));
    return spawn([rendezvous, owned, private_key, timing] {
        dial_loop(*rendezvous, *owned, private_key, timing);
    });
}

}  // namespace kiv::pair
