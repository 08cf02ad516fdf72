// The phone window of the real `tessaloom` under the test X session decoding H.264 in its web
// view: a phone's mirror events handed to the shell's mirror sink through
// `kiv invoke teste_evento` (the screen, then the committed two-colour keyframe as the phone
// sends it), and the canvas read by the probe (tests/data/sonda-paginas.js) in the picture's
// four quarters, upright and turned a quarter. The keyframe goes out once the web view decodes
// H.264 and the window has painted, so its drawing waits only on the page.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "hex.hpp"
#include "shell/phones.hpp"
#include "support/session.hpp"
#include "support/support.hpp"

namespace tessaloom::test {
namespace {

using kiv::test::TempDir;

const std::string PROBE = KIV_SOURCE_DIR "/desktop/tests/data/sonda-paginas.js";
// One 64 × 128 keyframe, red above and blue below (made as the .txt beside it says).
const std::string FIXTURE = KIV_SOURCE_DIR "/web/tests/fixtures/two-colours.h264";
const std::string PHONE = "telefone-de-teste-0123456789";
const std::string NULL_ANSWER = "{\"ok\":true,\"value\":null}\n";

// The phone's video message: the keyframe flag, 8 bytes the page skips, the Annex B stream.
std::string keyframe_message() {
    std::string message(9, '\0');
    message[0] = 1;
    message += kiv::test::read_file(FIXTURE);
    return kiv::hex::encode(
        {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
}

TEST(ShellPhoneWindow, DrawsTheFixtureUprightAndTurned) {
    if (!have_desktop_tools())
        GTEST_SKIP() << "Xvfb, dbus-daemon ou python3-dbusmock ausentes (scripts/deps)";
    DesktopSession session;
    TempDir dir;
    auto home = dir / "kiv";
    ASSERT_TRUE(make_welcomed_home(home));
    auto shell = session.start_shell(home, {"--fundo"}, {{"TESSALOOM_TEST_SCRIPT", PROBE}});
    ASSERT_TRUE(session.wait_window("painel", false, 30s)) << shell->output();
    auto event = [&](const std::string& args) {
        return kiv::test::run({kiv::test::kiv_bin(), "invoke", "teste_evento", args},
                              session.env(home))
            .out;
    };
    auto screen = [&](const char* kind, int rotation) {
        return event(fmt::format(
            R"({{"evento":"{}","id":"{}","nome":"Fone","largura":64,"altura":128,"rotacao":{}}})",
            kind, PHONE, rotation));
    };
    const auto frame = fmt::format(R"({{"evento":"celularQuadro","id":"{}","dados":"{}"}})", PHONE,
                                   keyframe_message());

    ASSERT_EQ(screen("celularInfo", 0), NULL_ANSWER);
    // Frames reach the page once it has connected its channel. The web view's media stack and
    // its first paint each take many seconds on a loaded machine, and a picture is drawn at the
    // page's next frame: the keyframe waits for both.
    ASSERT_TRUE(shell->wait_for("celular: rotação 0 sem imagem, H.264 sim", 60s))
        << shell->output();
    ASSERT_GT(session.screenshot(phone_window_label(PHONE), "celular-a-espera"), 1);
    ASSERT_EQ(event(frame), NULL_ANSWER);
    // The first picture also starts the decoder and its colour conversion, and is the canvas's
    // first read: on a loaded machine that takes as long as a first paint.
    EXPECT_TRUE(shell->wait_for("celular: rotação 0: vermelho vermelho / azul azul", 60s))
        << shell->output();

    ASSERT_EQ(screen("celularTamanho", 90), NULL_ANSWER);
    ASSERT_TRUE(shell->wait_for("celular: rotação 90")) << shell->output();
    ASSERT_EQ(event(frame), NULL_ANSWER);
    EXPECT_TRUE(shell->wait_for("celular: rotação 90: azul vermelho / azul vermelho"))
        << shell->output();
    EXPECT_EQ(count_lines(shell->output(), "erro na tela do celular"), 0);
    EXPECT_EQ(count_lines(shell->output(), "decodificador da tela do celular"), 0);
}

}  // namespace
}  // namespace tessaloom::test
