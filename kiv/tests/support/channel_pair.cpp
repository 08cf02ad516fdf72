#include "support/channel_pair.hpp"

#include <sys/socket.h>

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
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto other = std::async(std::launch::async, [fd = fds[1]] { return handshake(fd, false); });
    auto first = handshake(fds[0], true);
    return {first, other.get()};
}

}  // namespace kiv::test
