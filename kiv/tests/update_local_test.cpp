// Self-update on this machine alone: guarded extraction, the bundle swap and its rollback,
// waiting for the previous process, the start after an update, moving to ~/.local/opt, the
// preference file and the status's JSON form.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "desktop_entry.hpp"
#include "events.hpp"
#include "file.hpp"
#include "say.hpp"
#include "support/archive_writer.hpp"
#include "support/support.hpp"
#include "support/update_fixture.hpp"
#include "update/bundle.hpp"
#include "update/extract.hpp"
#include "update/install.hpp"
#include "update/move.hpp"
#include "update/prefs.hpp"
#include "update/stage.hpp"
#include "update/status.hpp"

namespace {

using namespace kiv::update;
using namespace std::chrono_literals;
using kiv::test::ScopedEnv;
using kiv::test::TempDir;
namespace fs = std::filesystem;

using Entry = kiv::test::ArchiveEntry;

std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(entry.path().string());
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(Extract, HostileEntriesAreRefusedAndNothingOutsideIsTouched) {
    struct Case {
        std::string name;
        std::vector<Entry> entries;
        std::string expected;
    } cases[] = {
        {"dot-dot",
         {{"tessaloom/../../canario", AE_IFREG, "mau"}},
         "(sai da pasta): \"tessaloom/../../canario\""},
        {"absolute", {{"/tmp/x", AE_IFREG, "mau"}}, "(caminho absoluto): \"/tmp/x\""},
        {"through link",
         {{"tessaloom", AE_IFDIR, "", "", 0755},
          {"tessaloom/aqui", AE_IFLNK, "", "."},
          {"tessaloom/aqui/x", AE_IFREG, "mau"}},
         "(passa por um link ou arquivo): \"tessaloom/aqui/x\""},
        {"link out", {{"tessaloom/fora", AE_IFLNK, "", "../../canario"}}, "(link para fora)"},
        {"link to top", {{"tessaloom/fora", AE_IFLNK, "", "../outra"}}, "(link para fora)"},
        {"absolute link", {{"tessaloom/fora", AE_IFLNK, "", "/etc/passwd"}}, "(link para fora)"},
        // "a/s" leads back to the top folder, so the second link reads inside and leads out.
        {"link through an earlier link",
         {{"tessaloom/a/s", AE_IFLNK, "", ".."},
          {"tessaloom/fora", AE_IFLNK, "", "a/s/a/s/../../canario"}},
         "(link através de outro link): \"tessaloom/fora\""},
        {"link made where an earlier one passes",
         {{"tessaloom/fora", AE_IFLNK, "", "a/s/a/s/../../canario"},
          {"tessaloom/a/s", AE_IFLNK, "", ".."}},
         "(link através de outro link): \"tessaloom/a/s\""},
        {"folder writable by others",
         {{"tessaloom", AE_IFDIR, "", "", 0777}},
         "(gravável por outros): \"tessaloom/\""},
        {"file writable by others",
         {{"tessaloom/bin/kiv", AE_IFREG, "#!", "", 0757}},
         "(gravável por outros): \"tessaloom/bin/kiv\""},
        {"hard link",
         {{"tessaloom/a", AE_IFREG, "x"}, {"tessaloom/b", AE_IFREG, "", "", 0644, "tessaloom/a"}},
         "(link físico): \"tessaloom/b\""},
        {"device",
         {{"tessaloom/disco", AE_IFCHR}},
         "(tipo de arquivo especial): \"tessaloom/disco\""},
        {"fifo", {{"tessaloom/fila", AE_IFIFO}}, "(tipo de arquivo especial)"},
        {"repeated",
         {{"tessaloom/a", AE_IFREG, "x"}, {"tessaloom/a", AE_IFREG, "y"}},
         "(entrada repetida)"},
        {"too big", {{"tessaloom/a", AE_IFREG, std::string(5000, 'a')}}, "passa de 4096 bytes"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        kiv::test::write_file(dir / "canario", "intacto");
        ASSERT_TRUE(kiv::test::write_archive(dir / "p.tar.gz", c.entries));
        auto before = listing(dir.path());
        auto done = extract_archive(dir / "p.tar.gz", dir / "x", {100, 4096});
        ASSERT_FALSE(done) << c.name;
        EXPECT_NE(done.error().text().find(c.expected), std::string::npos)
            << c.name << ": " << done.error().text();
        EXPECT_EQ(kiv::test::read_file(dir / "canario"), "intacto") << c.name;
        for (const auto& path : listing(dir.path()))
            EXPECT_TRUE(before.contains(path) || path.starts_with((dir / "x").string())) << path;
    }
    TempDir dir;
    std::vector<Entry> many;
    for (int i = 0; i < 5; ++i)
        many.push_back({"tessaloom/f" + std::to_string(i), AE_IFREG, "x"});
    ASSERT_TRUE(kiv::test::write_archive(dir / "p.tar.gz", many));
    EXPECT_EQ(extract_archive(dir / "p.tar.gz", dir / "x", {4, 4096}).error().text(),
              "o pacote tem mais de 4 entradas");
}

TEST(Extract, ABundleKeepsItsModesAndInnerLinksWithoutSpecialBits) {
    TempDir dir;
    ASSERT_TRUE(kiv::test::write_archive(dir / "p.tar.gz",
                                         {{"./tessaloom", AE_IFDIR, "", "", 0755},
                                          {"tessaloom/bin/kiv", AE_IFREG, "#!", "", 04755},
                                          {"tessaloom/bin/atalho", AE_IFLNK, "", "kiv"},
                                          {"tessaloom/bin/outro", AE_IFLNK, "", "./atalho"},
                                          {"tessaloom/share/x", AE_IFLNK, "", "../bin/kiv"},
                                          {"tessaloom/ler", AE_IFREG, "texto", "", 0600}}));
    auto done = extract_archive(dir / "p.tar.gz", dir / "x", {100, 1 << 20});
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(mode_of(dir / "x/tessaloom/bin/kiv"), 0755u);
    EXPECT_EQ(mode_of(dir / "x/tessaloom/ler"), 0600u);
    EXPECT_EQ(fs::read_symlink(dir / "x/tessaloom/share/x"), "../bin/kiv");
    EXPECT_EQ(kiv::test::read_file(dir / "x/tessaloom/bin/atalho"), "#!");
    // A link may lead to another link: each is judged where it lies.
    EXPECT_EQ(kiv::test::read_file(dir / "x/tessaloom/bin/outro"), "#!");
    // Extraction only ever goes into a fresh folder.
    EXPECT_FALSE(extract_archive(dir / "p.tar.gz", dir / "x", {100, 1 << 20}));
}

void make_tree(const fs::path& at, const std::string& content) {
    fs::create_directories(at / "bin");
    kiv::test::write_file(at / "bin" / "kiv", content);
    ::chmod((at / "bin" / "kiv").c_str(), 0755);
    fs::create_symlink("bin/kiv", at / "atalho");
}

TEST(Swap, AcrossFileSystemsTheNewBundleIsCopiedIn) {
    TempDir here;
    auto fresh_root = fs::path("/dev/shm") / ("kiv-troca-" + std::to_string(::getpid()));
    fs::create_directories(fresh_root);
    struct stat a {
    }, b{};
    ::stat(here.path().c_str(), &a);
    ::stat(fresh_root.c_str(), &b);
    if (a.st_dev == b.st_dev) {
        fs::remove_all(fresh_root);
        GTEST_SKIP() << "/dev/shm is on the same file system as /tmp";
    }
    make_tree(here / "tessaloom", "velho");
    make_tree(fresh_root / "tessaloom", "novo");
    ::chmod((fresh_root / "tessaloom" / "bin").c_str(), 0750);
    auto swapped = swap_bundle(here / "tessaloom", fresh_root / "tessaloom");
    ASSERT_TRUE(swapped) << swapped.error().chain();
    EXPECT_EQ(kiv::test::read_file(here / "tessaloom/bin/kiv"), "novo");
    EXPECT_EQ(mode_of(here / "tessaloom/bin/kiv"), 0755u);
    EXPECT_EQ(mode_of(here / "tessaloom/bin"), 0750u);
    EXPECT_EQ(fs::read_symlink(here / "tessaloom/atalho"), "bin/kiv");
    EXPECT_EQ(fs::directory_iterator(here.path())->path().filename(), "tessaloom");
    fs::remove_all(fresh_root);
}

TEST(Swap, FailuresLeaveTheOldBundleInPlace) {
    TempDir here;
    make_tree(here / "tessaloom", "velho");
    auto missing = swap_bundle(here / "tessaloom", here / "nao-existe");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "não deu para pôr o app novo no lugar");
    EXPECT_EQ(kiv::test::read_file(here / "tessaloom/bin/kiv"), "velho");
    EXPECT_EQ(swap_bundle("tessaloom", here / "x").error().text(), "app sem pasta");
    auto absent = swap_bundle(here / "sumiu", here / "tessaloom");
    EXPECT_EQ(absent.error().text(), "sem permissão para trocar " + (here / "sumiu").string());
}

TEST(Install, ARefusedRenameGivesProntaAgain) {
    if (!kiv::test::is_root())
        GTEST_SKIP() << "a read-only bind mount needs root";
    TempDir world;
    auto finished = kiv::test::run_forked([&] {
        ScopedEnv home("KIV_HOME", (world / "config").string());
        fs::create_directories(world / "opt");
        kiv::test::UpdateWorld::make_bundle(world / "opt/tessaloom", kiv::test::kiv_bin(), "1.0",
                                            "x");
        kiv::test::UpdateWorld::make_bundle(world / "config/atualizacao/2.0/extraido/tessaloom",
                                            kiv::test::kiv_bin(), "2.0", "x");
        ScopedEnv exe("KIV_TEST_EXE", (world / "opt/tessaloom/bin/kiv").string());
        with_ledger([&](Ledger& ledger) {
            ledger.ready = Ready{"2.0", world / "config/atualizacao/2.0"};
        });
        if (!kiv::test::make_read_only(world / "opt"))
            return 10;
        auto installed = install_ready();
        if (installed || !installed.error().text().starts_with("sem permissão para trocar"))
            return 11;
        if (state() != Status(Pronta{"2.0", {}}))
            return 12;
        if (kiv::test::read_file(world / "opt/tessaloom/bundle.json").find("1.0") ==
            std::string::npos)
            return 13;
        return 0;
    });
    EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
}

TEST(Install, NothingReadyIsRefusedWithoutCounting) {
    TempDir world;
    ScopedEnv home("KIV_HOME", (world / "config").string());
    reset_ledger();
    EXPECT_EQ(install_ready().error().text(), "nenhuma versão pronta");
    // A staging folder whose bundle was already swapped in is not a ready release.
    fs::create_directories(world / "config/atualizacao/2.0/extraido");
    with_ledger([&](Ledger& ledger) {
        ledger.ready = Ready{"2.0", world / "config/atualizacao/2.0"};
    });
    EXPECT_EQ(install_ready().error().text(), "nenhuma versão pronta");
    EXPECT_EQ(with_ledger([](Ledger& ledger) { return ledger.failures; }), 0u);
    reset_ledger();
}

TEST(WaitPrevious, OnlyALivingValidProcessIsWaitedFor) {
    auto elapsed = [](std::vector<std::string> args, std::chrono::milliseconds limit) {
        auto start = std::chrono::steady_clock::now();
        wait_previous(args, limit);
        return std::chrono::steady_clock::now() - start;
    };
    const auto self = std::to_string(::getpid());
    for (auto args : std::vector<std::vector<std::string>>{{"--esperar", "4294967296"},
                                                           {"--esperar", "-5"},
                                                           {"--esperar"},
                                                           {"--esperar", "0"},
                                                           {"--esperar", "4294967295"},
                                                           {"--esperar", "12x"},
                                                           {"run", self}})
        EXPECT_LT(elapsed(args, 5s), 1s) << args.back();
    pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    EXPECT_LT(elapsed({"--esperar", std::to_string(gone)}, 5s), 1s);
    // A process that never ends holds the start until the limit, then a line says so.
    auto lines = kiv::events::subscribe();
    EXPECT_GE(elapsed({"run", "--esperar", "+" + self}, 400ms), 400ms);
    bool said = false;
    while (auto event = lines.recv_timeout(2s)) {
        if (auto* log = std::get_if<kiv::events::Log>(&*event);
            log && log->text.find("ainda roda") != std::string::npos) {
            said = true;
            break;
        }
    }
    EXPECT_TRUE(said);
    // That line started the log's writer, which reads KIV_HOME as it opens the file: it must be
    // done before the next test changes the environment under it.
    kiv::say_flush();
}

TEST(AfterStart, TheMarkerTellsWhetherTheUpdateTook) {
    TempDir config;
    ScopedEnv home("KIV_HOME", config.path().string());
    EXPECT_EQ(after_start("1.2.0"), std::nullopt);
    for (auto [running, expected] :
         {std::pair<std::string, bool>{"1.2.0", true}, {"1.1.0", false}}) {
        kiv::test::write_file(installed_marker(), "1.2.0\n");
        fs::create_directories(staging_root() / "1.2.0");
        auto result = after_start(running);
        EXPECT_EQ(result.has_value(), expected) << running;
        EXPECT_FALSE(fs::exists(installed_marker()));
        EXPECT_FALSE(fs::exists(staging_root()));
    }
}

class Move : public ::testing::Test {
  protected:
    TempDir world;
    ScopedEnv home{"HOME", (world / "casa").string()};
    ScopedEnv data{"XDG_DATA_HOME", (world / "casa/.local/share").string()};
    ScopedEnv config{"KIV_HOME", (world / "config").string()};
    fs::path downloaded = world / "Baixados/tessaloom";
    fs::path target = world / "casa/.local/opt/tessaloom";

    void SetUp() override {
        kiv::test::UpdateWorld::make_bundle(downloaded, kiv::test::kiv_bin(), "1.0", "tessaloom");
        fs::create_directories(downloaded / "share/applications");
        kiv::test::write_file(downloaded / "share/applications/tessaloom.desktop",
                              "[Desktop Entry]\nName=Tessaloom\nExec=bin/kiv run\n"
                              "TryExec=bin/kiv\nIcon=tessaloom\n");
        for (const char* icon : ICONS)
            kiv::test::write_file(downloaded / "share/icons" / icon, icon);
        kiv::test::write_file(downloaded / "share/icons/hicolor/scalable/status/x-symbolic.svg",
                              "");
    }
    static constexpr const char* ICONS[] = {"hicolor/scalable/apps/tessaloom.svg",
                                            "hicolor/48x48/apps/tessaloom.png"};
    ScopedEnv running_from(const fs::path& bundle) {
        return ScopedEnv("KIV_TEST_EXE", (bundle / "bin/kiv").string());
    }
};

TEST_F(Move, ToThePerUserPlaceWithLinksMenuEntryAndTrash) {
    auto exe = running_from(downloaded);
    const auto data_folder = world / "casa/.local/share";
    // An entry of ours for an older place is replaced; others' entries and icons are not ours.
    static constexpr const char* OTHERS[] = {"applications/outro.desktop",
                                             "icons/hicolor/48x48/apps/outro.png"};
    for (const char* file : OTHERS)
        kiv::test::write_file(data_folder / file, file);
    kiv::test::write_file(data_folder / "applications/tessaloom.desktop", "Exec=/velho/bin/kiv\n");
    fs::create_directories(world / "casa/.local/bin");
    fs::create_symlink(world / "velho/tessaloom/bin/kiv", world / "casa/.local/bin/kiv");
    auto moved = move_to_applications();
    ASSERT_TRUE(moved) << moved.error().chain();
    EXPECT_EQ(*moved, target);
    EXPECT_TRUE(fs::exists(target / "bin/kiv"));
    EXPECT_FALSE(fs::exists(downloaded));
    EXPECT_TRUE(fs::exists(world / "casa/.local/share/Trash/files/tessaloom/bundle.json"));
    auto info = kiv::test::read_file(world / "casa/.local/share/Trash/info/tessaloom.trashinfo");
    EXPECT_NE(info.find("Path=" + downloaded.string()), std::string::npos) << info;
    EXPECT_EQ(fs::read_symlink(world / "casa/.local/bin/kiv"), target / "bin/kiv");
    const auto bin = target / "bin/kiv";
    EXPECT_EQ(kiv::test::read_file(data_folder / "applications/tessaloom.desktop"),
              "[Desktop Entry]\nName=Tessaloom\nExec=" + bin.string() +
                  " run\nTryExec=" + bin.string() + "\nIcon=tessaloom\n");
    // The icons land in the user's icon theme; other programs' files there stay as they were.
    for (const char* icon : ICONS)
        EXPECT_EQ(kiv::test::read_file(data_folder / "icons" / icon), icon);
    EXPECT_FALSE(fs::exists(data_folder / "icons/hicolor/scalable/status"));
    for (const char* file : OTHERS)
        EXPECT_EQ(kiv::test::read_file(data_folder / file), file);
    EXPECT_TRUE(just_moved());
    EXPECT_FALSE(just_moved());
    // Without the GNOME extension installed, none is made up.
    EXPECT_FALSE(fs::exists(world / "casa/.local/share/gnome-shell"));
    // Running from the new place, there is nowhere to go.
    auto again = running_from(target);
    EXPECT_EQ(move_to_applications().error().text(), "o Tessaloom já está em ~/.local/opt");
}

// Whatever the home folder is called, the entry's Exec line runs the moved program: it is quoted
// and escaped as desktop entries need.
TEST_F(Move, TheEntryRunsTheMovedProgramWhateverTheHomeIsCalled) {
    const auto odd = world / "ana \"maria\" $HOME `x` 100%\\";
    ScopedEnv odd_home("HOME", odd.string());
    ScopedEnv odd_data("XDG_DATA_HOME", (odd / ".local/share").string());
    auto exe = running_from(downloaded);
    auto moved = move_to_applications();
    ASSERT_TRUE(moved) << moved.error().chain();
    const auto entry = kiv::test::read_file(odd / ".local/share/applications/tessaloom.desktop");
    const auto exec = kiv::desktop_entry::key_value(entry, "Exec");
    ASSERT_TRUE(exec) << entry;
    EXPECT_EQ(kiv::desktop_entry::parse_exec(*exec),
              (std::vector<std::string>{(*moved / "bin/kiv").string(), "run"}))
        << entry;
}

TEST_F(Move, AnOlderCopyIsReplacedAndAForeignOneRefused) {
    auto exe = running_from(downloaded);
    kiv::test::UpdateWorld::make_bundle(target, "/bin/true", "0.9", "tessaloom");
    fs::create_directories(world / "casa/.local/share/Trash/files/tessaloom");
    fs::create_directories(world / "casa/.local/bin");
    kiv::test::write_file(world / "casa/.local/bin/kiv", "meu script");
    ASSERT_TRUE(move_to_applications());
    EXPECT_NE(kiv::test::read_file(target / "bundle.json").find("1.0"), std::string::npos);
    // The Trash's place was taken: the old copy stays; a file of the user's is not a link of ours.
    EXPECT_TRUE(fs::exists(downloaded / "bundle.json"));
    EXPECT_EQ(kiv::test::read_file(world / "casa/.local/bin/kiv"), "meu script");
    for (auto foreign : {R"({"identificador":"outro","versao":"1"})", "ilegível"}) {
        kiv::test::write_file(target / "bundle.json", foreign);
        auto refused = move_to_applications();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "já existe outro app em " + target.string());
        EXPECT_EQ(kiv::test::read_file(target / "bundle.json"), foreign);
    }
    fs::remove(target / "bundle.json");
    EXPECT_FALSE(move_to_applications());
}

TEST_F(Move, TheInstalledGnomeExtensionServesTheNewPlace) {
    auto exe = running_from(downloaded);
    const auto extension = world / "casa/.local/share/gnome-shell/extensions/kiv@tessaloom";
    fs::create_directories(extension);
    kiv::test::write_file(extension / "metadata.json", R"({"uuid": "kiv@tessaloom"})");
    kiv::test::write_file(extension / "programs.json",
                          "[\"" + (downloaded / "bin/kiv").string() + "\"]\n");
    ASSERT_TRUE(move_to_applications());
    EXPECT_EQ(kiv::test::read_file(extension / "programs.json"),
              "[\"" + (target / "bin/kiv").string() + "\"]\n");
}

TEST(Preference, MissingOrInvalidReadsAsOnAndWritesAreExact) {
    TempDir config;
    ScopedEnv home("KIV_HOME", config.path().string());
    EXPECT_TRUE(auto_update());
    for (std::string text :
         {"", R"({"automatica":"nao"})", "{}", "[1]", R"({"automatica":false}x)"}) {
        kiv::test::write_file(config / "atualizacao.json", text);
        EXPECT_TRUE(auto_update()) << text;
    }
    kiv::test::write_file(config / "atualizacao.json", R"( {"automatica":false,"outra":1} )");
    EXPECT_FALSE(auto_update());
    ASSERT_TRUE(set_auto_update(true));
    EXPECT_EQ(kiv::test::read_file(config / "atualizacao.json"), R"({"automatica":true})");
    ASSERT_TRUE(set_auto_update(false));
    EXPECT_EQ(kiv::test::read_file(config / "atualizacao.json"), R"({"automatica":false})");
    EXPECT_FALSE(auto_update());
    EXPECT_EQ(std::distance(fs::directory_iterator(config.path()), fs::directory_iterator()), 1);
}

TEST(StatusJson, EachVariantInItsForm) {
    EXPECT_EQ(status_to_json(Nada{}), R"({"estado":"nada"})");
    EXPECT_EQ(status_to_json(Mover{}), R"({"estado":"mover","versao":null})");
    EXPECT_EQ(status_to_json(Mover{"1.2"}), R"({"estado":"mover","versao":"1.2"})");
    EXPECT_EQ(status_to_json(Disponivel{"1.2", {}}),
              R"({"estado":"disponivel","versao":"1.2","notas":{}})");
    EXPECT_EQ(
        status_to_json(Baixando{"1.2", {{"pt", "b"}, {"en", "a"}}, 5, 10}),
        R"({"estado":"baixando","versao":"1.2","notas":{"en":"a","pt":"b"},"feito":5,"total":10})");
    EXPECT_EQ(status_to_json(Instalando{"1.2"}), R"({"estado":"instalando","versao":"1.2"})");
    EXPECT_EQ(status_to_json(Manual{"1.2", "https://x/baixar"}),
              R"({"estado":"manual","versao":"1.2","baixar":"https://x/baixar"})");
}

TEST(StatusLedger, ChangedOnlyOnAChangeAndTheThirdFailureGivesUp) {
    reset_ledger();
    auto events = kiv::events::subscribe();
    set_status(Disponivel{"1", {}});
    set_status(Disponivel{"1", {}});
    int changed = 0;
    while (auto event = events.recv_timeout(200ms))
        changed += std::holds_alternative<kiv::events::Changed>(*event) ? 1 : 0;
    EXPECT_EQ(changed, 1);
    Status fallback = Disponivel{"1", {}};
    EXPECT_EQ(record_failure("1", "b", fallback), fallback);
    EXPECT_EQ(record_failure("1", "b", fallback), fallback);
    EXPECT_EQ(record_failure("1", "b", fallback), Status(Manual{"1", "b"}));
    EXPECT_EQ(record_failure("2", "b", fallback), fallback);
    reset_ledger();
}

}  // namespace

namespace {

TEST_F(Move, FromAnUnwritablePlaceTheOldCopyStays) {
    if (!kiv::test::is_root())
        GTEST_SKIP() << "a read-only bind mount needs root";
    auto finished = kiv::test::run_forked([&] {
        auto exe = running_from(downloaded);
        if (!kiv::test::make_read_only(downloaded.parent_path()))
            return 10;
        auto moved = move_to_applications();
        if (!moved || *moved != target || !fs::exists(target / "bin/kiv"))
            return 11;
        if (!fs::exists(downloaded / "bundle.json") ||
            fs::exists(world / "casa/.local/share/Trash/info/tessaloom.trashinfo"))
            return 12;
        return fs::read_symlink(world / "casa/.local/bin/kiv") == target / "bin/kiv" ? 0 : 13;
    });
    EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
}

}  // namespace
