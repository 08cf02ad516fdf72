// File transfer: received names, free names and the received-files folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "support/support.hpp"
#include "transfer/downloads.hpp"
#include "transfer/names.hpp"

using kiv::test::TempDir;

namespace {

// Claims like a link or an exclusive creation: an existing entry (a dangling link too) is EEXIST.
int create_exclusive(const std::filesystem::path& folder, const std::string& name) {
    return ::symlink("nowhere", (folder / name).c_str()) == 0 ? 0 : errno;
}

}  // namespace

TEST(TransferNames, ReceivedAndFreeNames) {
    struct Case {
        std::string announced;
        std::vector<std::string> already;  // entries in the folder before
        std::string stored;
    };
    const std::vector<Case> cases{
        {"notes.txt", {}, "notes.txt"},
        {"notes.txt", {"notes.txt"}, "notes (1).txt"},
        {"notes.txt", {"notes.txt", "notes (1).txt"}, "notes (2).txt"},
        {"../../x", {}, "x"},
        {"a/b/c.txt/", {}, "c.txt"},
        {"CON", {}, "_CON"},
        {"con.txt", {}, "_con.txt"},
        {"report. ", {}, "report"},
        {"...", {}, "arquivo"},
        {"..", {}, "arquivo"},
        {"/", {}, "arquivo"},
        {"", {}, "arquivo"},
        {"a.tar.gz", {"a.tar.gz"}, "a.tar (1).gz"},
        {".bashrc", {".bashrc"}, ".bashrc (1)"},
        {"photos", {"photos"}, "photos (1)"},
        {"relatorio.pdf", {"relatorio.pdf", "relatorio (1).pdf"}, "relatorio (2).pdf"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& name : c.already)
            kiv::test::write_file(dir / name, "x");
        auto name = kiv::transfer::received_name(c.announced);
        ASSERT_TRUE(name) << c.announced;
        auto planned = kiv::transfer::first_free_number(dir.path(), *name);
        ASSERT_TRUE(planned);
        auto claimed = kiv::transfer::claim_free_name(
            *name, [&](const std::string& n) { return create_exclusive(dir.path(), n); });
        ASSERT_TRUE(claimed);
        EXPECT_EQ(*claimed, c.stored) << c.announced;
        EXPECT_EQ(kiv::transfer::numbered_name(*name, *planned), c.stored) << c.announced;
    }
}

TEST(TransferNames, DanglingLinksAndErrorsCountAsTaken) {
    TempDir dir;
    ASSERT_EQ(::symlink("missing-target", (dir / "a.txt").c_str()), 0);
    EXPECT_EQ(kiv::transfer::first_free_number(dir.path(), "a.txt"), 1u);

    auto nul = kiv::transfer::received_name(std::string("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().text(), "o nome do arquivo contém um caractere nulo");

    std::string long_name(300, 'n');
    EXPECT_FALSE(kiv::transfer::first_free_number(dir.path(), long_name));
    auto refused = kiv::transfer::claim_free_name("x", [](const std::string&) { return EACCES; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), kiv::errno_text(EACCES));
}

TEST(DownloadsDir, FollowsTheVariableTheUserFoldersAndHome) {
    TempDir dir;
    auto in_child = [&](const kiv::test::Env& env) {
        return kiv::test::run_forked([&] {
            ::unsetenv("KIV_DOWNLOADS");
            ::unsetenv("XDG_CONFIG_HOME");
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            std::printf("%s", kiv::transfer::downloads_dir().c_str());
            return 0;
        });
    };
    EXPECT_EQ(in_child({{"KIV_DOWNLOADS", "rel/dir"}}).out, "rel/dir");
    EXPECT_EQ(in_child({{"HOME", dir.path()}}).out, (dir / "Downloads/Tessaloom").string());
    kiv::test::write_file(dir / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n");
    EXPECT_EQ(in_child({{"HOME", dir.path()}, {"XDG_CONFIG_HOME", dir / "config"}}).out,
              (dir / "Baixados/Tessaloom").string());
}
