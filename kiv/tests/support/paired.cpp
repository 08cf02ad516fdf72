#include "support/paired.hpp"

#include <gtest/gtest.h>

#include "peers.hpp"

namespace kiv::test {

PairedDevice::PairedDevice(std::string device_name, std::string machine_name)
    : name(std::move(device_name)), machine(std::move(machine_name)) {
    auto made = identity::Identity::generate(home / "identity.json", name,
                                             identity::machine_id_of(machine));
    EXPECT_TRUE(made.has_value());
    if (made)
        identity = *made;
}

void PairedDevice::trust(const PairedDevice& other) const {
    ScopedEnv env_home("KIV_HOME", home.path().string());
    EXPECT_TRUE(identity::save_peer({other.identity.public_key, other.name, "linux"}));
}

Env PairedDevice::env(Env extra) const {
    extra.insert({{"KIV_HOME", home.path().string()},
                  {"KIV_MACHINE", machine},
                  {"KIV_MDNS_INTERFACES", NetHosts::INTERFACE}});
    return extra;
}

std::unique_ptr<Child> PairedDevice::run(const NetHosts& hosts, int host, Env extra) const {
    return std::make_unique<Child>(hosts.in(host, {kiv_bin(), "run"}), env(std::move(extra)));
}

Finished PairedDevice::command(std::vector<std::string> args, Env extra) const {
    args.insert(args.begin(), kiv_bin());
    return test::run(args, env(std::move(extra)));
}

}  // namespace kiv::test
