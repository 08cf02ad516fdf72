// The setup step over the headless host: tray, core events to every window, hidden panel, first
// window, the update wake-up.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "events.hpp"
#include "shell/headless_host.hpp"
#include "shell/invoke.hpp"
#include "shell/setup.hpp"
#include "shell/shared.hpp"
#include "support/support.hpp"

namespace tessaloom {
namespace {

using namespace std::chrono_literals;

class ShellSetup : public ::testing::Test {
  protected:
    kiv::test::TempDir home;
    kiv::test::ScopedEnv kiv_home{"KIV_HOME", home.path().string()};
    kiv::test::ScopedEnv language{"LANGUAGE", "pt_BR"};
    kiv::test::ScopedEnv abrir{"TESSALOOM_ABRIR", std::nullopt};
    std::shared_ptr<Shared> shared = std::make_shared<Shared>(kiv::daemon::Daemon(nullptr));

    // The forwarder that setup starts runs for the life of the process, like the host it
    // calls: each test's host is never destroyed for that reason (the program leaves with
    // _Exit for the same reason), or an event at exit would reach a destroyed host.
    static HeadlessHost& host_of_test(int test) {
        static auto* hosts = new std::array<HeadlessHost, 4>;
        return hosts->at(std::size_t(test));
    }

    bool saw(HeadlessHost& host, const std::string& call, std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            auto calls = host.calls();
            if (std::find(calls.begin(), calls.end(), call) != calls.end())
                return true;
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
};

TEST_F(ShellSetup, TrayHiddenPanelWelcomeAndEventsToEveryWindow) {
    auto& host = host_of_test(0);
    Context context{shared, host};
    ASSERT_TRUE(setup(context, false));
    auto tray = host.tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->id, "tessaloom");
    EXPECT_EQ(tray->tooltip, "Tessaloom");
    EXPECT_EQ(tray->menu.front().text, "Abrir o Tessaloom");
    EXPECT_GT(tray->icon_png.size(), 8u);
    EXPECT_FALSE(*host.is_visible("painel"));
    EXPECT_TRUE(*host.is_visible("boas-vindas"));

    kiv::events::emit(kiv::events::FileReceived{"Sala", "/tmp/a b"});
    EXPECT_TRUE(saw(host, R"(emit * kiv {"kind":"fileReceived","from":"Sala","path":"/tmp/a b"})"));

    // A click on the icon toggles the panel.
    host.click_tray({100, 5});
    EXPECT_TRUE(*host.is_visible("painel"));
    host.click_tray({100, 5});
    EXPECT_FALSE(*host.is_visible("painel"));
}

TEST_F(ShellSetup, AbrirOverridesAndTrayFailureEndsSetup) {
    kiv::test::ScopedEnv parear("TESSALOOM_ABRIR", "parear");
    auto& host = host_of_test(1);
    Context context{shared, host};
    ASSERT_TRUE(setup(context, true));
    EXPECT_TRUE(*host.is_visible("parear"));
    EXPECT_FALSE(host.has_window("boas-vindas"));

    auto& broken = host_of_test(2);
    broken.fail_tray = true;
    Context failing{shared, broken};
    EXPECT_FALSE(setup(failing, false));
    EXPECT_FALSE(broken.has_window("painel"));
}

TEST_F(ShellSetup, PokeBeforeAndAfterSetupNeverBlocks) {
    poke_update_thread(false);
    Context context{shared, host_of_test(3)};
    ASSERT_TRUE(setup(context, false));
    poke_update_thread(true);
    poke_update_thread(false);
    stop_update_thread();
}

TEST(ShellInvoke, DeclinedCommandsAreNotFoundAndRepliesSettleOnce) {
    HeadlessHost host;
    Context context{std::make_shared<Shared>(kiv::daemon::Daemon(nullptr)), host};
    std::vector<std::pair<bool, std::string>> answers;
    auto call = [&](std::string command) {
        return Call{"main", std::move(command), kiv::json::Value(kiv::json::Object{}),
                    Reply([&](bool ok, std::string text) { answers.emplace_back(ok, text); })};
    };
    invoke(invoke_handler(), context, call("inexistente"));
    InvokeHandler only_ping = [](const Context&, Call& c) {
        if (c.command != "ping")
            return false;
        c.reply.resolve("\"pong\"");
        c.reply.reject("late");
        return true;
    };
    invoke(only_ping, context, call("ping"));
    invoke(only_ping, context, call("Ping "));
    EXPECT_EQ(answers,
              (std::vector<std::pair<bool, std::string>>{{false, "Command inexistente not found"},
                                                         {true, "\"pong\""},
                                                         {false, "Command Ping  not found"}}));
}

}  // namespace
}  // namespace tessaloom
