#include "udp.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "say.hpp"

namespace kiv::net {
namespace {

// The kernel caps buffer requests at its configured maximum without failing; say once what was
// granted so a capped buffer can be told apart from a lossy network.
void report_granted_buffer(int fd, bool forced) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true))
        return;
    int granted = 0;
    socklen_t size = sizeof granted;
    // Linux reports twice the size it granted, the other half being its own bookkeeping.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size) == 0)
        debugf("buffer de recepção UDP: pedidos {} bytes, concedidos {}{}", UDP_RECV_BUFFER,
               granted / 2, forced ? " (acima do limite do sistema)" : "");
}

// A keyframe burst outgrows the kernel's usual cap (net.core.rmem_max); a process allowed to
// administer the network may pass it, any other keeps what the cap grants.
bool ask_receive_buffer(int fd) {
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &UDP_RECV_BUFFER, sizeof UDP_RECV_BUFFER) == 0)
        return true;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &UDP_RECV_BUFFER, sizeof UDP_RECV_BUFFER);
    return false;
}

}  // namespace

Result<channel::Socket> bind_udp() {
    channel::Socket socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (socket_fd.fd() < 0)
        return fail(channel::system_error());
    // A refusal of either size leaves the default, which still works, only with more loss.
    const bool forced = ask_receive_buffer(socket_fd.fd());
    setsockopt(socket_fd.fd(), SOL_SOCKET, SO_SNDBUF, &UDP_SEND_BUFFER, sizeof UDP_SEND_BUFFER);
    report_granted_buffer(socket_fd.fd(), forced);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (bind(socket_fd.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        return fail(channel::system_error());
    return socket_fd;
}

Result<std::uint16_t> local_port(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return fail(channel::system_error());
    return ntohs(address.sin_port);
}

Result<void> set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
        return fail(channel::system_error());
    return {};
}

void send_to(int fd, const sockaddr_in& to, std::span<const std::uint8_t> datagram) {
    (void)sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::optional<Received> receive_from(int fd, std::span<std::uint8_t> buffer) {
    Received received;
    socklen_t size = sizeof received.from;
    const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&received.from), &size);
    if (got < 0 || size != sizeof received.from)
        return std::nullopt;
    received.size = static_cast<std::size_t>(got);
    return received;
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace kiv::net
