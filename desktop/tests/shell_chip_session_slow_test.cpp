// The drag chip of the real `tessaloom` under the test X session, found by its X role: drag
// events put on the shell's core bus through `kiv invoke teste_evento` with the pointer moved by
// xdotool, and a real drag from a `kiv run` peer on a test host of its own.
#include <gtest/gtest.h>

#include <thread>

#include "settings.hpp"
#include "support/netns.hpp"
#include "support/session.hpp"
#include "support/standin_pair.hpp"

namespace tessaloom::test {
namespace {

using kiv::settings::Edge;
using kiv::test::Child;
using kiv::test::Device;
using kiv::test::eventually;
using kiv::test::Machine;
using kiv::test::NetHosts;
using kiv::test::TempDir;

// Reports the chip page's name and count.
const std::string PROBE = KIV_SOURCE_DIR "/desktop/tests/data/sonda-paginas.js";

class ChipSession : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_desktop_tools() || kiv::test::run({"sh", "-c", "command -v xdotool"}).exit_code)
            GTEST_SKIP()
                << "Xvfb, dbus-daemon, python3-dbusmock ou xdotool ausentes (scripts/deps)";
        session = std::make_unique<DesktopSession>();
        ASSERT_TRUE(make_welcomed_home(home()));
    }

    std::filesystem::path home() const { return dir / "kiv"; }

    std::string event(const std::string& args) const {
        return kiv::test::run({kiv::test::kiv_bin(), "invoke", "teste_evento", args},
                              session->env(home()))
            .out;
    }
    void pointer(int x, int y) const {
        EXPECT_EQ(kiv::test::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)},
                                 session->env(home()))
                      .exit_code,
                  0);
    }
    bool rests_at(const std::string& role, int x, int y) const {
        auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            auto chip = session->window(role);
            if (chip && chip->mapped && chip->x == x && chip->y == y)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool gone(const std::string& role) const {
        auto end = std::chrono::steady_clock::now() + 10s;
        while (session->window(role) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        return !session->window(role);
    }

    std::unique_ptr<DesktopSession> session;
    TempDir dir;
};

const std::string NULL_ANSWER = "{\"ok\":true,\"value\":null}\n";

TEST_F(ChipSession, TheChipFollowsThePointerAndANewDragReplacesIt) {
    auto shell = session->start_shell(home(), {"--fundo"}, {{"TESSALOOM_TEST_SCRIPT", PROBE}});
    ASSERT_TRUE(session->wait_window("painel", false, 30s)) << shell->output();
    pointer(300, 200);
    // A name that the address fragment must carry encoded and the page must show as text.
    ASSERT_EQ(event(R"({"evento":"dragIncoming","primeiro":"relatório <b>1|50%.txt"})"),
              NULL_ANSWER);
    ASSERT_TRUE(rests_at("arrasto-1", 314, 214)) << shell->output();
    EXPECT_TRUE(shell->wait_for("arrasto: nome «relatório <b>1|50%.txt» contagem «»\n"))
        << shell->output();
    pointer(700, 500);
    EXPECT_TRUE(rests_at("arrasto-1", 714, 514));

    ASSERT_EQ(event(R"({"evento":"dragIncoming","primeiro":"b.txt"})"), NULL_ANSWER);
    EXPECT_TRUE(gone("arrasto-1"));
    EXPECT_TRUE(rests_at("arrasto-2", 714, 514));
    EXPECT_TRUE(shell->wait_for("arrasto: nome «b.txt» contagem «»\n")) << shell->output();
    ASSERT_EQ(event(R"({"evento":"dragIncomingEnd"})"), NULL_ANSWER);
    EXPECT_TRUE(gone("arrasto-2"));
}

// Ana, a `kiv run` driven through its input stand-in, drags a file across her right edge onto the
// shell's machine, Bia, each on a test host of its own.
TEST_F(ChipSession, ADragFromAPeerShowsTheChipUntilTheDrop) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    Machine ana{Device("Ana", "maquina-ana", {{0, 0, 1920, 1080}})};
    Device bia("Bia", "maquina-bia", {{0, 0, 1920, 1080}});
    ana.device.pair_with(bia, {Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
    bia.pair_with(ana.device, {Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
    ASSERT_TRUE(make_welcomed_home(bia.home.path()));
    ana.keep_drags_at_home();
    ana.device.extra_env["KIV_DEBUG"] = "1";

    auto env = session->env(bia.home.path());
    env.erase("KIV_NO_INPUT");  // Ana's pointer comes onto the shell's screen
    env["KIV_MACHINE"] = bia.machine;
    env["KIV_MDNS_INTERFACES"] = NetHosts::INTERFACE;
    env["KIV_DOWNLOADS"] = (bia.home / "recebidos").string();
    Child shell(hosts.in(2, {TESSALOOM_BIN, "--fundo"}), env);
    Child ana_run(hosts.in(1, {kiv::test::kiv_bin(), "run"}), ana.device.env());
    auto logs = [&] { return ana_run.output() + shell.output(); };
    ASSERT_TRUE(ana_run.wait_for("conectado a Bia\n", 60s)) << logs();
    // Connected once either side dialled, but Ana sends the files only once she has seen Bia's
    // record.
    ASSERT_TRUE(ana_run.wait_for(fmt::format("visto na rede: Found {{ id: \"{}\"", bia.id()), 30s))
        << logs();
    ASSERT_TRUE(eventually([&] { return ana.device.status().capturing; })) << logs();

    const auto file = ana.device.home / "mesa" / "nota.txt";
    kiv::test::write_file(file, "nota");
    ASSERT_TRUE(kiv::test::drag_out(ana, {file})) << logs();
    EXPECT_TRUE(session->wait_window("arrasto-1", true)) << logs();
    ASSERT_TRUE(ana_run.wait_for("→ arquivos arrastados entregues a Bia (nota.txt)")) << logs();
    ana.left_button(false);
    EXPECT_TRUE(gone("arrasto-1")) << logs();
    EXPECT_TRUE(
        ana_run.wait_for("→ 1 item(ns) movido(s) para Bia; os originais foram para a Lixeira"))
        << logs();
}

}  // namespace
}  // namespace tessaloom::test
