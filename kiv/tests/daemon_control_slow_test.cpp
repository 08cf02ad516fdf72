// Two `kiv run` daemons on test hosts, paired by writing their homes directly, driven the way a
// user of the headless front end drives them: `kiv status`, `kiv events`, `kiv apply` and
// `kiv forget` talk to a daemon through its local control socket.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "daemon/status.hpp"
#include "identity.hpp"
#include "peers.hpp"
#include "support/live_device.hpp"
#include "support/netns.hpp"
#include "support/support.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::daemon::Status;
using kiv::settings::Edge;
using kiv::settings::Placement;
using kiv::settings::Settings;
using kiv::test::Child;
using kiv::test::Device;
using kiv::test::eventually;
using kiv::test::NetHosts;
using kiv::test::TempDir;

std::size_t changed_lines(const Child& events) {
    std::size_t n = 0;
    const std::string text = events.output(), line = "{\"kind\":\"changed\"}\n";
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

TEST(DaemonControlLive, StatusApplyEventsAndForgetAgainstTwoDaemons) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    Device ana("Ana", "maquina-ana", {{0, 0, 1920, 1080}});
    Device bia("Bia", "maquina-bia", {{0, 0, 1280, 1024}, {1280, 0, 1280, 1024}});
    ana.pair_with(bia, {Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
    bia.pair_with(ana, {Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
    Child ana_run(hosts.in(1, {kiv::test::kiv_bin(), "run"}), ana.env());
    Child bia_run(hosts.in(2, {kiv::test::kiv_bin(), "run"}), bia.env());
    ASSERT_TRUE(ana_run.wait_for("conectado a Bia\n", 30s)) << ana_run.output();
    ASSERT_TRUE(bia_run.wait_for("conectado a Ana\n", 30s)) << bia_run.output();

    // Bia's monitors arrive in a message of their own after the connection.
    Status status;
    EXPECT_TRUE(eventually([&] {
        status = ana.status();
        return status.peers.size() == 1 && !status.peers[0].monitors.empty();
    }));
    EXPECT_EQ(status.id, ana.id());
    EXPECT_EQ(status.os, "linux");
    ASSERT_EQ(status.peers.size(), 1u);
    EXPECT_EQ(status.peers[0].id, bia.id());
    EXPECT_EQ(status.peers[0].name, "Bia");
    EXPECT_TRUE(status.peers[0].connected);
    EXPECT_EQ(status.peers[0].kind, "computer");
    const std::vector<kiv::input::Rect> bia_monitors{{0, 0, 1280, 1024}, {1280, 0, 1280, 1024}};
    EXPECT_EQ(status.peers[0].monitors, bia_monitors);
    EXPECT_EQ(status.peers[0].monitor_numbers, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(status.controllable);

    // The stream is live once an apply that changes nothing shows up on it.
    Child events({kiv::test::kiv_bin(), "events"}, ana.env());
    ASSERT_TRUE(eventually([&] {
        ana.apply(status.settings);
        return changed_lines(events) > 0;
    })) << events.output();
    std::size_t seen = changed_lines(events);
    auto changed_again = [&] {
        bool grew = eventually([&] { return changed_lines(events) > seen; });
        seen = changed_lines(events);
        return grew;
    };

    Settings moved = status.settings;
    moved.placement[bia.id()].edge = Edge::Top;
    const auto start = kiv::settings::now_ms();
    ana.apply(moved);
    const Placement stamped = ana.status().settings.placement.at(bia.id());
    EXPECT_EQ(stamped.edge, Edge::Top);
    EXPECT_GE(stamped.at, start);
    EXPECT_TRUE(changed_again());
    const Placement mirrored{Edge::Bottom, stamped.offset, std::nullopt, std::nullopt, stamped.at};
    EXPECT_TRUE(eventually([&] {
        auto placed = bia.status().settings.placement;
        return placed.contains(ana.id()) && placed.at(ana.id()) == mirrored;
    })) << bia_run.output();

    ana.apply(ana.status().settings);
    EXPECT_EQ(ana.status().settings.placement.at(bia.id()), stamped) << "restamped unchanged";
    EXPECT_TRUE(changed_again());

    // A page on Ana keeps its copy while Bia moves Ana; applying that older copy later must
    // leave Bia's newer choice in place on both sides.
    const Settings page_copy = ana.status().settings;
    Settings bia_moves = bia.status().settings;
    bia_moves.placement[ana.id()].edge = Edge::Left;
    bia.apply(bia_moves);
    const Placement bia_choice = bia.status().settings.placement.at(ana.id());
    ASSERT_GT(bia_choice.at, stamped.at);
    const Placement seen_by_ana{Edge::Right, bia_choice.offset, std::nullopt, std::nullopt,
                                bia_choice.at};
    ASSERT_TRUE(
        eventually([&] { return ana.status().settings.placement.at(bia.id()) == seen_by_ana; }));
    EXPECT_TRUE(changed_again());
    auto page_file = ana.home / "copia-da-pagina.json";
    kiv::test::write_file(page_file, kiv::settings::settings_json(page_copy));
    auto stale = ana.kiv({"apply", page_file.string()});
    EXPECT_EQ(stale.exit_code, 0) << stale.err;
    EXPECT_EQ(stale.err, fmt::format("lugar de Bia ignorado: \"at\" {} é mais antigo que o "
                                     "guardado ({})\n",
                                     stamped.at, bia_choice.at));
    EXPECT_EQ(ana.status().settings.placement.at(bia.id()), seen_by_ana);
    std::this_thread::sleep_for(1s);  // time for an Arrange, were one sent, to reach Bia
    EXPECT_EQ(bia.status().settings.placement.at(ana.id()), bia_choice);
    EXPECT_TRUE(changed_again());

    auto forgotten = ana.kiv({"forget", "Bia"});
    ASSERT_EQ(forgotten.exit_code, 0) << forgotten.err;
    status = ana.status();
    EXPECT_TRUE(status.peers.empty());
    EXPECT_FALSE(status.settings.placement.contains(bia.id()));
    EXPECT_TRUE(changed_again());
    EXPECT_TRUE(eventually([&] {
        auto seen_by_bia = bia.status();
        return seen_by_bia.peers.size() == 1 && !seen_by_bia.peers[0].connected;
    })) << bia_run.output();

    auto unknown = ana.kiv({"forget", "Bia"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "nenhum dispositivo pareado se chama Bia\n");
}

}  // namespace
