#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <future>

#include "support/channel_pair.hpp"

namespace kiv::test {
Listening listen_on_loopback() {
    Listening out{channel::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
    out.address.sin_family = AF_INET;
    out.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(
        ::bind(out.socket.fd(), reinterpret_cast<sockaddr*>(&out.address), sizeof out.address), 0);
    EXPECT_EQ(::listen(out.socket.fd(), 1), 0);
    socklen_t length = sizeof out.address;
    ::getsockname(out.socket.fd(), reinterpret_cast<sockaddr*>(&out.address), &length);
    return out;
}

std::pair<std::shared_ptr<channel::Channel>, std::shared_ptr<channel::Channel>>
loopback_channels() {
    auto [listener, address] = listen_on_loopback();
    channel::Socket dialled(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(dialled.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    channel::Socket accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    auto far = std::async(std::launch::async,
                          [&] { return handshake_with_fresh_key(std::move(accepted), false); });
    auto near = handshake_with_fresh_key(std::move(dialled), true);
    return {near, far.get()};
}

}  // namespace kiv::test
