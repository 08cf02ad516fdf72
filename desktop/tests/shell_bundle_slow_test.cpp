// The bundle as it ships: `cmake --install` of this build and a release made by scripts/release
// carry programs and libraries without debug information or symbols, which are most of an
// unstripped bundle's size and which no user reads; and what is installed runs from there.
#include <gtest/gtest.h>

#include <csignal>

#include "support/session.hpp"
#include "support/support.hpp"
#include "support/update_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::test::must_run;
using kiv::test::TempDir;

// The kinds of section of `program` that only a debugger reads.
std::vector<std::string> debugging_sections(const fs::path& program) {
    auto listing = must_run({"readelf", "--section-headers", "--wide", program.string()});
    std::vector<std::string> found;
    for (const char* kind : {".debug_", ".symtab"}) {
        if (listing.find(kind) != std::string::npos)
            found.emplace_back(kind);
    }
    return found;
}

std::string without_line_end(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// `cmake --install` of this build into `dir`/tessaloom; that folder.
fs::path install_bundle(const TempDir& dir) {
    const fs::path built = TESSALOOM_BIN;
    must_run({"cmake", "--install", built.parent_path().parent_path().string(), "--prefix",
              (dir / "tessaloom").string()});
    return dir / "tessaloom";
}

TEST(Bundle, InstallLaysOutProgramsWithoutDebugInformation) {
    ASSERT_FALSE(debugging_sections(TESSALOOM_BIN).empty())
        << "the build carries no debug information";
    TempDir dir;
    const auto bundle = install_bundle(dir);
    for (const char* program :
         {"bin/kiv", "bin/tessaloom", "lib/libkiv_program.so", "lib/libkiv.so",
          "lib/libkiv_video.so", "lib/libkiv_https.so", "lib/libkiv_archive.so"})
        EXPECT_EQ(debugging_sections(bundle / program), std::vector<std::string>{}) << program;
    EXPECT_TRUE(fs::exists(bundle / "bundle.json"));
}

// The daemon of the installed `kiv` answers requests and loads the module an update check needs,
// every library of ours it maps coming from the bundle; the installed `tessaloom` starts its
// daemon and its tray icon in an X session.
TEST(Bundle, TheInstalledProgramsRunFromTheBundle) {
    TempDir dir;
    const auto bundle = install_bundle(dir);
    const auto kiv = (bundle / "bin/kiv").string();
    const kiv::test::Env env{{"KIV_HOME", (dir / "kiv").string()},
                             {"KIV_MDNS_INTERFACES", "lo"},
                             {"KIV_UPDATE_URL", "https://127.0.0.1:1/atualizacoes"}};
    kiv::test::Child daemon({kiv, "run"}, env);
    ASSERT_TRUE(daemon.wait_for("kiv rodando")) << daemon.output();
    EXPECT_EQ(kiv::test::run({kiv, "status"}, env).exit_code, 0) << daemon.output();
    const auto checked = kiv::test::run({kiv, "update", "check"}, env);
    EXPECT_NE((checked.out + checked.err).find("sem resposta do site"), std::string::npos)
        << checked.out << checked.err;
    const auto maps = kiv::test::read_file("/proc/" + std::to_string(daemon.pid()) + "/maps");
    for (const char* library : {"libkiv_program.so", "libkiv.so", "libkiv_https.so"})
        EXPECT_NE(maps.find((bundle / "lib" / library).string()), std::string::npos) << library;
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0) << daemon.output();

    if (!tessaloom::test::have_desktop_tools())
        GTEST_SKIP() << "Xvfb, dbus-daemon ou python3-dbusmock ausentes (scripts/deps)";
    tessaloom::test::DesktopSession session;
    const auto home = dir / "tessaloom-home";
    ASSERT_TRUE(tessaloom::test::make_welcomed_home(home));
    kiv::test::Child shell({(bundle / "bin/tessaloom").string(), "--fundo"}, session.env(home));
    ASSERT_TRUE(shell.wait_for("kiv rodando", std::chrono::seconds(60))) << shell.output();
    EXPECT_TRUE(session.wait_tray_items(1)) << shell.output();
    shell.signal(SIGTERM);
    EXPECT_EQ(shell.wait(), 0) << shell.output();
}

TEST(Bundle, AReleasePacksStrippedProgramsAndLeavesTheBundleAsItWas) {
    TempDir dir;
    const auto bundle = dir / "pronto";
    fs::create_directories(bundle / "bin");
    fs::copy_file(kiv::test::kiv_bin(), bundle / "bin/kiv");
    kiv::test::write_file(bundle / "bundle.json",
                          R"({"identificador":"tessaloom","versao":"1.2.3"})");
    const auto program = kiv::test::read_file(bundle / "bin/kiv");
    ASSERT_FALSE(debugging_sections(bundle / "bin/kiv").empty());
    must_run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", (dir / "chave.pem").string()});

    const fs::path archive = without_line_end(must_run(
        {std::string(KIV_SOURCE_DIR) + "/scripts/release", bundle.string(),
         (dir / "chave.pem").string(), "https://127.0.0.1:1/arquivos", (dir / "saida").string()}));
    EXPECT_EQ(archive.filename(), "tessaloom-1.2.3-linux.tar.gz");
    fs::create_directories(dir / "aberto");
    must_run({"tar", "-xzf", archive.string(), "-C", (dir / "aberto").string()});
    const auto packed = dir / "aberto/tessaloom/bin/kiv";
    EXPECT_EQ(debugging_sections(packed), std::vector<std::string>{});
    EXPECT_EQ(kiv::test::run({packed.string(), "help"}).exit_code, 0);
    EXPECT_EQ(kiv::test::read_file(bundle / "bin/kiv"), program);
}

}  // namespace
