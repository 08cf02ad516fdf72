// Page commands on the real `tessaloom` under the test X session, sent the way scripts send them
// (`kiv invoke` over the control socket): the number overlays on two RandR monitors, a window
// opened at a section and grown, and the quit.
#include <gtest/gtest.h>

#include <thread>

#include "settings.hpp"
#include "support/session.hpp"
#include "support/support.hpp"

namespace tessaloom::test {
namespace {

using kiv::test::TempDir;

class ShellCommandsSession : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_desktop_tools())
            GTEST_SKIP() << "Xvfb, dbus-daemon ou python3-dbusmock ausentes (scripts/deps)";
        session = std::make_unique<DesktopSession>();
        ASSERT_TRUE(make_welcomed_home(home()));
    }

    std::filesystem::path home() const { return dir / "kiv"; }

    // `kiv invoke` against the shell of home().
    std::string invoke(const std::string& command, const std::string& args = "{}",
                       const std::string& window = "main") const {
        return kiv::test::run({kiv::test::kiv_bin(), "invoke", command, args, "--window", window},
                              session->env(home()))
            .out;
    }

    std::unique_ptr<DesktopSession> session;
    TempDir dir;
};

const std::string NULL_ANSWER = "{\"ok\":true,\"value\":null}\n";

TEST_F(ShellCommandsSession, OverlaysSectionGrowthAndQuit) {
    session->x().set_monitors({{0, 0, 960, 1080}, {960, 0, 960, 1080}});
    auto shell = session->start_shell(home(), {"--fundo"});
    ASSERT_TRUE(session->wait_window("painel", false, 30s)) << shell->output();

    EXPECT_EQ(invoke("identificar", R"({"telas":[{"x":0,"y":0,"w":960,"h":1080,"n":1},)"
                                    R"({"x":960,"y":0,"w":960,"h":1080,"n":2}]})"),
              NULL_ANSWER);
    ASSERT_TRUE(session->wait_window("identificar-1", true)) << shell->output();
    ASSERT_TRUE(session->wait_window("identificar-2", true));
    auto first = session->window("identificar-1");
    auto second = session->window("identificar-2");
    EXPECT_EQ(std::pair(first->width, first->height), std::pair(220, 220));
    EXPECT_EQ(std::pair(first->x, first->y), std::pair(370, 430));
    EXPECT_EQ(std::pair(second->x, second->y), std::pair(1330, 430));
    std::this_thread::sleep_for(3500ms);
    EXPECT_FALSE(session->window("identificar-1"));
    EXPECT_FALSE(session->window("identificar-2"));

    EXPECT_EQ(invoke("abrir", R"({"janela":"main","secao":"ajuda"})"), NULL_ANSWER);
    ASSERT_TRUE(session->wait_window("main", true)) << shell->output();
    auto before = session->window("main")->height;
    EXPECT_EQ(invoke("ajustar_janela", fmt::format(R"({{"altura":{}}})", before + 100)),
              NULL_ANSWER);
    bool grew = false;
    for (int i = 0; i < 50 && !grew; ++i) {
        std::this_thread::sleep_for(100ms);
        grew = session->window("main")->height > before;
    }
    EXPECT_TRUE(grew);

    EXPECT_EQ(invoke("sair"), NULL_ANSWER);
    EXPECT_EQ(shell->wait(15s), 0) << shell->output();
}

}  // namespace
}  // namespace tessaloom::test
