#include "support/channel_pair.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "hex.hpp"
#include "noise/noise.hpp"

namespace kiv::test {
namespace {

std::shared_ptr<channel::Channel> handshake(int fd, bool dialler) {
    auto keys = noise::generate_keypair();
    EXPECT_TRUE(keys);
    auto opened = channel::Channel::handshake(channel::Socket(fd),
                                              hex::encode(keys->private_key.view()), dialler);
    EXPECT_TRUE(opened) << opened.error().text();
    return opened ? *opened : nullptr;
}

}  // namespace

std::pair<std::shared_ptr<channel::Channel>, std::shared_ptr<channel::Channel>> channel_pair() {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int dialled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(dialled, reinterpret_cast<sockaddr*>(&address), length), 0);
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    auto other = std::async(std::launch::async, [accepted] { return handshake(accepted, false); });
    auto first = handshake(dialled, true);
    return {first, other.get()};
}

}  // namespace kiv::test
