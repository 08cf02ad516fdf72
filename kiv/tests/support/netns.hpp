// Test hosts: network namespaces on one private Ethernet segment (scripts/netns hold), for tests
// that run real peers, mDNS included, without a packet reaching this machine's own networks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace kiv::test {

class NetHosts {
  public:
    // Sets up `count` hosts; check ready() (false when not root or when setup failed).
    explicit NetHosts(int count);
    ~NetHosts();  // removes the hosts and everything still running in them
    NetHosts(const NetHosts&) = delete;
    NetHosts& operator=(const NetHosts&) = delete;

    bool ready() const { return !names_.empty(); }
    // What went wrong when not ready.
    const std::string& problem() const { return problem_; }

    // Host i, from 1: its namespace name and its IPv4 address on the segment.
    const std::string& name(int i) const { return names_.at(i - 1); }
    const std::string& address(int i) const { return addresses_.at(i - 1); }
    // The interface every host has on the segment ("eth0").
    static constexpr const char* INTERFACE = "eth0";

    // argv wrapped to run inside host i.
    std::vector<std::string> in(int i, std::vector<std::string> argv) const;

  private:
    std::unique_ptr<Child> holder_;
    std::vector<std::string> names_;
    std::vector<std::string> addresses_;
    std::string problem_;
};

// Skips the current test when hosts cannot be made here (not root).
#define KIV_REQUIRE_NET_HOSTS(hosts)                                                   \
    do {                                                                               \
        if (!::kiv::test::is_root())                                                   \
            GTEST_SKIP() << "precisa de root para criar namespaces de rede";           \
        ASSERT_TRUE((hosts).ready()) << "scripts/netns falhou: " << (hosts).problem(); \
    } while (false)

}  // namespace kiv::test
