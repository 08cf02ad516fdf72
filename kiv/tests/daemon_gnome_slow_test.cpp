// Keyboard and mouse crossing from a `kiv run` daemon on an X server to one on a headless GNOME
// compositor: the controlled machine announces the compositor's monitors, the pointer and keys
// arrive in a Wayland client there, and a controlled daemon killed with SIGKILL leaves no key
// down (the compositor ends the dead process's session and lets go of what it held).
#include <gtest/gtest.h>

#include "gnome/bus.hpp"
#include "gnome/monitors.hpp"
#include "gnome/remote_desktop.hpp"
#include "support/gnome_session.hpp"
#include "support/live_device.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::input::Rect;
using kiv::settings::Edge;
using kiv::test::Child;
using kiv::test::eventually;

constexpr Rect SCREEN = kiv::test::X11PairTest::SCREEN;
constexpr int EDGE_X = kiv::test::X11PairTest::EDGE_X, ROW = kiv::test::X11PairTest::ROW;
constexpr unsigned X_KEY_A = 38;

std::size_t count(const std::vector<std::string>& events, const std::string& event) {
    return std::size_t(std::count(events.begin(), events.end(), event));
}

class DaemonGnome : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kiv::test::have_xvfb() || !kiv::test::have_gnome())
            GTEST_SKIP() << "Xvfb, mutter, pipewire ou wireplumber não instalados";
        KIV_REQUIRE_NET_HOSTS(hosts_);
        gnome_.emplace(std::vector<std::string>{"1920x1080"});
        window_.emplace(*gnome_, 0, "336699");
        ASSERT_TRUE(window_->wait_ready()) << window_->output();
        ana_.emplace("Ana", "maquina-ana", SCREEN);
        bia_.emplace("Bia", "maquina-bia", std::vector<Rect>{});
        ana_->device.pair_with(*bia_, {Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
        bia_->pair_with(ana_->device, {Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
        ana_->device.extra_env["KIV_DEBUG"] = "1";
        bia_->extra_env = gnome_->env();
        bia_->extra_env["KIV_TEST_INPUT"] = "";
        bia_->extra_env["DISPLAY"] = "";
        user_.emplace(ana_->server);
        ana_run_.emplace(hosts_.in(1, {kiv::test::kiv_bin(), "run"}), ana_->device.env());
        bia_run_.emplace(hosts_.in(2, {kiv::test::kiv_bin(), "run"}), bia_->env());
        ASSERT_TRUE(ana_run_->wait_for("conectado a Bia\n", 30s)) << ana_run_->output();
        ASSERT_TRUE(bia_run_->wait_for("conectado a Ana\n", 30s)) << bia_run_->output();
        ASSERT_TRUE(eventually([&] { return ana_->device.status().capturing; }))
            << ana_run_->output();
        first_key();
    }

    // A bare compositor has no keyboard, and a seat whose only keyboard is a new session's
    // drops that keyboard's first key (its clients bind the keyboard only then). The user's
    // physical keyboard stands here: a session of the test's own, alive for the whole test,
    // whose F24 gives the window the focus.
    void first_key() {
        kiv::test::InGnomeSession in(*gnome_);
        bus_.emplace();
        kiv::gnome::Compositor compositor(*bus_);
        auto monitors = compositor.monitors();
        ASSERT_TRUE(monitors);
        auto session = kiv::gnome::RemoteDesktop::open(*bus_, *monitors);
        ASSERT_TRUE(session) << session.error().text();
        keyboard_ = std::move(*session);
        EXPECT_TRUE(eventually([&] {
            keyboard_->key(194, true);  // F24
            keyboard_->key(194, false);
            return window_->wait_for("focus", 1s);
        })) << window_->output();
    }

    bool cross() { return kiv::test::cross_right_edge(*user_, *ana_run_, EDGE_X, ROW); }

    kiv::test::ScopedEnv no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
    kiv::test::ScopedEnv no_session_{"XDG_SESSION_TYPE", std::nullopt};
    kiv::test::NetHosts hosts_{2};
    std::optional<kiv::test::GnomeSession> gnome_;
    std::optional<kiv::gnome::Bus> bus_;
    std::unique_ptr<kiv::gnome::RemoteDesktop> keyboard_;
    std::optional<kiv::test::WaylandWindow> window_;
    std::optional<kiv::test::X11Device> ana_;
    std::optional<kiv::test::Device> bia_;
    std::optional<kiv::test::SimulatedUser> user_;
    std::optional<Child> ana_run_, bia_run_;
};

TEST_F(DaemonGnome, ThePointerCrossesAndKeysArriveInTheWaylandClient) {
    EXPECT_TRUE(bia_run_->wait_for("teclado e mouse: GNOME no Wayland")) << bia_run_->output();
    auto shown = bia_->status();
    EXPECT_TRUE(shown.controllable);
    EXPECT_EQ(shown.monitors, std::vector<Rect>{SCREEN});

    ASSERT_TRUE(cross()) << ana_run_->output();
    EXPECT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << bia_run_->output();
    auto moved = [&] {
        auto events = window_->events();
        return std::any_of(events.begin(), events.end(),
                           [](const std::string& e) { return e.starts_with("motion "); });
    };
    EXPECT_TRUE(eventually([&] {
        user_->move_by(4, 4);
        return moved();
    })) << window_->output();

    user_->key(X_KEY_A, true);
    user_->key(X_KEY_A, false);
    EXPECT_TRUE(window_->wait_for("key 30 0")) << window_->output() << bia_run_->output();
    EXPECT_EQ(count(window_->events(), "key 30 1"), 1u) << window_->output();
}

TEST_F(DaemonGnome, AControlledDaemonKilledWithAKeyDownLeavesNoKeyDown) {
    ASSERT_TRUE(cross()) << ana_run_->output();
    ASSERT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << bia_run_->output();
    user_->key(X_KEY_A, true);
    ASSERT_TRUE(window_->wait_for("key 30 1")) << window_->output() << bia_run_->output();
    bia_run_->signal(SIGKILL);
    EXPECT_TRUE(window_->wait_for("key 30 0")) << window_->output();
    user_->key(X_KEY_A, false);
}

}  // namespace
