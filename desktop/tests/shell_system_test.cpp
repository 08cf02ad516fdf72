// Start at login, the launcher's argument vectors and the private address ranges.
#include <gtest/gtest.h>

#include "shell/autostart.hpp"
#include "shell/helpers.hpp"
#include "support/support.hpp"

namespace tessaloom {
namespace {

using Args = std::vector<std::string>;

TEST(ShellAutostart, RoundTripWithBlanksAndSpecialCharacters) {
    kiv::test::TempDir config;
    kiv::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    EXPECT_EQ(autostart::entry_path(), config / "autostart" / "tessaloom.desktop");
    EXPECT_EQ(autostart::enabled(), false);

    std::filesystem::path executable = "/home/ana maria/apps/tess\"a$`\\100%/bin/tessaloom";
    ASSERT_TRUE(autostart::enable(executable));
    EXPECT_EQ(autostart::enabled(), true);
    auto text = kiv::test::read_file(autostart::entry_path());
    auto line_start = text.find("\nExec=") + 6;
    auto exec = text.substr(line_start, text.find('\n', line_start) - line_start);
    EXPECT_EQ(autostart::parse_exec(exec), (Args{executable.string(), "--fundo"}));
    // The application icon the menu entry names too.
    EXPECT_NE(text.find("\nIcon=tessaloom\n"), std::string::npos) << text;
    EXPECT_EQ(autostart::exec_value({"/usr/bin/tessaloom", "--fundo"}),
              "/usr/bin/tessaloom --fundo");

    ASSERT_TRUE(autostart::disable());
    EXPECT_EQ(autostart::enabled(), false);
    EXPECT_TRUE(autostart::disable());  // none is fine
}

TEST(ShellAutostart, MalformedExecIsRefused) {
    for (auto bad : {"\"open", "a%f", "a|b", "x\\q"})
        EXPECT_FALSE(autostart::parse_exec(bad)) << bad;
    EXPECT_EQ(autostart::parse_exec("\"a b\"  c"), (Args{"a b", "c"}));
}

TEST(ShellAutostart, FailuresCarryText) {
    kiv::test::TempDir config;
    kiv::test::write_file(config / "autostart", "a file where the folder goes");
    kiv::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    auto enabled = autostart::enable("/usr/bin/tessaloom");
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().text(), "não consegui ligar o início junto com a sessão");
}

TEST(ShellLauncher, LinksOnlyOfThreeSchemes) {
    EXPECT_TRUE(url_allowed("mailto:"));
    EXPECT_TRUE(url_allowed("http://"));
    EXPECT_TRUE(url_allowed("https://x.example/a b"));
    for (auto bad :
         {"HTTPS://x", "ftp://x", "file:///etc/passwd", "mailto", "-h", "", "javascript:x"})
        EXPECT_FALSE(url_allowed(bad)) << bad;
    EXPECT_EQ(launcher_argv("https://x.example/"), (Args{"xdg-open", "https://x.example/"}));
}

TEST(ShellLauncher, RevealNeverHandsAFileToTheLauncher) {
    kiv::test::TempDir dir;
    kiv::test::write_file(dir / "run me.sh", "#!/bin/sh\n");
    std::filesystem::create_symlink(dir / "run me.sh", dir / "link");
    EXPECT_EQ(path_kind(dir / "link"), PathKind::Regular);
    EXPECT_EQ(path_kind(dir.path()), PathKind::Directory);
    EXPECT_EQ(path_kind(dir / "nope"), PathKind::Missing);
    EXPECT_EQ(path_kind("/dev/null"), PathKind::Other);

    auto folder = file_uri(dir.path());
    EXPECT_EQ(reveal_plan(dir / "run me.sh", PathKind::Regular),
              (RevealPlan{folder + "/run%20me.sh", folder}));
    EXPECT_EQ(reveal_plan(dir.path(), PathKind::Directory), (RevealPlan{std::nullopt, folder}));
    EXPECT_EQ(reveal_plan("/dev/null", PathKind::Other), (RevealPlan{std::nullopt, "file:///dev"}));
    EXPECT_EQ(reveal_plan("/tmp/-x", PathKind::Missing), (RevealPlan{std::nullopt, "file:///tmp"}));
    // A path that looks like an option still reaches the launcher as a URI.
    EXPECT_EQ(launcher_argv(file_uri("/-h --x")), (Args{"xdg-open", "file:///-h%20--x"}));
}

std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(ShellAddresses, PrivateRangesAndOrder) {
    for (auto address :
         {ip(100, 64, 0, 1), ip(100, 127, 255, 254), ip(172, 16, 0, 1), ip(172, 31, 255, 254),
          ip(169, 254, 1, 1), ip(10, 0, 0, 1), ip(192, 168, 1, 1)})
        EXPECT_TRUE(private_ipv4(address)) << ipv4_text(address);
    for (auto address : {ip(100, 63, 0, 1), ip(100, 128, 0, 1), ip(172, 15, 0, 1),
                         ip(172, 32, 0, 1), ip(127, 0, 0, 1), ip(8, 8, 8, 8), ip(192, 169, 0, 1)})
        EXPECT_FALSE(private_ipv4(address)) << ipv4_text(address);

    auto primary = ip(192, 168, 0, 9);
    EXPECT_EQ(pick_addresses(primary, {ip(127, 0, 0, 1), ip(10, 0, 0, 1), primary}),
              (std::vector<std::uint32_t>{primary, ip(10, 0, 0, 1)}));
    // A public primary is left out, the private interfaces still taken, four at most.
    EXPECT_EQ(pick_addresses(ip(8, 8, 8, 8), {ip(10, 0, 0, 1), ip(10, 0, 0, 2), ip(10, 0, 0, 3),
                                              ip(10, 0, 0, 4), ip(10, 0, 0, 5)}),
              (std::vector<std::uint32_t>{ip(10, 0, 0, 1), ip(10, 0, 0, 2), ip(10, 0, 0, 3),
                                          ip(10, 0, 0, 4)}));
    EXPECT_EQ(pick_addresses(std::nullopt, {}), std::vector<std::uint32_t>{});
    EXPECT_LE(local_ipv4_addresses().size(), 4u);
}

}  // namespace
}  // namespace tessaloom
