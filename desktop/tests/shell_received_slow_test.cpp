// A file from a `kiv run` peer reaching the real `tessaloom` under the test X session, each on a
// test host of its own: the notification names the peer, and markup in the file's name reaches
// the notification server escaped, so it shows as text. (A name cannot hold "/", so the markup
// opens without closing.)
#include <gtest/gtest.h>

#include "support/live_device.hpp"
#include "support/netns.hpp"
#include "support/session.hpp"
#include "support/support.hpp"

namespace tessaloom::test {
namespace {

using kiv::settings::Edge;
using kiv::test::Child;
using kiv::test::Device;
using kiv::test::eventually;
using kiv::test::NetHosts;

TEST(ShellReceived, MarkupInAReceivedNameShowsAsText) {
    if (!have_desktop_tools())
        GTEST_SKIP() << "Xvfb, dbus-daemon ou python3-dbusmock ausentes (scripts/deps)";
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    DesktopSession session;
    Device ana("Ana", "maquina-ana", {{0, 0, 1920, 1080}});
    Device bia("Bia", "maquina-bia", {{0, 0, 1280, 1024}});
    ana.pair_with(bia, {Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
    bia.pair_with(ana, {Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});

    auto env = session.env(ana.home.path(), "pt_BR.UTF-8");
    env["KIV_MACHINE"] = ana.machine;
    env["KIV_MDNS_INTERFACES"] = NetHosts::INTERFACE;
    env["KIV_DOWNLOADS"] = (ana.home / "recebidos").string();
    Child shell(hosts.in(1, {TESSALOOM_BIN, "--fundo"}), env);
    Child bia_run(hosts.in(2, {kiv::test::kiv_bin(), "run"}), bia.env());
    ASSERT_TRUE(bia_run.wait_for("conectado a Ana\n", 60s)) << bia_run.output() << shell.output();

    const std::string name = "<b>x&amp;<i>.txt";
    const auto file = bia.home / name;
    kiv::test::write_file(file, "negrito?");
    // Connected both ways once Ana dialled, but Bia sends only once she has seen Ana's record.
    kiv::test::Finished sent;
    ASSERT_TRUE(eventually([&] {
        sent = bia.kiv({"send", ana.id(), file.string()});
        return sent.exit_code == 0;
    })) << sent.out
        << sent.err;
    EXPECT_TRUE(eventually([&] {
        return session.notification_log().find("Chegou de Bia") != std::string::npos;
    })) << session.notification_log()
        << shell.output();
    auto log = session.notification_log();
    EXPECT_NE(log.find("\"&lt;b&gt;x&amp;amp;&lt;i&gt;.txt\""), std::string::npos) << log;
    EXPECT_EQ(log.find("<b>"), std::string::npos) << log;
    EXPECT_EQ(kiv::test::read_file(ana.home / "recebidos" / name), "negrito?");
}

}  // namespace
}  // namespace tessaloom::test
