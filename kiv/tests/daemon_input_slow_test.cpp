// Keyboard and mouse crossing between two `kiv run` daemons on test hosts, each with the
// file-backed input stand-in: what is fed to the first one's tap is posted on the second one,
// and control ends without a key left down whichever way it ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>

#include <fstream>
#include <regex>

#include "channel/channel.hpp"
#include "net/tcp.hpp"
#include "support/live_device.hpp"
#include "support/standin_pair.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::settings::Edge;
using kiv::test::Child;
using kiv::test::Device;
using kiv::test::eventually;
using kiv::test::Machine;
using kiv::test::NetHosts;
using kiv::test::Pair;
using kiv::test::Posted;

// How many events B has posted once the pushes that crossed (and any fed after the crossing)
// have all arrived.
std::size_t settled(const Machine& bia) {
    EXPECT_TRUE(eventually([&] { return !bia.posted().empty(); })) << bia.log();
    std::this_thread::sleep_for(300ms);
    return bia.posted().size();
}

// Keys and buttons left down on B by what was posted there.
std::set<std::string> held(const std::vector<Posted>& posted) {
    std::set<std::string> down;
    for (const auto& p : posted) {
        if (p.event != "key" && p.event != "button")
            continue;
        auto what = p.event + std::to_string(p.number(p.event == "key" ? "code" : "button"));
        if (p.down())
            down.insert(what);
        else
            down.erase(what);
    }
    return down;
}

TEST(DaemonInputLive, CrossTypeClickAndPushBack) {
    Pair pair;
    KIV_REQUIRE_NET_HOSTS(pair.hosts);
    ASSERT_TRUE(pair.start()) << pair.ana_run->output() << pair.bia_run->output();
    const Machine &ana = pair.ana, &bia = pair.bia;
    EXPECT_TRUE(pair.ana_run->wait_for("borda Right; escala 1.25", 10s)) << pair.ana_run->output();

    ASSERT_TRUE(cross(ana)) << pair.ana_run->output();
    EXPECT_TRUE(pair.ana_run->wait_for("→ teclado e mouse em Bia (Ctrl+Alt+Esc traz de volta)"));
    EXPECT_TRUE(pair.bia_run->wait_for("← teclado e mouse de Ana"));
    EXPECT_TRUE(eventually([&] {
        return ana.device.status().controlling == std::optional<std::string>("Bia") &&
               bia.device.status().controlled_by == std::optional<std::string>("Ana");
    }));
    const auto entered = settled(bia);
    for (int i = 0; i < 4; ++i)
        ana.motion(1919, 8, 4);
    ana.key(30, 4, true);
    ana.key(30, 4, false);
    ana.left_button(true);
    ana.left_button(false);
    ASSERT_TRUE(eventually([&] { return bia.posted().size() >= entered + 5; })) << bia.log();
    auto posted = bia.posted();
    double dx = 0, dy = 0;
    std::vector<std::string> after_moves;
    for (std::size_t i = entered; i < posted.size(); ++i) {
        if (posted[i].event == "pointer" && after_moves.empty()) {
            dx += posted[i].number("dx");
            dy += posted[i].number("dy");
        } else {
            after_moves.push_back(posted[i].event + (posted[i].down() ? "+" : "-"));
        }
    }
    EXPECT_DOUBLE_EQ(dx, 4 * 8 * 1.25);
    EXPECT_DOUBLE_EQ(dy, 4 * 4 * 1.25);
    EXPECT_EQ(after_moves, (std::vector<std::string>{"key+", "key-", "button+", "button-"}));

    ASSERT_TRUE(push_back(ana)) << ana.log();
    EXPECT_TRUE(pair.ana_run->wait_for("← teclado e mouse de volta"));
    EXPECT_TRUE(pair.bia_run->wait_for("→ teclado e mouse devolvidos a Ana"));
    EXPECT_TRUE(pair.ana_events->wait_for(R"("controlBack")")) << pair.ana_events->output();
    EXPECT_TRUE(pair.bia_events->wait_for(R"("controlReturned")")) << pair.bia_events->output();
    const auto away = pair.ana_events->output(), from = pair.bia_events->output();
    EXPECT_LT(away.find(R"("to":"Bia")"), away.find("controlBack")) << away;
    EXPECT_LT(from.find(R"("from":"Ana")"), from.find("controlReturned")) << from;
    EXPECT_TRUE(eventually([&] { return !bia.device.status().controlled_by; }));
}

TEST(DaemonInputLive, NoKeyStaysDownWhenTheControllerIsKilled) {
    Pair pair;
    KIV_REQUIRE_NET_HOSTS(pair.hosts);
    ASSERT_TRUE(pair.start()) << pair.ana_run->output() << pair.bia_run->output();
    const Machine &ana = pair.ana, &bia = pair.bia;
    ASSERT_TRUE(cross(ana)) << pair.ana_run->output();
    ana.key(42, 225, true);  // Shift
    ana.key(30, 4, true);
    ana.left_button(true);
    ASSERT_TRUE(eventually([&] { return held(bia.posted()).size() == 3; })) << bia.log();
    pair.ana_run->signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return held(bia.posted()).empty(); })) << bia.log();
    EXPECT_TRUE(pair.bia_events->wait_for(R"("controlReturned")")) << pair.bia_events->output();
}

TEST(DaemonInputLive, StoppedControlledMachineReleasesBeforeItExits) {
    Pair pair;
    KIV_REQUIRE_NET_HOSTS(pair.hosts);
    ASSERT_TRUE(pair.start()) << pair.ana_run->output() << pair.bia_run->output();
    const Machine &ana = pair.ana, &bia = pair.bia;
    ASSERT_TRUE(cross(ana)) << pair.ana_run->output();
    ana.key(42, 225, true);
    ana.key(30, 4, true);
    ana.left_button(true);
    ASSERT_TRUE(eventually([&] { return held(bia.posted()).size() == 3; })) << bia.log();
    pair.bia_run->signal(SIGTERM);
    EXPECT_EQ(pair.bia_run->wait(), 0);
    EXPECT_TRUE(held(bia.posted()).empty()) << bia.log();
    // The controller hands back once and forwards nothing more.
    EXPECT_TRUE(pair.ana_events->wait_for(R"("controlBack")")) << pair.ana_events->output();
    EXPECT_TRUE(eventually([&] { return ana.count("attach") > 0; })) << ana.log();
}

// Crosses and holds Shift, the A key and the left button down on B.
void hold_three(const Machine& ana, const Machine& bia) {
    ASSERT_TRUE(cross(ana)) << ana.log();
    ana.key(42, 225, true);
    ana.key(30, 4, true);
    ana.left_button(true);
    ASSERT_TRUE(eventually([&] { return held(bia.posted()).size() == 3; })) << bia.log();
}

TEST(DaemonInputLive, MouseScaleFromTheEnvironment) {
    Pair pair;
    KIV_REQUIRE_NET_HOSTS(pair.hosts);
    pair.ana.device.extra_env["KIV_MOUSE_SCALE"] = "2";
    ASSERT_TRUE(pair.start()) << pair.ana_run->output() << pair.bia_run->output();
    const Machine &ana = pair.ana, &bia = pair.bia;
    ASSERT_TRUE(cross(ana)) << pair.ana_run->output();
    const auto entered = settled(bia);
    for (int i = 0; i < 4; ++i)
        ana.motion(1919, 8, 4);
    double dx = 0, dy = 0;
    EXPECT_TRUE(eventually([&] {
        auto posted = bia.posted();
        dx = dy = 0;
        for (std::size_t i = entered; i < posted.size(); ++i) {
            dx += posted[i].number("dx");
            dy += posted[i].number("dy");
        }
        return dx >= 4 * 8 * 2;
    })) << bia.log();
    EXPECT_DOUBLE_EQ(dx, 4 * 8 * 2);
    EXPECT_DOUBLE_EQ(dy, 4 * 4 * 2);
}

TEST(DaemonInputLive, PausingTheControlledMachineReleasesAtTheNextEvent) {
    Pair pair;
    KIV_REQUIRE_NET_HOSTS(pair.hosts);
    ASSERT_TRUE(pair.start()) << pair.ana_run->output() << pair.bia_run->output();
    const Machine &ana = pair.ana, &bia = pair.bia;
    hold_three(ana, bia);
    kiv::settings::Settings settings;
    settings.placement[ana.device.id()] = {Edge::Left, 0.5, std::nullopt, std::nullopt, 1000};
    settings.paused = true;
    bia.device.apply(settings);
    ana.key(30, 4, false);
    EXPECT_TRUE(eventually([&] { return held(bia.posted()).empty(); })) << bia.log();
    EXPECT_TRUE(pair.bia_events->wait_for(R"("controlReturned")")) << pair.bia_events->output();
    EXPECT_TRUE(eventually([&] { return !bia.device.status().controlled_by; }));
}

TEST(DaemonInputLive, ControllerHandsBackOnceWhenTheControlledMachineDies) {
    Pair pair;
    KIV_REQUIRE_NET_HOSTS(pair.hosts);
    ASSERT_TRUE(pair.start()) << pair.ana_run->output() << pair.bia_run->output();
    const Machine &ana = pair.ana, &bia = pair.bia;
    hold_three(ana, bia);
    pair.bia_run->signal(SIGKILL);
    EXPECT_TRUE(pair.ana_events->wait_for(R"("controlBack")", 30s)) << pair.ana_events->output();
    EXPECT_TRUE(eventually([&] { return ana.count("attach") > 0; })) << ana.log();
    ana.key(30, 4, false);
    ana.motion(1000, 5, 5);
    std::this_thread::sleep_for(300ms);
    const std::string out = pair.ana_run->output(), events = pair.ana_events->output();
    std::size_t lines = 0, backs = 0;
    for (auto at = out.find("← teclado e mouse de volta"); at != std::string::npos;
         at = out.find("← teclado e mouse de volta", at + 1))
        ++lines;
    for (auto at = events.find("controlBack"); at != std::string::npos;
         at = events.find("controlBack", at + 1))
        ++backs;
    EXPECT_EQ(lines, 1u) << out;
    EXPECT_EQ(backs, 1u) << events;
    EXPECT_FALSE(ana.device.status().controlling);
}

TEST(DaemonInputLive, WithoutInputTheMachineIsNotATarget) {
    Pair pair;
    KIV_REQUIRE_NET_HOSTS(pair.hosts);
    pair.bia.device.extra_env["KIV_NO_INPUT"] = "";
    ASSERT_TRUE(pair.start(false)) << pair.ana_run->output() << pair.bia_run->output();
    EXPECT_FALSE(pair.bia.device.status().controllable);
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(pair.ana.device.status().capturing);
}

// A peer of our own channel code in host `from`: dials the daemon, announces a computer and its
// screen, sends no arrangement, and answers 0 once an Input Enter comes.
int peer_waiting_for_enter(const NetHosts& hosts, int from, const std::string& address,
                           std::uint16_t port, const Device& peer) {
    auto result = kiv::test::run_forked(
        [&] {
            int ns = ::open(("/var/run/netns/" + hosts.name(from)).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0)
                return 10;
            kiv::discovery::Ipv4 ip{};
            ::inet_pton(AF_INET, address.c_str(), ip.data());
            auto socket = kiv::net::dial(ip, port, 3s);
            if (!socket)
                return 11;
            auto channel = kiv::channel::Channel::handshake(std::move(*socket),
                                                            peer.identity.private_key, true);
            if (!channel || !(*channel)->hello(peer.name, kiv::channel::Role::Daemon))
                return 12;
            (void)(*channel)->send(kiv::channel::Intro{"computer", "linux"});
            (void)(*channel)->send(kiv::channel::Screen{1920, 1080, {{0, 0, 1920, 1080}}, {1}});
            while (auto message = (*channel)->recv_msg()) {
                if (auto* input = std::get_if<kiv::channel::Input>(&*message);
                    input &&
                    std::holds_alternative<kiv::input::InputEvent::Enter>(input->event.kind))
                    return 0;
            }
            return 13;
        },
        40s);
    return result.exit_code;
}

TEST(DaemonInputLive, DefaultEdgeReachesAnUnplacedPeer) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    Machine ana{Device("Ana", "maquina-ana", {{0, 0, 1920, 1080}})};
    Device peer("Par", "maquina-par", {});
    {
        kiv::test::ScopedEnv env("KIV_HOME", ana.device.home.path().string());
        ASSERT_TRUE(kiv::identity::save_peer({peer.id(), peer.name, "linux"}));
    }
    Child ana_run(hosts.in(1, {kiv::test::kiv_bin(), "run", "--edge", "right"}), ana.device.env());
    std::smatch match;
    ASSERT_TRUE(ana_run.wait_for("na porta ", 10s)) << ana_run.output();
    std::string started = ana_run.output();
    ASSERT_TRUE(std::regex_search(started, match, std::regex("na porta (\\d+)")));
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    int answer = -1;
    std::thread dialler(
        [&] { answer = peer_waiting_for_enter(hosts, 2, hosts.address(1), port, peer); });
    ASSERT_TRUE(ana_run.wait_for("conectado a Par", 20s)) << ana_run.output();
    // A push high up on the right edge, away from the corners.
    const auto detached = ana.count("detach");
    EXPECT_TRUE(eventually([&] {
        ana.feed(R"({"kind":"motion","x":1919,"y":100,"dx":10,"dy":0})");
        return ana.count("detach") > detached;
    })) << ana.log();
    dialler.join();
    EXPECT_EQ(answer, 0) << ana_run.output();
}

}  // namespace
