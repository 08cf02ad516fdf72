// The drag chip of the real `tessaloom` under the test X session: drag events put on the shell's
// core bus through `kiv invoke teste_evento`, the pointer moved with xdotool, the chip found by
// its X role.
#include <gtest/gtest.h>

#include <thread>

#include "settings.hpp"
#include "support/session.hpp"

namespace tessaloom::test {
namespace {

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

}  // namespace
}  // namespace tessaloom::test
