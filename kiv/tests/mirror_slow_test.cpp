// Phone mirroring against a running headless daemon: with no shell to show a phone's screen,
// every phone that asks to mirror is answered MirrorBye "noviewer".
#include <gtest/gtest.h>

#include <regex>

#include "channel/channel.hpp"
#include "support/dial_from_host.hpp"
#include "support/netns.hpp"
#include "support/paired.hpp"
#include "support/support.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// 0 when the daemon answered the phone's MirrorHello with MirrorBye "noviewer".
int phone_asks_to_mirror(const std::string& netns, const std::string& address, std::uint16_t port,
                         const test::PairedDevice& phone) {
    auto mirror = test::dial_from_host(netns, address, port, phone, channel::Role::Mirror);
    if (!mirror)
        return 10;
    if (!mirror->send(channel::MirrorHello{1080, 2400, "h264", true, 0}))
        return 11;
    auto answer = mirror->recv_msg();
    if (!answer)
        return 12;
    return *answer == channel::Msg(channel::MirrorBye{"noviewer"}) ? 0 : 13;
}

TEST(MirrorLive, TheHeadlessDaemonAnswersEveryPhoneNoviewer) {
    test::NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    test::PairedDevice computer("Mesa", "maquina-mesa");
    test::PairedDevice phone("Fone", "maquina-fone");
    computer.trust(phone);
    auto daemon = computer.run(hosts, 1);
    ASSERT_TRUE(daemon->wait_for("na porta ", 10s)) << daemon->output();
    std::smatch match;
    const std::string started = daemon->output();
    ASSERT_TRUE(std::regex_search(started, match, std::regex("na porta (\\d+)")));
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto result = test::run_forked(
            [&] { return phone_asks_to_mirror(hosts.name(2), hosts.address(1), port, phone); },
            30s);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err << daemon->output();
    }
    EXPECT_TRUE(daemon->wait_for("sem interface para mostrar a tela de Fone", 10s))
        << daemon->output();
}

}  // namespace
}  // namespace kiv
