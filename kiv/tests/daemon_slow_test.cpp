// Whole daemons: `kiv run` processes on test hosts (network namespaces joined by one private
// segment) with their own configuration folders, finding each other through real mDNS. Each
// side is paired with the other by writing its identity and the other's peer entry directly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "daemon/state.hpp"
#include "identity.hpp"
#include "peers.hpp"
#include "support/netns.hpp"
#include "support/support.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::test::Child;
using kiv::test::NetHosts;
using kiv::test::ScopedEnv;
using kiv::test::TempDir;
using Clock = std::chrono::steady_clock;

struct Device {
    std::string name;
    std::string machine;
    TempDir home;
    kiv::identity::Identity identity;

    Device(std::string name_, std::string machine_)
        : name(std::move(name_)), machine(std::move(machine_)) {
        auto made = kiv::identity::Identity::generate(home / "identity.json", name,
                                                      kiv::identity::machine_id_of(machine));
        EXPECT_TRUE(made.has_value());
        identity = *made;
    }

    // What `kiv pair` leaves behind: each side stores the other as a peer.
    void trust(const Device& other) const {
        ScopedEnv env("KIV_HOME", home.path().string());
        ASSERT_TRUE(kiv::identity::save_peer({other.identity.public_key, other.name, "linux"}));
    }

    kiv::test::Env env(kiv::test::Env extra = {}) const {
        extra.insert({{"KIV_HOME", home.path().string()},
                      {"KIV_MACHINE", machine},
                      {"KIV_MDNS_INTERFACES", NetHosts::INTERFACE}});
        return extra;
    }
};

std::unique_ptr<Child> run_daemon(const NetHosts& hosts, int host, const Device& device,
                                  kiv::test::Env extra = {}) {
    return std::make_unique<Child>(hosts.in(host, {kiv::test::kiv_bin(), "run"}),
                                   device.env(std::move(extra)));
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Waits until `line` has appeared `times` times in the child's output.
bool wait_lines(const Child& child, const std::string& line, std::size_t times,
                std::chrono::milliseconds timeout) {
    auto until = Clock::now() + timeout;
    while (count(child.output(), line + "\n") < times) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::uint16_t port_of(const Child& child, const std::string& name) {
    std::smatch match;
    std::string output = child.output();
    std::regex start("kiv rodando como \"" + name + "\" na porta (\\d+)");
    if (!std::regex_search(output, match, start))
        return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

// Established TCP connections inside host `host` as "local remote" address pairs.
std::vector<std::string> established(const NetHosts& hosts, int host) {
    auto listed = kiv::test::run(hosts.in(host, {"ss", "-Htn", "state", "established"}));
    std::vector<std::string> pairs;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string recv_q, send_q, local, remote;
        if (fields >> recv_q >> send_q >> local >> remote)
            pairs.push_back(local + " " + remote);
    }
    return pairs;
}

TEST(DaemonLive, PairedDaemonsConnectReconnectAndOutliveASilentPeer) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    Device ana("Ana", "maquina-ana"), bia("Bia", "maquina-bia");
    ana.trust(bia);
    bia.trust(ana);
    auto ana_run = run_daemon(hosts, 1, ana);
    auto bia_run = run_daemon(hosts, 2, bia);
    ASSERT_TRUE(ana_run->wait_for("conectado a Bia\n", 30s)) << ana_run->output();
    ASSERT_TRUE(bia_run->wait_for("conectado a Ana\n", 30s)) << bia_run->output();
    const auto ana_port = port_of(*ana_run, "Ana"), bia_port = port_of(*bia_run, "Bia");
    ASSERT_NE(ana_port, 0);
    ASSERT_NE(bia_port, 0);

    // One connection remains, dialled by the side whose identifier sorts first.
    const bool ana_dials =
        kiv::daemon::sorts_first(ana.identity.public_key, bia.identity.public_key);
    const int dialler = ana_dials ? 1 : 2;
    const std::string expected_remote = ana_dials
                                            ? fmt::format("{}:{}", hosts.address(2), bia_port)
                                            : fmt::format("{}:{}", hosts.address(1), ana_port);
    std::vector<std::string> connections;
    for (auto until = Clock::now() + 10s; Clock::now() < until;
         std::this_thread::sleep_for(200ms)) {
        connections = established(hosts, dialler);
        if (connections.size() == 1)
            break;
    }
    ASSERT_EQ(connections.size(), 1u) << ::testing::PrintToString(connections);
    EXPECT_TRUE(connections[0].ends_with(" " + expected_remote)) << connections[0];

    // Killed without warning: Ana notices, and takes Bia back when it returns.
    bia_run->signal(SIGKILL);
    bia_run->wait();
    EXPECT_TRUE(wait_lines(*ana_run, "desconectado de Bia", 1, 25s)) << ana_run->output();
    bia_run = run_daemon(hosts, 2, bia);
    EXPECT_TRUE(wait_lines(*ana_run, "conectado a Bia", 2, 30s)) << ana_run->output();
    ASSERT_TRUE(bia_run->wait_for("conectado a Ana\n", 30s)) << bia_run->output();

    // Stopped: 20 s without data end the session; it comes back once Bia runs again.
    auto stopped = Clock::now();
    bia_run->signal(SIGSTOP);
    EXPECT_TRUE(wait_lines(*ana_run, "desconectado de Bia", 2, 35s)) << ana_run->output();
    EXPECT_GE(Clock::now() - stopped, 14s) << "ended before the silence limit";
    bia_run->signal(SIGCONT);
    EXPECT_TRUE(wait_lines(*ana_run, "conectado a Bia", 3, 30s)) << ana_run->output();

    ana_run->signal(SIGTERM);
    bia_run->signal(SIGINT);
    EXPECT_EQ(ana_run->wait(), 0) << ana_run->output();
    EXPECT_EQ(bia_run->wait(), 0) << bia_run->output();
    EXPECT_TRUE(ana_run->wait_for("kiv parou\n", 1s));
}

// Opens `count` TCP connections from host `from` to address:port, sends nothing, and returns
// how many the daemon closed within `within`.
int silent_connections_closed(const NetHosts& hosts, int from, const std::string& address,
                              std::uint16_t port, int count, std::chrono::milliseconds within) {
    auto result = kiv::test::run_forked([&] {
        int ns = ::open(("/var/run/netns/" + hosts.name(from)).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0)
            return 255;
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
        std::vector<pollfd> sockets;
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
                return 254;
            sockets.push_back({fd, POLLIN, 0});
        }
        int closed = 0;
        for (auto until = Clock::now() + within; closed < count && Clock::now() < until;) {
            ::poll(sockets.data(), sockets.size(), 50);
            for (auto& s : sockets) {
                if (s.fd >= 0 && (s.revents & (POLLIN | POLLHUP))) {
                    ::close(s.fd);
                    s.fd = -1;
                    ++closed;
                }
            }
        }
        return closed;
    });
    return result.exit_code;
}

TEST(DaemonLive, SilentStrangersCannotCrowdOutAPeer) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    Device ana("Ana", "maquina-ana"), bia("Bia", "maquina-bia");
    ana.trust(bia);
    bia.trust(ana);
    auto ana_run = run_daemon(hosts, 1, ana,
                              {{"KIV_TEST_MAX_PENDING", "4"}, {"KIV_TEST_HANDSHAKE_MS", "2000"}});
    ASSERT_TRUE(ana_run->wait_for("na porta ", 10s)) << ana_run->output();
    auto port = port_of(*ana_run, "Ana");

    // Twelve silent connections: all but the newest four are dropped at once, those four once
    // their handshake time is up.
    auto started = Clock::now();
    std::thread strangers([&] {
        EXPECT_EQ(silent_connections_closed(hosts, 2, hosts.address(1), port, 12, 1000ms), 8);
        EXPECT_EQ(silent_connections_closed(hosts, 2, hosts.address(1), port, 12, 6000ms), 12);
    });
    auto bia_run = run_daemon(hosts, 2, bia);
    EXPECT_TRUE(ana_run->wait_for("conectado a Bia\n", 30s)) << ana_run->output();
    strangers.join();
    EXPECT_LT(Clock::now() - started, 30s);
}

}  // namespace
