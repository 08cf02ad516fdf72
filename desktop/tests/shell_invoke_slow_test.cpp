// Page commands on two `kiv run` daemons on test hosts, through `kiv invoke` and the control
// socket's headless route: the status, an arrangement change that reaches the peer, forgetting,
// and the file dialog scripted through the setting in the configuration folder (a file chosen
// arrives whole in the peer's received-files folder).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "shell/invoke_route.hpp"
#include "support/live_device.hpp"
#include "support/netns.hpp"
#include "support/support.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::settings::Edge;
using kiv::test::Child;
using kiv::test::Device;
using kiv::test::eventually;
using kiv::test::NetHosts;

std::string invoke(const Device& device, const std::string& command, const std::string& args) {
    auto done = device.kiv({"invoke", command, args});
    return done.out;
}

TEST(ShellInvokeLive, PageCommandsAgainstTwoDaemons) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    Device ana("Ana", "maquina-ana", {{0, 0, 1920, 1080}});
    Device bia("Bia", "maquina-bia", {{0, 0, 1280, 1024}});
    ana.pair_with(bia, {Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
    bia.pair_with(ana, {Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
    bia.extra_env["KIV_DOWNLOADS"] = (bia.home / "recebidos").string();
    Child ana_run(hosts.in(1, {kiv::test::kiv_bin(), "run"}), ana.env());
    Child bia_run(hosts.in(2, {kiv::test::kiv_bin(), "run"}), bia.env());
    ASSERT_TRUE(ana_run.wait_for("conectado a Bia\n", 30s)) << ana_run.output();

    std::string status;
    EXPECT_TRUE(eventually([&] {
        status = invoke(ana, "estado", "{}");
        return status.find(R"("name":"Bia","connected":true)") != std::string::npos;
    })) << status;
    EXPECT_TRUE(status.starts_with(R"({"ok":true,"value":{"id":")")) << status;

    auto settings = ana.status().settings;
    settings.placement[bia.id()].edge = Edge::Top;
    auto applied = invoke(
        ana, "aplicar", fmt::format(R"({{"ajustes":{}}})", kiv::settings::settings_json(settings)));
    EXPECT_EQ(applied, "{\"ok\":true,\"value\":null}\n");
    EXPECT_TRUE(eventually([&] {
        auto placed = bia.status().settings.placement;
        return placed.contains(ana.id()) && placed.at(ana.id()).edge == Edge::Bottom;
    }));

    // The dialog: a file chosen for Bia, then cancelled, then a file for a peer that is not there.
    std::string report(300'000, '\0');
    for (std::size_t i = 0; i < report.size(); ++i)
        report[i] = char(i * 7 % 251);
    kiv::test::write_file(ana.home / "relatorio.bin", report);
    std::ofstream(ana.home / tessaloom::DIALOG_SETTING) << (ana.home / "relatorio.bin").string();
    EXPECT_EQ(invoke(ana, "enviar_arquivo", fmt::format(R"({{"dispositivo":"{}"}})", bia.id())),
              "{\"ok\":true,\"value\":\"relatorio.bin\"}\n");
    EXPECT_TRUE(eventually([&] {
        std::error_code error;
        auto arrived = bia.home / "recebidos" / "relatorio.bin";
        return std::filesystem::file_size(arrived, error) == report.size() &&
               kiv::test::read_file(arrived) == report;
    }));
    std::filesystem::remove(ana.home / tessaloom::DIALOG_SETTING);

    EXPECT_EQ(invoke(ana, "enviar_arquivo", R"({"dispositivo":"ninguem"})"),
              "{\"ok\":true,\"value\":null}\n");
    std::ofstream(ana.home / tessaloom::DIALOG_SETTING) << (ana.home / "identity.json").string();
    auto sent = invoke(ana, "enviar_arquivo", R"({"dispositivo":"ninguem"})");
    EXPECT_TRUE(sent.starts_with(R"({"ok":false,"error":)")) << sent;

    EXPECT_EQ(invoke(ana, "esquecer", fmt::format(R"({{"dispositivo":"{}"}})", bia.id())),
              "{\"ok\":true,\"value\":null}\n");
    EXPECT_TRUE(ana.status().peers.empty());

    auto unknown = ana.kiv({"invoke", "Estado"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.out, "{\"ok\":false,\"error\":\"Command Estado not found\"}\n");
}

}  // namespace
