// Remote desks of a computer on a headless GNOME compositor, end to end: two `kiv run` daemons on
// test hosts, Ana on an Xvfb of 800×600 as the super host, Bia on the compositor with a monitor of
// Ana's size and a smaller one. Bia shows her first monitor through a virtual monitor of Ana's
// size that the monitor mirrors (Ana's desk shows the white client that covers it), and her second
// one reduced, saying why; Ana counts two monitors all along; no virtual monitor outlives the
// desks, nor Bia's daemon killed.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <future>

#include "gnome/bus.hpp"
#include "gnome/mirror.hpp"
#include "support/desk_window.hpp"
#include "support/gnome_session.hpp"
#include "support/live_device.hpp"

namespace kiv::test {
namespace {

using namespace std::chrono_literals;
using input::Rect;

constexpr Rect VIEWER_SCREEN{0, 0, 800, 600};

class DeskGnome : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_xvfb() || !have_gnome())
            GTEST_SKIP() << "Xvfb, mutter, pipewire ou wireplumber não instalados";
        KIV_REQUIRE_NET_HOSTS(hosts_);
        gnome_.emplace(std::vector<std::string>{"800x600", "640x480"});
        window_.emplace(*gnome_, 0, "ffffff");
        ASSERT_TRUE(window_->wait_ready()) << window_->output();
        {
            InGnomeSession in(*gnome_);
            bus_.emplace();
            ASSERT_TRUE(gnome::read_display_state(*bus_));  // connected while the session is ours
        }
        ana_.emplace("Ana", "maquina-ana", VIEWER_SCREEN);
        // Every desk keeps a picture of what it shows two seconds after it opens.
        ana_->device.extra_env["KIV_VIEW_SNAPSHOT"] = (pictures_ / "mesa.png").string();
        ana_->device.extra_env["KIV_VIEW_SNAPSHOT_AFTER"] = "2";
        bia_.emplace("Bia", "maquina-bia", std::vector<Rect>{});
        ana_->device.pair_with(*bia_, PLACEMENT);
        bia_->pair_with(ana_->device, {settings::Edge::Left, 0.5, {}, {}, 1000});
        bia_->extra_env = gnome_->env();
        bia_->extra_env["KIV_TEST_INPUT"] = "";
        bia_->extra_env["DISPLAY"] = "";
        ana_run_.emplace(hosts_.in(1, {kiv_bin(), "run"}), ana_->device.env());
        bia_run_.emplace(hosts_.in(2, {kiv_bin(), "run"}), bia_->env());
        ASSERT_TRUE(ana_run_->wait_for("conectado a Bia\n", 30s)) << ana_run_->output();
        ASSERT_TRUE(bia_run_->wait_for("conectado a Ana\n", 30s)) << bia_run_->output();
    }

    void switch_super_host(bool on) {
        settings::Settings settings;
        settings.placement[bia_->id()] = PLACEMENT;
        settings.super_host = on;
        ana_->device.apply(settings);
    }

    // The compositor's virtual monitors made for screen casts: how many, and how many of them
    // share a logical monitor with a physical one.
    std::pair<std::size_t, std::size_t> virtual_monitors() {
        auto state = gnome::read_display_state(*bus_);
        EXPECT_TRUE(state);
        if (!state)
            return {};
        auto is_virtual = [&](const std::string& connector) {
            const auto* output = state->output(connector);
            return output && output->product == gnome::OwnVirtualMonitors::PRODUCT;
        };
        std::size_t made = 0, mirrored = 0;
        for (const auto& output : state->outputs)
            made += is_virtual(output.connector);
        for (const auto& logical : state->logical)
            mirrored += std::ranges::count_if(logical.connectors, is_virtual) == 1 &&
                        logical.connectors.size() == 2;
        return {made, mirrored};
    }

    // The number of Bia's monitors as Ana knows them.
    std::size_t bias_monitors_at_ana() {
        for (const auto& peer : ana_->device.status().peers)
            if (peer.id == bia_->id())
                return peer.monitors.size();
        return 0;
    }

    static constexpr settings::Placement PLACEMENT{settings::Edge::Right, 0.5, {}, {}, 1000};
    ScopedEnv no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnv no_session_{"XDG_SESSION_TYPE", std::nullopt};
    NetHosts hosts_{2};
    TempDir pictures_;
    std::optional<GnomeSession> gnome_;
    std::optional<gnome::Bus> bus_;
    std::optional<WaylandWindow> window_;
    std::optional<X11Device> ana_;
    std::optional<Device> bia_;
    std::optional<Child> ana_run_, bia_run_;
};

TEST_F(DeskGnome, TheFirstMonitorMirrorsAVirtualOneOfTheViewersSizeAndTheCountStays) {
    EXPECT_TRUE(eventually([&] { return bias_monitors_at_ana() == 2; })) << bia_run_->output();
    auto pictures =
        std::async(std::launch::async, [&] { return snapshots(pictures_ / "mesa.png", 2, 30s); });
    switch_super_host(true);
    ASSERT_TRUE(
        bia_run_->wait_for("mesa remota: monitor virtual de 800x600 no lugar do monitor 1", 30s))
        << bia_run_->output();
    ASSERT_TRUE(bia_run_->wait_for(
        "não tem um modo de 800x600 para espelhar); mandando a tela reduzida", 30s))
        << bia_run_->output();
    EXPECT_TRUE(bia_run_->wait_for("mandando o monitor 2 (640x480, h264)")) << bia_run_->output();
    EXPECT_EQ(virtual_monitors(), (std::pair<std::size_t, std::size_t>(1, 1)));
    // The first desk's picture has Ana's size and comes to show the white client of the monitor
    // (a frame from before the compositor repainted the mirrored pair may come first).
    const auto shown = pictures.get();
    auto first = std::ranges::find_if(shown, [](const png::Picture& p) { return p.width == 800; });
    ASSERT_NE(first, shown.end()) << shown.size() << " pictures";
    EXPECT_EQ(first->height, 600u);
    auto white_desk = [](const png::Picture& p) {
        return p.width == 800 && std::ranges::all_of(std::array{0.05, 0.5, 0.95}, [&](double f) {
                   return shows(p, f, f, 0xffffff);
               });
    };
    EXPECT_TRUE(white_desk(*first) || eventually(
                                          [&] {
                                              return std::ranges::any_of(
                                                  snapshots(pictures_ / "mesa.png", 4, 2s),
                                                  white_desk);
                                          },
                                          20s));

    // Longer than the maintenance pass that announces Bia's monitors again.
    for (auto until = std::chrono::steady_clock::now() + 6s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(500ms)) {
        ASSERT_EQ(bias_monitors_at_ana(), 2u) << bia_run_->output();
        ASSERT_EQ(bia_->status().monitors.size(), 2u);
    }
    EXPECT_TRUE(eventually([&] { return ana_->device.status().desks.size() == 2; }));

    // The desks end: the virtual monitor goes with them.
    switch_super_host(false);
    EXPECT_TRUE(eventually([&] { return virtual_monitors().first == 0; }, 10s))
        << bia_run_->output();
    EXPECT_EQ(bias_monitors_at_ana(), 2u);

    // Bia's daemon killed while it shows one: the compositor removes it.
    switch_super_host(true);
    ASSERT_TRUE(eventually([&] { return virtual_monitors().second == 1; }, 30s))
        << bia_run_->output();
    bia_run_->signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return virtual_monitors().first == 0; }, 5s));
}

}  // namespace
}  // namespace kiv::test
