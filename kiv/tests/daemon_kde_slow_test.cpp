// Keyboard and mouse crossing from a `kiv run` daemon on an X server to one on a headless KWin:
// the controlled machine, authorised once with `kiv kde-access install`, announces KWin's outputs,
// the pointer and keys arrive in a Wayland client there and the pointer comes back, and a
// controlled daemon killed with SIGKILL leaves nothing down (its injector releases what it held).
#include <gtest/gtest.h>

#include "support/gnome_session.hpp"
#include "support/kde_session.hpp"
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

// One KWin for the suite; the daemons and the window are each case's own.
class DaemonKde : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (kiv::test::have_kde() && kiv::test::have_xvfb())
            kde_ = new kiv::test::KdeSession("1920x1080", 1);
    }
    static void TearDownTestSuite() {
        delete kde_;
        kde_ = nullptr;
    }

    void SetUp() override {
        if (!kde_)
            GTEST_SKIP() << "Xvfb ou kwin_wayland não instalados";
        KIV_REQUIRE_NET_HOSTS(hosts_);
        window_.emplace(kde_->env(), 0, "336699");
        ASSERT_TRUE(window_->wait_ready()) << window_->output();
        ana_.emplace("Ana", "maquina-ana", SCREEN);
        bia_.emplace("Bia", "maquina-bia", std::vector<Rect>{});
        ana_->device.pair_with(*bia_, {Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
        bia_->pair_with(ana_->device, {Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
        ana_->device.extra_env["KIV_DEBUG"] = "1";
        bia_->extra_env = kde_->env();
        bia_->extra_env["KIV_TEST_INPUT"] = "";
        bia_->extra_env["DISPLAY"] = "";
        auto granted = bia_->kiv({"kde-access", "install"});
        ASSERT_EQ(granted.exit_code, 0) << granted.out << granted.err;
        user_.emplace(ana_->server);
        ana_run_.emplace(hosts_.in(1, {kiv::test::kiv_bin(), "run"}), ana_->device.env());
        bia_run_.emplace(hosts_.in(2, {kiv::test::kiv_bin(), "run"}), bia_->env());
        ASSERT_TRUE(ana_run_->wait_for("conectado a Bia\n", 30s)) << ana_run_->output();
        ASSERT_TRUE(bia_run_->wait_for("conectado a Ana\n", 30s)) << bia_run_->output();
        ASSERT_TRUE(eventually([&] { return ana_->device.status().capturing; }, 30s))
            << ana_run_->output() << bia_run_->output();
    }

    bool cross() { return kiv::test::cross_right_edge(*user_, *ana_run_, EDGE_X, ROW); }

    // Moves the pointer through Ana until the window sees it: the seat's pointer appears with
    // Bia's first injection, and a client binds it only then.
    void reach_window() {
        auto moved = [&] {
            auto events = window_->events();
            return std::any_of(events.begin(), events.end(),
                               [](const std::string& e) { return e.starts_with("motion "); });
        };
        EXPECT_TRUE(eventually([&] {
            user_->move_by(4, 4);
            return moved();
        })) << window_->output();
    }

    static inline kiv::test::KdeSession* kde_ = nullptr;
    kiv::test::ScopedEnv no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
    kiv::test::ScopedEnv no_session_{"XDG_SESSION_TYPE", std::nullopt};
    kiv::test::NetHosts hosts_{2};
    std::optional<kiv::test::WaylandWindow> window_;
    std::optional<kiv::test::X11Device> ana_;
    std::optional<kiv::test::Device> bia_;
    std::optional<kiv::test::SimulatedUser> user_;
    std::optional<Child> ana_run_, bia_run_;
};

TEST_F(DaemonKde, ThePointerCrossesKeysArriveAndThePointerComesBack) {
    EXPECT_TRUE(bia_run_->wait_for("teclado e mouse: KDE Plasma no Wayland")) << bia_run_->output();
    auto shown = bia_->status();
    EXPECT_TRUE(shown.controllable);
    EXPECT_EQ(shown.monitors, std::vector<Rect>{SCREEN});

    ASSERT_TRUE(cross()) << ana_run_->output();
    EXPECT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << bia_run_->output();
    reach_window();
    user_->key(X_KEY_A, true);
    user_->key(X_KEY_A, false);
    EXPECT_TRUE(window_->wait_for("key 30 0")) << window_->output() << bia_run_->output();
    EXPECT_EQ(count(window_->events(), "key 30 1"), 1u) << window_->output();

    // Back over Bia's left edge, where Ana sits.
    EXPECT_TRUE(eventually([&] {
        user_->move_by(-400, 0);
        return ana_run_->output().find("← teclado e mouse de volta") != std::string::npos;
    })) << ana_run_->output();
    EXPECT_TRUE(bia_run_->wait_for("→ teclado e mouse devolvidos a Ana")) << bia_run_->output();
}

TEST_F(DaemonKde, AControlledDaemonKilledWithAKeyAndAButtonDownLeavesNothingDown) {
    ASSERT_TRUE(cross()) << ana_run_->output();
    ASSERT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << bia_run_->output();
    reach_window();
    user_->key(X_KEY_A, true);
    user_->button(1, true);
    ASSERT_TRUE(window_->wait_for("key 30 1")) << window_->output() << bia_run_->output();
    ASSERT_TRUE(window_->wait_for("button 1 1")) << window_->output() << bia_run_->output();
    bia_run_->signal(SIGKILL);
    EXPECT_TRUE(window_->wait_for("key 30 0")) << window_->output();
    EXPECT_TRUE(window_->wait_for("button 1 0")) << window_->output();
    user_->button(1, false);
    user_->key(X_KEY_A, false);
}

}  // namespace
