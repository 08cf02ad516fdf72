#include "net/tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <variant>

namespace kiv::net {
namespace {

sockaddr_in ipv4_address(const discovery::Ipv4& address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    std::memcpy(&out.sin_addr, address.data(), address.size());
    return out;
}

Result<void> set_blocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return std::unexpected(channel::system_error());
    flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    if (::fcntl(fd, F_SETFL, flags) != 0)
        return std::unexpected(channel::system_error());
    return {};
}

// Waits for a non-blocking connect to finish; its outcome as the socket reports it.
Result<void> finish_connect(int fd, std::chrono::milliseconds timeout) {
    pollfd waiting{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return std::unexpected(channel::system_error());
    if (ready == 0)
        return fail(errno_text(ETIMEDOUT));
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return std::unexpected(channel::system_error());
    if (error != 0)
        return fail(errno_text(error));
    return {};
}

}  // namespace

Result<Listener> listen_any() {
    channel::Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid())
        return std::unexpected(channel::system_error());
    sockaddr_in any = ipv4_address({0, 0, 0, 0}, 0);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(socket.fd(), SOMAXCONN) != 0)
        return std::unexpected(channel::system_error());
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return std::unexpected(channel::system_error());
    return Listener{std::move(socket), ntohs(bound.sin_port)};
}

Result<channel::Socket> dial(const discovery::Ipv4& address, std::uint16_t port,
                             std::chrono::milliseconds timeout) {
    in_addr ip{};
    std::memcpy(&ip, address.data(), address.size());
    return dial(channel::IpAddr{ip}, port, timeout);
}

Result<channel::Socket> dial(const channel::IpAddr& address, std::uint16_t port,
                             std::chrono::milliseconds timeout) {
    sockaddr_storage target{};
    socklen_t length = 0;
    if (auto* v4 = std::get_if<in_addr>(&address)) {
        auto* in = reinterpret_cast<sockaddr_in*>(&target);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr = *v4;
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&target);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_addr = std::get<in6_addr>(address);
        length = sizeof(sockaddr_in6);
    }
    channel::Socket socket(
        ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid())
        return std::unexpected(channel::system_error());
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&target), length) != 0) {
        if (errno != EINPROGRESS)
            return std::unexpected(channel::system_error());
        if (auto done = finish_connect(socket.fd(), timeout); !done)
            return std::unexpected(done.error());
    }
    if (auto blocking = set_blocking(socket.fd(), true); !blocking)
        return std::unexpected(blocking.error());
    return socket;
}

}  // namespace kiv::net
