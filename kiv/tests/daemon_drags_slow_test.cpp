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

// Every folder a daemon writes into stays in its own home; neither has a display.
void keep_at_home(Machine& machine) {
    const auto& home = machine.device.home;
    fs::create_directories(home / "tmp");
    machine.device.extra_env["TMPDIR"] = (home / "tmp").string();
    machine.device.extra_env["XDG_DATA_HOME"] = (home / "dados").string();
    machine.device.extra_env["KIV_DOWNLOADS"] = (home / "recebidos").string();
    machine.device.extra_env["DISPLAY"] = "";
}

fs::path received(const Machine& m) {
    return m.device.home / "recebidos";
}
fs::path trashed(const Machine& m) {
    return m.device.home / "dados" / "Trash" / "files";
}
fs::path drag_folder(const Machine& m) {
    return m.device.home / "tmp" / fmt::format("kiv-arrastados-{}", ::getuid());
}

// What the machine's drag pasteboard holds now (written whole, then renamed into place).
void drag_files(const Machine& m, std::int64_t count, const std::vector<fs::path>& paths) {
    std::string list;
    for (const auto& path : paths)
        list += (list.empty() ? "" : ",") + fmt::format("\"{}\"", path.string());
    auto folder = m.folder();
    kiv::test::write_file(folder / "drag.json.novo",
                          fmt::format(R"({{"change_count":{},"paths":[{}]}})", count, list));
    fs::rename(folder / "drag.json.novo", folder / "drag.json");
}

struct DragPair : ::testing::Test {
    Pair pair;
    Machine& ana = pair.ana;
    Machine& bia = pair.bia;

    void SetUp() override {
        KIV_REQUIRE_NET_HOSTS(pair.hosts);
        keep_at_home(ana);
        keep_at_home(bia);
        ASSERT_TRUE(pair.start()) << pair.ana_run->output() << pair.bia_run->output();
    }
    // Presses A's left button, starts a file drag of `paths` and pushes it across the edge.
    bool drag_out(const std::vector<fs::path>& paths) {
        // The press reads the count the drag is compared with, so the drag begins after it.
        const auto seen = ana.count("verdict");
        ana.left_button(true);
        if (!eventually([&] { return ana.count("verdict") > seen; }))
            return false;
        drag_files(ana, 1, paths);
        return kiv::test::cross(ana);
    }
    std::string logs() const { return pair.ana_run->output() + pair.bia_run->output(); }
};

TEST_F(DragPair, ADragOutMovesAFileAndAFolder) {
    const auto desk = ana.device.home / "mesa";
    write_file(desk / "nota.txt", "nota");
    write_file(desk / "fotos" / "a.png", "png");
    ASSERT_TRUE(drag_out({desk / "nota.txt", desk / "fotos"})) << logs();
    EXPECT_TRUE(pair.bia_run->wait_for("← Ana está arrastando 2 item(ns) para cá")) << logs();
    EXPECT_TRUE(pair.bia_events->wait_for(R"("first":"nota.txt")")) << pair.bia_events->output();
    EXPECT_TRUE(pair.ana_run->wait_for("→ arquivos arrastados entregues a Bia (2 itens)"))
        << logs();
    ana.left_button(false);
    EXPECT_TRUE(
        pair.bia_run->wait_for(fmt::format("← 2 arquivo(s) de Ana em {}", received(bia).string())))
        << logs();
    EXPECT_TRUE(pair.bia_run->wait_for("solte na mesa para os arquivos irem direto para lá"));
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
    drag_files(bia, 1, {desk / "planilha.ods"});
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
    ASSERT_TRUE(drag_out({desk / "nota.txt"})) << logs();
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
