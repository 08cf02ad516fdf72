// Files dragged between two `kiv run` daemons on test hosts, each with the file-backed input
// stand-in: a drag out lands in the other's received-files folder and the originals go to the
// Trash, a drag back lands here and the other ends its local drag, and a drag carried back
// across the edge is cancelled with nothing left behind on the other side.
#include <gtest/gtest.h>

#include "support/standin_pair.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::test::write_file;
using namespace std::chrono_literals;
using kiv::test::eventually;
using kiv::test::Machine;
using kiv::test::Pair;

fs::path received(const Machine& m) {
    return m.device.home / "recebidos";
}
fs::path trashed(const Machine& m) {
    return m.device.home / "dados" / "Trash" / "files";
}
fs::path drag_folder(const Machine& m) {
    return m.device.home / "tmp" / fmt::format("kiv-arrastados-{}", ::getuid());
}

struct DragPair : ::testing::Test {
    Pair pair;
    Machine& ana = pair.ana;
    Machine& bia = pair.bia;

    void SetUp() override {
        KIV_REQUIRE_NET_HOSTS(pair.hosts);
        ana.keep_drags_at_home();
        bia.keep_drags_at_home();
        ASSERT_TRUE(pair.start()) << pair.ana_run->output() << pair.bia_run->output();
    }
    std::string logs() const { return pair.ana_run->output() + pair.bia_run->output(); }
};

TEST_F(DragPair, ADragOutMovesAFileAndAFolder) {
    const auto desk = ana.device.home / "mesa";
    write_file(desk / "nota.txt", "nota");
    write_file(desk / "fotos" / "a.png", "png");
    ASSERT_TRUE(kiv::test::drag_out(ana, {desk / "nota.txt", desk / "fotos"})) << logs();
    EXPECT_TRUE(pair.bia_run->wait_for("← Ana está arrastando 2 item(ns) para cá")) << logs();
    EXPECT_TRUE(pair.bia_events->wait_for(R"("first":"nota.txt")")) << pair.bia_events->output();
    EXPECT_TRUE(pair.ana_run->wait_for("→ arquivos arrastados entregues a Bia (2 itens)"))
        << logs();
    ana.left_button(false);
    EXPECT_TRUE(
        pair.bia_run->wait_for(fmt::format("← 2 arquivo(s) de Ana em {}", received(bia).string())))
        << logs();
    EXPECT_TRUE(
        pair.bia_run->wait_for("solte numa pasta ou na mesa para os arquivos irem direto para lá"));
    EXPECT_TRUE(pair.ana_run->wait_for(
        "→ 2 item(ns) movido(s) para Bia; os originais foram para a Lixeira"))
        << logs();
    EXPECT_EQ(kiv::test::read_file(received(bia) / "nota.txt"), "nota");
    EXPECT_EQ(kiv::test::read_file(received(bia) / "fotos" / "a.png"), "png");
    EXPECT_TRUE(pair.bia_events->wait_for("fotos\""));
    EXPECT_EQ(kiv::test::count_of(pair.bia_events->output(), "fileReceived"), 2u)
        << pair.bia_events->output();
    EXPECT_FALSE(fs::exists(desk / "nota.txt"));
    EXPECT_EQ(kiv::test::read_file(trashed(ana) / "fotos" / "a.png"), "png");
    EXPECT_TRUE(fs::is_empty(drag_folder(bia)));
}

TEST_F(DragPair, ADragBackLandsHereAndEndsTheDragThere) {
    const auto desk = bia.device.home / "mesa";
    write_file(desk / "planilha.ods", "ods");
    ASSERT_TRUE(kiv::test::cross(ana)) << logs();
    ASSERT_TRUE(pair.bia_run->wait_for("← teclado e mouse de Ana")) << logs();
    ana.left_button(true);
    ASSERT_TRUE(eventually([&] {
        auto posted = bia.posted();
        return !posted.empty() && posted.back().event == "button" && posted.back().down();
    })) << bia.log();
    bia.drag_files(1, {desk / "planilha.ods"});
    ASSERT_TRUE(kiv::test::push_back(ana)) << logs();
    EXPECT_TRUE(pair.bia_run->wait_for("→ arrastando 1 item(ns) daqui para Ana")) << logs();
    EXPECT_TRUE(pair.ana_run->wait_for("← Bia está arrastando 1 item(ns) para cá")) << logs();
    ana.left_button(false);
    EXPECT_TRUE(
        pair.ana_run->wait_for(fmt::format("← 1 arquivo(s) de Bia em {}", received(ana).string())))
        << logs();
    EXPECT_TRUE(pair.bia_run->wait_for(
        "→ 1 item(ns) movido(s) para Ana; os originais foram para a Lixeira"))
        << logs();
    EXPECT_EQ(kiv::test::read_file(received(ana) / "planilha.ods"), "ods");
    EXPECT_EQ(kiv::test::read_file(trashed(bia) / "planilha.ods"), "ods");
    EXPECT_EQ(bia.count("end_drag"), 1u) << bia.log();
    // The drag held on Bia is hers now: the Leave released no left button there.
    for (const auto& posted : bia.posted())
        EXPECT_FALSE(posted.event == "button" && !posted.down()) << posted.line;
}

TEST_F(DragPair, CarryingTheDragBackCancelsIt) {
    const auto desk = ana.device.home / "mesa";
    write_file(desk / "nota.txt", "nota");
    ASSERT_TRUE(kiv::test::drag_out(ana, {desk / "nota.txt"})) << logs();
    ASSERT_TRUE(pair.ana_run->wait_for("→ arquivos arrastados entregues a Bia (nota.txt)"))
        << logs();
    ASSERT_TRUE(kiv::test::push_back(ana)) << logs();
    EXPECT_TRUE(pair.bia_events->wait_for("dragIncomingEnd")) << pair.bia_events->output();
    EXPECT_TRUE(pair.bia_run->wait_for("→ teclado e mouse devolvidos a Ana")) << logs();
    EXPECT_TRUE(eventually([&] { return fs::is_empty(drag_folder(bia)); }));
    ana.left_button(false);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(kiv::test::read_file(desk / "nota.txt"), "nota");
    EXPECT_FALSE(fs::exists(received(bia)));
    EXPECT_EQ(pair.ana_run->output().find("movido(s)"), std::string::npos) << logs();
}

}  // namespace
