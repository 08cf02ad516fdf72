// The web layer in a real WebKit view under Xvfb and a private D-Bus session: the bridge's
// contract over the shell's transport, in the real shell and in a small host, the pages' policy,
// malformed bridge messages, and the navigation lock. The host cases run tessaloom_page_host,
// which exits with the page's report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "support/session_bus.hpp"
#include "support/support.hpp"
#include "support/xvfb.hpp"

namespace {

using kiv::test::Finished;

class WebPages : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kiv::test::have_xvfb())
            GTEST_SKIP() << "Xvfb não está instalado";
        if (access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "dbus-daemon não está instalado";
        xvfb_.emplace(1280, 800);
        kiv::test::write_file(dir_ / "vazio.js", "");
    }

    // A private desktop for one program: its own folders, the test display, its own session bus,
    // `script` injected after the bridge.
    kiv::test::Env session(const kiv::test::SessionBus& bus, const std::string& script) const {
        const auto home = dir_.path().string();
        return {{"DISPLAY", xvfb_->display()},
                {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                {"KIV_HOME", home + "/kiv"},
                {"HOME", home},
                {"XDG_CONFIG_HOME", home + "/config"},
                {"XDG_CACHE_HOME", home + "/cache"},
                {"XDG_DATA_HOME", home + "/data"},
                {"XDG_RUNTIME_DIR", home},
                {"KIV_NO_INPUT", "1"},
                {"KIV_MDNS_INTERFACES", "lo"},
                {"TESSALOOM_TEST_SCRIPT", script}};
    }

    // The host on `which` pages at `page`.
    Finished host(const std::string& which, const std::string& page, const std::string& script) {
        const kiv::test::SessionBus bus;
        return kiv::test::run({TESSALOOM_PAGE_HOST, which, page}, session(bus, script), {},
                              std::chrono::seconds(150));
    }

    kiv::test::TempDir dir_;
    std::optional<kiv::test::Xvfb> xvfb_;
};

TEST_F(WebPages, TheContractPassesOverTheShellTransport) {
    for (const std::string page : {"index.html#main", "celular.html#abc"}) {
        auto result = host("embedded", page, TESSALOOM_BRIDGE_DIR "/contract.js");
        EXPECT_EQ(result.exit_code, 0) << page << "\n" << result.out << result.err;
        EXPECT_NE(result.out.find("passou\n"), std::string::npos) << result.out;
        // The last case hides the page's own window.
        EXPECT_NE(result.out.find("janela visível: não"), std::string::npos) << result.out;
    }
}

TEST_F(WebPages, TheContractPassesInTheRealShell) {
    // The shell runs until its main window's page has reported, then quits on SIGTERM.
    const std::string until_reported =
        "\"$0\" & shell=$!; log=\"$KIV_HOME/tessaloom.log\"; "
        "until grep -q 'teste da página main:' \"$log\" 2>/dev/null; do "
        "kill -0 $shell 2>/dev/null || exit 90; sleep 0.2; done; kill -TERM $shell; wait $shell";
    const kiv::test::SessionBus bus;
    auto env = session(bus, TESSALOOM_BRIDGE_DIR "/contract.js");
    env["TESSALOOM_ABRIR"] = "main";
    auto result = kiv::test::run({"/bin/sh", "-c", until_reported, TESSALOOM_BIN}, env, {},
                                 std::chrono::seconds(150));
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    auto log = kiv::test::read_file(dir_ / "kiv/tessaloom.log");
    EXPECT_NE(log.find("teste da página main: passou"), std::string::npos) << log;
    EXPECT_EQ(log.find("falhou"), std::string::npos) << log;
}

// Each fixture page checks one thing in the page itself and reports `passed` when it holds.
TEST_F(WebPages, FixturePagesReportTheirChecks) {
    struct Case {
        const char* page;
        const char* what;
        const char* passed;
    };
    const Case cases[] = {
        // The host asks for Portuguese; a secure context is what WebCodecs needs.
        {"lang.html", "language and secure context", "pt-BR"},
        {"inline.html", "inline scripts and evaluation blocked", "bloqueados"},
        {"bad.html", "malformed bridge messages rejected with a text", "recusadas"},
        {"nav.html", "no navigation away, no new window", "ficou"},
        {"canal.html", "channel messages wait until the page takes them", "contadas"},
    };
    for (const auto& c : cases) {
        auto result = host("fixture", c.page, (dir_ / "vazio.js").string());
        EXPECT_EQ(result.exit_code, 0) << c.what << "\n" << result.out << result.err;
        EXPECT_NE(result.out.find(c.passed), std::string::npos) << c.what << "\n" << result.out;
    }
}

}  // namespace
