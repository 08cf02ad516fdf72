#include "support/dial_from_host.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "net/tcp.hpp"

namespace kiv::test {

std::shared_ptr<channel::Channel> dial_from_host(const std::string& netns,
                                                 const std::string& address, std::uint16_t port,
                                                 const PairedDevice& device, channel::Role role) {
    const int ns = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
    if (ns >= 0)
        ::close(ns);
    return entered ? dial_as(address, port, device, role) : nullptr;
}

std::shared_ptr<channel::Channel> dial_as(const std::string& address, std::uint16_t port,
                                          const PairedDevice& device, channel::Role role) {
    in_addr ip{};
    if (::inet_pton(AF_INET, address.c_str(), &ip) != 1)
        return nullptr;
    auto socket = net::dial(channel::IpAddr{ip}, port, std::chrono::seconds(3));
    if (!socket)
        return nullptr;
    auto opened =
        channel::Channel::handshake(std::move(*socket), device.identity.private_key, true);
    if (!opened || !(*opened)->hello(device.name, role))
        return nullptr;
    return *opened;
}

}  // namespace kiv::test
