// The pairing window of the real `tessaloom` under the test X session against a real
// `kiv pair --yes`, each with its own configuration folder, on a test host whose only private
// address is one the test gives it (mDNS kept to loopback): the window's QR code, read back from
// a screenshot, is the link with the step's port and that address; the window shows the other
// side's code, and a click on "yes" pairs both sides. The page's state comes from the probe
// (tests/data/sonda-paginas.js).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <thread>

#include "identity.hpp"
#include "support/netns.hpp"
#include "support/session.hpp"
#include "support/support.hpp"

namespace tessaloom::test {
namespace {

using kiv::test::Child;
using kiv::test::NetHosts;
using kiv::test::TempDir;

const std::string PROBE = KIV_SOURCE_DIR "/desktop/tests/data/sonda-paginas.js";
const std::string PRIVATE_ADDRESS = "10.98.0.1";

bool have_tool(const std::string& name) {
    return kiv::test::run({"sh", "-c", "command -v " + name}).exit_code == 0;
}

// The groups of the first match of `pattern` in the output, once there is one.
std::optional<std::vector<std::string>> wait_match(const Child& child, const std::string& pattern) {
    std::regex wanted(pattern);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    do {
        auto output = child.output();
        std::smatch found;
        if (std::regex_search(output, found, wanted))
            return std::vector<std::string>(found.begin(), found.end());
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

TEST(ShellPairWindow, QrCodeCodeAndYesPairWithKiv) {
    if (!have_desktop_tools() || !have_tool("zbarimg") || !have_tool("xdotool"))
        GTEST_SKIP() << "Xvfb, dbus-daemon, python3-dbusmock, zbar-tools ou xdotool ausentes "
                        "(scripts/deps)";
    NetHosts hosts(1);
    KIV_REQUIRE_NET_HOSTS(hosts);
    ASSERT_EQ(kiv::test::run(hosts.in(1, {"ip", "addr", "add", PRIVATE_ADDRESS + "/24", "dev",
                                          NetHosts::INTERFACE}))
                  .exit_code,
              0);
    DesktopSession session;
    TempDir dir;
    auto home = dir / "mesa";
    ASSERT_TRUE(make_welcomed_home(home));
    auto env = session.env(home, "pt_BR.UTF-8");
    env["KIV_NAME"] = "Mesa";
    env["TESSALOOM_TEST_SCRIPT"] = PROBE;
    Child shell(hosts.in(1, {TESSALOOM_BIN, "--fundo"}), env);
    ASSERT_TRUE(session.wait_window("painel", false, 30s)) << shell.output();
    auto opened = kiv::test::run(
        {kiv::test::kiv_bin(), "invoke", "abrir", R"({"janela":"parear"})", "--window", "main"},
        session.env(home));
    ASSERT_EQ(opened.out, "{\"ok\":true,\"value\":null}\n") << opened.err;

    auto searching = wait_match(shell, "pareamento: searching porta (\\d+) qr sim");
    ASSERT_TRUE(searching) << shell.output();
    ASSERT_TRUE(session.wait_window("parear", true));
    // The page may paint the code a moment after the probe has seen it.
    const auto shot = std::string(TESSALOOM_SHOTS) + "/parear-qr.png";
    kiv::test::Finished read;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
        ASSERT_GT(session.screenshot("parear", "parear-qr"), 1);
        read = kiv::test::run({"zbarimg", "-q", "--raw", shot});
    } while (read.exit_code != 0 && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(read.exit_code, 0) << read.err;
    const auto own_key = [&home] {
        kiv::test::ScopedEnv kiv_home("KIV_HOME", home.string());
        return kiv::identity::Identity::load_or_create()->public_key;
    }();
    EXPECT_EQ(read.out, fmt::format("tessaloom://pair?v=1&id={}&name=Mesa&ip={}&ips={}&port={}\n",
                                    own_key, PRIVATE_ADDRESS, PRIVATE_ADDRESS, (*searching)[1]));

    auto other_home = dir / "fone";
    std::filesystem::create_directories(other_home);
    auto other_env = session.env(other_home);
    other_env["KIV_NAME"] = "Fone";
    other_env["KIV_MACHINE"] = "maquina-fone";
    Child other(hosts.in(1, {kiv::test::kiv_bin(), "pair", "--yes", "--timeout", "60"}), other_env);
    auto code = wait_match(other, "código (\\d{3}) (\\d{3}) ");
    ASSERT_TRUE(code) << other.output();
    auto found =
        wait_match(shell, fmt::format("pareamento: found porta \\S+ qr não \\(-\\) código {} {} "
                                      "sim em (\\d+),(\\d+)",
                                      (*code)[1], (*code)[2]));
    ASSERT_TRUE(found) << shell.output() << other.output();

    auto window = session.window("parear");
    ASSERT_TRUE(window);
    auto x = std::to_string(window->x + std::stoi((*found)[1]));
    auto y = std::to_string(window->y + std::stoi((*found)[2]));
    ASSERT_EQ(
        kiv::test::run({"xdotool", "mousemove", x, y, "click", "1"}, session.env(home)).exit_code,
        0);
    EXPECT_TRUE(wait_match(shell, "pareamento: done ")) << shell.output();
    EXPECT_EQ(other.wait(30s), 0) << other.output();
    EXPECT_NE(kiv::test::read_file(home / "peers.json").find("Fone"), std::string::npos);
    EXPECT_NE(kiv::test::read_file(other_home / "peers.json").find(own_key), std::string::npos);
}

}  // namespace
}  // namespace tessaloom::test
