#include "support/channel_pair.hpp"

#include <future>

#include <gtest/gtest.h>

#include "hex.hpp"
#include "noise/noise.hpp"

namespace kiv::test {

std::shared_ptr<channel::Channel> handshake_with_fresh_key(channel::Socket socket, bool dialler) {
    auto keys = noise::generate_keypair();
    EXPECT_TRUE(keys);
    auto opened = channel::Channel::handshake(std::move(socket),
                                              hex::encode(keys->private_key.view()), dialler);
    EXPECT_TRUE(opened) << opened.error().text();
    return opened ? *opened : nullptr;
}

std::pair<std::shared_ptr<channel::Channel>, std::shared_ptr<channel::Channel>> channel_pair() {
    auto sockets = channel::loopback_pair();
    EXPECT_TRUE(sockets) << sockets.error().text();
    auto other = std::async(std::launch::async, [accepted = std::move(sockets->second)]() mutable {
        return handshake_with_fresh_key(std::move(accepted), false);
    });
    auto first = handshake_with_fresh_key(std::move(sockets->first), true);
    return {first, other.get()};
}

}  // namespace kiv::test
