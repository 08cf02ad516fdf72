// The pairing bridge against a real `kiv pair --yes` process, both finding each other over mDNS
// kept to the loopback interface, each with its own configuration folder.
#include <gtest/gtest.h>

#include <thread>

#include "identity.hpp"
#include "peers.hpp"
#include "shell/commands.hpp"
#include "shell/headless_host.hpp"
#include "shell/pairing.hpp"
#include "shell/shared.hpp"
#include "support/headless_shell.hpp"
#include "support/support.hpp"

namespace tessaloom {
namespace {

using namespace std::chrono_literals;

// This side's name and interfaces, set before the shell's identity is made.
struct OnLoopback {
    kiv::test::ScopedEnv name{"KIV_NAME", "Mesa"};
    kiv::test::ScopedEnv interfaces{"KIV_MDNS_INTERFACES", "lo"};
};

class PairingWithKiv : public ::testing::Test, public OnLoopback, public test::HeadlessShell {
  protected:
    kiv::test::TempDir other_home;

    ~PairingWithKiv() override { cancel_pairing(*context.shared); }

    std::vector<std::string> steps() const { return emitted_to_all("pareamento"); }
    bool wait_step(const std::string& text) {
        auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& step : steps())
                if (step.find(text) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST_F(PairingWithKiv, BothSidesStoreTheOther) {
    kiv::test::Env env{{"KIV_HOME", other_home.path().string()},
                       {"KIV_NAME", "Fone"},
                       {"KIV_MACHINE", "maquina-fone"},
                       {"KIV_MDNS_INTERFACES", "lo"}};
    kiv::test::Child other({kiv::test::kiv_bin(), "pair", "--yes", "--timeout", "60"}, env);
    ASSERT_TRUE(dispatch_and_wait(context, "parear_iniciar", "{}", "parear"));
    ASSERT_TRUE(wait_step(R"("step":"found")")) << other.output();
    ASSERT_TRUE(dispatch_and_wait(context, "parear_responder", R"({"sim":true})", "parear"));
    ASSERT_TRUE(wait_step(R"("step":"done")")) << other.output();
    auto seen = steps();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].starts_with(R"({"step":"searching","port":)"));
    EXPECT_TRUE(seen[1].starts_with(R"({"step":"found","name":"Fone")"));
    EXPECT_EQ(seen[2], R"({"step":"waiting","name":"Fone"})");
    EXPECT_EQ(seen[3], R"({"step":"done","name":"Fone"})");
    EXPECT_EQ(other.wait(30s), 0) << other.output();
    EXPECT_NE(kiv::test::read_file(home / "peers.json").find("Fone"), std::string::npos);
    EXPECT_NE(kiv::test::read_file(other_home / "peers.json").find(own.public_key),
              std::string::npos);
}

}  // namespace
}  // namespace tessaloom
