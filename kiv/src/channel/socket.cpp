#include "channel/socket.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kiv::channel {

Socket::~Socket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Socket old(fd_);
        fd_ = other.release();
    }
    return *this;
}

int Socket::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Error system_error() {
    return Error(errno_text(errno));
}

Error receive_error() {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return Error(std::string(TIMED_OUT));
    }
    return system_error();
}

std::string ip_text(const IpAddr& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (const auto* v4 = std::get_if<in_addr>(&address)) {
        inet_ntop(AF_INET, v4, text, sizeof text);
    } else {
        inet_ntop(AF_INET6, &std::get<in6_addr>(address), text, sizeof text);
    }
    return text;
}

namespace {

Result<IpAddr> ip_of(int fd, int (*name_of)(int, sockaddr*, socklen_t*)) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (name_of(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail(system_error());
    }
    if (address.ss_family == AF_INET6) {
        return IpAddr(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr);
    }
    if (address.ss_family == AF_INET) {
        return IpAddr(reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
    }
    return fail(errno_text(EAFNOSUPPORT));
}

}  // namespace

Result<IpAddr> remote_ip(int fd) {
    return ip_of(fd, ::getpeername);
}

Result<IpAddr> local_ip(int fd) {
    return ip_of(fd, ::getsockname);
}

Result<void> send_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0) {
            return fail(system_error());
        }
        if (sent == 0) {
            return fail("failed to write whole buffer");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return {};
}

Result<void> recv_exact(int fd, std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ssize_t got = ::recv(fd, out.data(), out.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fail(receive_error());
        }
        if (got == 0) {
            return fail("failed to fill whole buffer");
        }
        out = out.subspan(static_cast<std::size_t>(got));
    }
    return {};
}

Result<std::pair<Socket, Socket>> loopback_pair() {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (!listener.valid() || bind(listener.fd(), generic, length) != 0 ||
        listen(listener.fd(), 1) != 0 || getsockname(listener.fd(), generic, &length) != 0) {
        return fail(system_error());
    }
    Socket dialled(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!dialled.valid() || connect(dialled.fd(), generic, length) != 0) {
        return fail(system_error());
    }
    Socket accepted(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted.valid()) {
        return fail(system_error());
    }
    return std::pair(std::move(dialled), std::move(accepted));
}

}  // namespace kiv::channel
