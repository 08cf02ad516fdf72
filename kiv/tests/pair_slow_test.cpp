// `kiv pair` between real processes on two test hosts (network namespaces on a private segment),
// each with its own configuration folder, name and machine, finding each other over mDNS kept
// to the segment.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "identity.hpp"
#include "pair/pair.hpp"
#include "support/netns.hpp"
#include "support/support.hpp"

using kiv::test::Child;
using kiv::test::NetHosts;
using namespace std::chrono_literals;

namespace {

// One device: a configuration folder of its own on test host `host`.
struct Device {
    Device(int host_number, std::string device_name)
        : host(host_number), name(std::move(device_name)) {}

    int host;
    std::string name;
    kiv::test::TempDir home;

    kiv::test::Env env() const {
        return {{"KIV_HOME", home.path().string()},
                {"KIV_NAME", name},
                {"KIV_MACHINE", "machine-" + name},
                {"KIV_MDNS_INTERFACES", NetHosts::INTERFACE}};
    }
    std::unique_ptr<Child> pair(const NetHosts& hosts, std::vector<std::string> flags) const {
        flags.insert(flags.begin(), {kiv::test::kiv_bin(), "pair"});
        return std::make_unique<Child>(hosts.in(host, flags), env());
    }
    std::string id() const {
        auto identity = kiv::identity::parse_identity(kiv::test::read_file(home / "identity.json"));
        EXPECT_TRUE(identity.has_value());
        return identity ? identity->public_key : std::string{};
    }
    std::string peers() const { return kiv::test::run({kiv::test::kiv_bin(), "peers"}, env()).out; }
};

// The JSON step lines of a run's output, in order.
std::vector<std::string> steps(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("{\"step\""))
            lines.push_back(line);
    }
    return lines;
}

std::string failed(std::string_view reason) {
    return R"({"step":"failed","reason":")" + std::string(reason) + "\"}";
}

// Checks that a successful run printed searching, found, waiting, done; returns the code.
std::string check_paired(const std::vector<std::string>& lines, const std::string& other) {
    EXPECT_EQ(lines.size(), 4u);
    if (lines.size() != 4)
        return {};
    const std::regex searching(R"re(\{"step":"searching","port":[1-9]\d*\})re");
    const std::regex found_other(R"re(\{"step":"found","name":")re" + other +
                                 R"re(","code":"(\d{3} \d{3})"\})re");
    EXPECT_TRUE(std::regex_match(lines[0], searching)) << lines[0];
    std::smatch found;
    EXPECT_TRUE(std::regex_match(lines[1], found, found_other)) << lines[1];
    EXPECT_EQ(lines[2], R"({"step":"waiting","name":")" + other + "\"}");
    EXPECT_EQ(lines[3], R"({"step":"done","name":")" + other + "\"}");
    return found.size() > 1 ? found[1].str() : std::string{};
}

}  // namespace

TEST(PairLive, TwoHostsPairAndStoreEachOther) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    Device ana{1, "Ana"}, bia{2, "Bia"};
    auto a = ana.pair(hosts, {"--yes"});
    auto b = bia.pair(hosts, {"--yes"});
    EXPECT_EQ(a->wait(60s), 0) << a->output();
    EXPECT_EQ(b->wait(60s), 0) << b->output();
    auto code = check_paired(steps(a->output()), "Bia");
    EXPECT_EQ(check_paired(steps(b->output()), "Ana"), code);
    // The question shows the other device's short identifier beside the code.
    EXPECT_TRUE(a->output().contains("código " + code + " com \"Bia\" (" +
                                     kiv::identity::short_id(bia.id()) + ")"))
        << a->output();
    EXPECT_TRUE(b->output().contains("código " + code + " com \"Ana\" (" +
                                     kiv::identity::short_id(ana.id()) + ")"))
        << b->output();
    EXPECT_EQ(ana.peers(), bia.id() + "\t-\tBia\n");
    EXPECT_EQ(bia.peers(), ana.id() + "\t-\tAna\n");
}

TEST(PairLive, RefusalOnEitherSide) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    for (bool ana_accepts : {false, true}) {
        SCOPED_TRACE(ana_accepts ? "Bia refuses" : "Ana refuses");
        Device ana{1, "Ana"}, bia{2, "Bia"};
        auto a = ana.pair(hosts, {ana_accepts ? "--yes" : "--no"});
        auto b = bia.pair(hosts, {ana_accepts ? "--no" : "--yes"});
        EXPECT_EQ(a->wait(60s), 1);
        EXPECT_EQ(b->wait(60s), 1);
        auto refusing = steps((ana_accepts ? b : a)->output());
        auto accepting = steps((ana_accepts ? a : b)->output());
        ASSERT_FALSE(refusing.empty() || accepting.empty());
        EXPECT_EQ(refusing.back(), failed(kiv::pair::REFUSED_HERE)) << refusing.back();
        EXPECT_EQ(accepting.back(), failed(kiv::pair::REFUSED_THERE)) << accepting.back();
        EXPECT_EQ(ana.peers(), "");
        EXPECT_EQ(bia.peers(), "");
    }
}

TEST(PairLive, NoDeviceInPairingMode) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    Device ana{1, "Ana"};
    auto a = ana.pair(hosts, {"--yes", "--timeout", "2"});
    EXPECT_EQ(a->wait(30s), 1);
    auto lines = steps(a->output());
    ASSERT_EQ(lines.size(), 2u) << a->output();
    EXPECT_EQ(lines[1], failed(kiv::pair::NOBODY_IN_TIME));
}

TEST(PairLive, CancelEndsQuicklyAndWithdrawsTheAdvertisement) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    Child browser(hosts.in(
        2, {"/usr/bin/python3", std::string(KIV_SOURCE_DIR) + "/kiv/tests/support/mdns_browse.py",
            "_kiv._tcp.local.", "30"}));
    ASSERT_TRUE(browser.wait_for("browsing\n")) << browser.output();
    Device ana{1, "Ana"};
    auto a = ana.pair(hosts, {"--yes"});
    ASSERT_TRUE(a->wait_for("{\"step\":\"searching\"")) << a->output();
    std::string service = "pair-" + kiv::identity::short_id(ana.id()) + "._kiv._tcp.local.";
    ASSERT_TRUE(browser.wait_for("added " + service)) << browser.output();
    auto cancelled = std::chrono::steady_clock::now();
    a->signal(SIGINT);
    ASSERT_TRUE(a->wait_for(failed(kiv::pair::CANCELLED), 5s)) << a->output();
    auto took = std::chrono::steady_clock::now() - cancelled;
    // The search looks at the flag every 300 ms; leave room for a loaded machine.
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_EQ(a->wait(), 1);
    EXPECT_TRUE(browser.wait_for("removed " + service + "\n", 5s)) << browser.output();
}
