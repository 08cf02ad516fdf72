// Discovery between real responders: inside a private network namespace of this process, and
// between `kiv discover` processes on test hosts, with python3-zeroconf as an independent browser.
// mDNS never leaves the namespaces these tests create.
#include <sched.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "discovery/discovery.hpp"
#include "support/netns.hpp"
#include "support/support.hpp"

namespace d = kiv::discovery;
using namespace std::chrono_literals;
using kiv::test::Child;
using kiv::test::NetHosts;

namespace {

const std::string ANA = "a1a1a1a1" + std::string(56, '0');
const std::string BIA = "b2b2b2b2" + std::string(56, '1');

struct Device {
    std::string name;
    std::string public_key;
};

// Moves this (forked) process into a fresh network namespace holding only lo, and keeps mDNS
// there.
bool isolate_on_loopback() {
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    ::setenv("KIV_MDNS_INTERFACES", "lo", 1);
    return kiv::test::run({"ip", "link", "set", "lo", "up"}).exit_code == 0;
}

std::string line_of(const d::Found& found) {
    return d::debug_text(found) + "\n";
}

std::vector<std::string> discover(std::vector<std::string> flags) {
    flags.insert(flags.begin(), {kiv::test::kiv_bin(), "discover"});
    return flags;
}

const kiv::test::Env ON_SEGMENT{{"KIV_MDNS_INTERFACES", NetHosts::INTERFACE}};

}  // namespace

TEST(DiscoveryLive, RunAndPairingSideBySideInOneProcess) {
    if (!kiv::test::is_root())
        GTEST_SKIP() << "precisa de root para criar um namespace de rede";
    auto result = kiv::test::run_forked([] {
        if (!isolate_on_loopback())
            return 2;
        Device ana{"Ana", ANA};
        auto run = d::Discovery::start(ana, 4001, false);
        auto pairing = d::Discovery::start(ana, 4002, true);
        auto all = d::Discovery::browse_only();
        if (!run || !pairing || !all)
            return 3;
        EXPECT_EQ(run->service_name(), "run-a1a1a1a1._kiv._tcp.local");
        EXPECT_EQ(pairing->service_name(), "pair-a1a1a1a1._kiv._tcp.local");
        EXPECT_EQ(all->service_name(), std::nullopt);

        // Browse-only leaves nobody out: it sees this device once per mode.
        const d::Found as_run{ANA, "Ana", {{127, 0, 0, 1}}, 4001, false, "linux"};
        const d::Found as_pairing{ANA, "Ana", {{127, 0, 0, 1}}, 4002, true, "linux"};
        bool saw_run = false, saw_pairing = false;
        auto until = std::chrono::steady_clock::now() + 15s;
        while (!(saw_run && saw_pairing)) {
            auto found = all->receiver().recv_deadline(until);
            if (!found)
                break;
            saw_run |= *found == as_run;
            saw_pairing |= *found == as_pairing;
        }
        EXPECT_TRUE(saw_run && saw_pairing);
        // The advertising discoveries heard the same announcements but never find themselves.
        EXPECT_EQ(run->receiver().try_recv().error(), kiv::chan::RecvError::Empty);
        EXPECT_EQ(pairing->receiver().try_recv().error(), kiv::chan::RecvError::Empty);

        // A consumer blocked on the queue returns once stop has closed it.
        auto receiver = std::move(all->receiver());
        std::thread consumer([&] {
            while (receiver.recv()) {
            }
        });
        std::this_thread::sleep_for(200ms);
        all->stop();
        consumer.join();
        EXPECT_EQ(receiver.try_recv().error(), kiv::chan::RecvError::Disconnected);
        pairing->stop();
        pairing->stop();  // a second stop is harmless
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

TEST(DiscoveryLive, TwoHostsFindEachOtherOncePerMode) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    // Both stay long enough for Ana's second address to reach Bia on a loaded machine.
    Child ana(
        hosts.in(1, discover({"--id", ANA, "--name", "Ana", "--port", "4001", "--seconds", "15"})),
        ON_SEGMENT);
    Child bia(hosts.in(2, discover({"--id", BIA, "--name", "Estação Bia", "--port", "4002",
                                    "--pair-port", "4003", "--seconds", "20"})),
              ON_SEGMENT);
    const d::Ipv4 ana_address{198, 18, 0, 1}, bia_address{198, 18, 0, 2};
    EXPECT_TRUE(ana.wait_for(line_of({BIA, "Estação Bia", {bia_address}, 4002, false, "linux"})))
        << ana.output();
    EXPECT_TRUE(ana.wait_for(line_of({BIA, "Estação Bia", {bia_address}, 4003, true, "linux"})))
        << ana.output();
    EXPECT_TRUE(bia.wait_for(line_of({ANA, "Ana", {ana_address}, 4001, false, "linux"})))
        << bia.output();
    // A second address on Ana's link is published and reported with the first one.
    ASSERT_EQ(kiv::test::run({"ip", "-n", hosts.name(1), "addr", "add", "198.18.0.77/24", "dev",
                              NetHosts::INTERFACE})
                  .exit_code,
              0);
    const d::Ipv4 second{198, 18, 0, 77};
    auto both = [&](d::Ipv4 first, d::Ipv4 then) {
        return line_of({ANA, "Ana", {first, then}, 4001, false, "linux"});
    };
    auto until = std::chrono::steady_clock::now() + 15s;
    while (!bia.output().contains(both(ana_address, second)) &&
           !bia.output().contains(both(second, ana_address)) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(bia.output().contains(both(ana_address, second)) ||
                bia.output().contains(both(second, ana_address)))
        << bia.output();
    EXPECT_EQ(ana.wait(), 0);
    EXPECT_EQ(bia.wait(), 0);
    EXPECT_TRUE(ana.output().ends_with("fim\n")) << ana.output();
    // Nobody finds itself, whatever its mode.
    EXPECT_EQ(ana.output().find("id: \"" + ANA), std::string::npos) << ana.output();
    EXPECT_EQ(bia.output().find("id: \"" + BIA), std::string::npos) << bia.output();
}

TEST(DiscoveryLive, IndependentBrowserSeesAdvertisementUntilStop) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    Child browser(hosts.in(
        2, {"/usr/bin/python3", std::string(KIV_SOURCE_DIR) + "/kiv/tests/support/mdns_browse.py",
            "_kiv._tcp.local.", "20"}));
    ASSERT_TRUE(browser.wait_for("browsing\n")) << browser.output();
    Child ana(hosts.in(1, discover({"--id", ANA, "--name", "Ana é", "--port", "4001", "--pair-port",
                                    "4002", "--seconds", "4"})),
              ON_SEGMENT);
    auto added = [&](const char* mode, int port, const char* pair) {
        return fmt::format(
            "added {}-a1a1a1a1._kiv._tcp.local. server=kiv-a1a1a1a1.local. port={} "
            "addresses=198.18.0.1 txt=[\"id={}\", \"name=Ana \\u00e9\", \"pair={}\", "
            "\"os=linux\"]\n",
            mode, port, ANA, pair);
    };
    EXPECT_TRUE(browser.wait_for(added("run", 4001, "0"))) << browser.output();
    EXPECT_TRUE(browser.wait_for(added("pair", 4002, "1"))) << browser.output();
    ASSERT_TRUE(ana.wait_for("fim\n", 15s)) << ana.output();
    EXPECT_EQ(ana.wait(), 0);
    // Withdrawn at stop: far sooner than the records would expire (two minutes).
    EXPECT_TRUE(browser.wait_for("removed run-a1a1a1a1._kiv._tcp.local.\n", 5s))
        << browser.output();
    EXPECT_TRUE(browser.wait_for("removed pair-a1a1a1a1._kiv._tcp.local.\n", 5s))
        << browser.output();
}
