// `kiv run` on an X server (Xvfb) reached from a test host through the socket file: the real
// monitors and `controllable` in `kiv status`, a daemon that outlives a lost or restarted
// server, no server at all, and a Wayland session.
#include <gtest/gtest.h>

#include <thread>

#include "daemon/status.hpp"
#include "identity.hpp"
#include "support/netns.hpp"
#include "support/support.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::daemon::Status;
using kiv::input::Rect;
using kiv::test::Child;
using kiv::test::NetHosts;
using kiv::test::ScopedEnv;
using kiv::test::TempDir;

constexpr Rect LEFT{0, 0, 1920, 1080};
constexpr Rect RIGHT{1920, 0, 1920, 1080};

template <class Check>
bool eventually(Check check, std::chrono::milliseconds timeout = 20s) {
    for (auto until = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
        if (check())
            return true;
    }
    return check();
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class DaemonX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kiv::test::have_xvfb())
            GTEST_SKIP() << "Xvfb não instalado";
        auto made = kiv::identity::Identity::generate(home_ / "identity.json", "Ana",
                                                      kiv::identity::machine_id_of("maquina"));
        ASSERT_TRUE(made);
    }

    // A daemon on a test host with `extra` in its environment (DISPLAY and the session).
    std::unique_ptr<Child> run(const NetHosts& hosts, kiv::test::Env extra) {
        extra.insert({{"KIV_HOME", home_.path().string()},
                      {"KIV_MACHINE", "maquina"},
                      {"KIV_MDNS_INTERFACES", NetHosts::INTERFACE}});
        env_ = extra;
        return std::make_unique<Child>(hosts.in(1, {kiv::test::kiv_bin(), "run"}), extra);
    }

    std::optional<Status> status() {
        auto shown = kiv::test::run({kiv::test::kiv_bin(), "status"}, env_);
        if (shown.exit_code != 0)
            return std::nullopt;
        auto decoded = kiv::json::decode<Status>(shown.out);
        return decoded ? std::optional(*decoded) : std::nullopt;
    }

    TempDir home_;
    kiv::test::Env env_;
    // The daemon's session is described only by what each test sets.
    ScopedEnv no_display_{"DISPLAY", std::nullopt};
    ScopedEnv no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnv no_session_{"XDG_SESSION_TYPE", std::nullopt};
    ScopedEnv no_test_input_{"KIV_TEST_INPUT", std::nullopt};
};

TEST_F(DaemonX11, ShowsTheMonitorsAndOutlivesALostAndRestartedServer) {
    NetHosts hosts(1);
    KIV_REQUIRE_NET_HOSTS(hosts);
    kiv::test::Xvfb server(3840, 1080);
    server.set_monitors({LEFT, RIGHT}, 1);
    auto daemon = run(hosts, {{"DISPLAY", server.display()}});
    auto shows_monitors = [&] {
        auto s = status();
        return s && s->controllable && s->monitors == std::vector<Rect>{RIGHT, LEFT} &&
               s->monitor_numbers == std::vector<std::uint32_t>{1, 2};
    };
    ASSERT_TRUE(eventually(shows_monitors))
        << daemon->output() << kiv::test::run({kiv::test::kiv_bin(), "status"}, env_).out;

    server.kill();
    EXPECT_TRUE(eventually([&] {
        auto s = status();
        return s && !s->controllable;
    })) << daemon->output();

    server.restart();
    server.set_monitors({LEFT, RIGHT}, 1);
    EXPECT_TRUE(eventually(shows_monitors)) << daemon->output();
}

TEST_F(DaemonX11, NoServerLeavesTheMachineUncontrollable) {
    NetHosts hosts(1);
    KIV_REQUIRE_NET_HOSTS(hosts);
    for (const char* display : {"", ":97"}) {
        SCOPED_TRACE(display);
        kiv::test::Env env;
        if (*display)
            env["DISPLAY"] = display;
        auto daemon = run(hosts, env);
        std::optional<Status> s;
        ASSERT_TRUE(eventually([&] { return (s = status()).has_value(); })) << daemon->output();
        EXPECT_FALSE(s->controllable);
        EXPECT_TRUE(s->monitors.empty());
        daemon->signal(SIGTERM);
        daemon->wait();
    }
}

TEST_F(DaemonX11, AWaylandSessionSharesNoInputAndSaysSoOnce) {
    NetHosts hosts(1);
    KIV_REQUIRE_NET_HOSTS(hosts);
    kiv::test::Xvfb server;
    const std::string line = "teclado e mouse indisponíveis: sessão Wayland";
    for (auto session : std::vector<kiv::test::Env>{{{"WAYLAND_DISPLAY", "wayland-0"}},
                                                    {{"XDG_SESSION_TYPE", "wayland"}}}) {
        session["DISPLAY"] = server.display();
        auto daemon = run(hosts, session);
        ASSERT_TRUE(daemon->wait_for(line, 30s)) << daemon->output();
        for (int i = 0; i < 5; ++i) {
            auto s = status();
            ASSERT_TRUE(s);
            EXPECT_FALSE(s->controllable);
            std::this_thread::sleep_for(500ms);
        }
        EXPECT_EQ(count(daemon->output(), line), 1u) << daemon->output();
        daemon->signal(SIGTERM);
        daemon->wait();
    }
}

}  // namespace
