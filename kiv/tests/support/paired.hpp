// Paired devices for tests that run whole daemons on test hosts: each has its own configuration
// folder and identity, trusts the other as `kiv pair` would leave it, and runs `kiv run` inside
// a host with its environment.
#pragma once

#include <memory>
#include <string>

#include "identity.hpp"
#include "support/netns.hpp"
#include "support/support.hpp"

namespace kiv::test {

struct PairedDevice {
    std::string name;
    std::string machine;
    TempDir home;
    identity::Identity identity;

    PairedDevice(std::string device_name, std::string machine_name);
    // What `kiv pair` leaves behind on this side.
    void trust(const PairedDevice& other) const;
    Env env(Env extra = {}) const;
    // `kiv run` inside host `host`.
    std::unique_ptr<Child> run(const NetHosts& hosts, int host, Env extra = {}) const;
    // Another kiv command with this device's environment, outside the hosts.
    Finished command(std::vector<std::string> args, Env extra = {}) const;
};

}  // namespace kiv::test
