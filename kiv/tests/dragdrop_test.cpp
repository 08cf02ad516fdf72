// Placing dropped files and moving originals to the Trash: free names that never replace or
// follow what is there, a move across file systems that keeps the modes and leaves no source
// behind, and the freedesktop Trash of a home kept in a temporary folder. Also which tab of a
// file manager's window is the folder shown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dragdrop/dragdrop.hpp"
#include "dragdrop/file_manager.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::test::read_file;
using kiv::test::ScopedEnv;
using kiv::test::TempDir;
using kiv::test::write_file;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A temporary folder on tmpfs, so that placing into a disk folder crosses file systems.
struct TmpfsDir {
    ScopedEnv tmpdir{"TMPDIR", "/dev/shm"};
    TempDir dir;
};

TEST(Place, NamesNeverReplaceOrFollowWhatIsThere) {
    struct Case {
        std::vector<std::string> already;  // entries in the folder before
        std::string source;                // a file, or a folder when it ends in "/"
        std::string placed;
    };
    const std::vector<Case> cases{
        {{}, "report.pdf", "report.pdf"},
        {{"report.pdf", "report (1).pdf"}, "report.pdf", "report (2).pdf"},
        {{".env"}, ".env", ".env (1)"},
        {{"photos/"}, "photos/", "photos (1)"},
        {{"a.tar.gz"}, "a.tar.gz", "a.tar (1).gz"},
    };
    for (bool across : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.source + (across ? " across file systems" : ""));
            std::optional<TmpfsDir> tmpfs;
            TempDir same;
            if (across)
                tmpfs.emplace();
            const fs::path from = across ? tmpfs->dir.path() : same.path();
            TempDir target;
            for (const auto& name : c.already) {
                if (name.ends_with('/'))
                    fs::create_directories(target / name / "old");
                else
                    write_file(target / name, "old");
            }
            fs::path source = from / "set" / c.source;
            if (c.source.ends_with('/')) {
                write_file(source / "inner" / "a.txt", "new");
                source = source.parent_path();
            } else {
                write_file(source, "new");
            }
            auto placed = kiv::dragdrop::place(target.path(), {source});
            ASSERT_TRUE(placed) << placed.error().chain();
            EXPECT_EQ(*placed, std::vector<fs::path>{target / c.placed});
            EXPECT_FALSE(fs::exists(source));
            for (const auto& name : c.already) {
                if (name.ends_with('/'))
                    EXPECT_TRUE(fs::exists(target / name / "old"));
                else
                    EXPECT_EQ(read_file(target / name), "old");
            }
            if (c.source.ends_with('/'))
                EXPECT_EQ(read_file(target / c.placed / "inner" / "a.txt"), "new");
            else
                EXPECT_EQ(read_file(target / c.placed), "new");
        }
    }
}

TEST(Place, AcrossFileSystemsKeepsModesAndNeverFollowsALinkAtTheName) {
    TmpfsDir tmpfs;
    TempDir target;
    TempDir elsewhere;
    const fs::path script = tmpfs.dir / "run.sh";
    write_file(script, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(script.c_str(), 0750), 0);
    const fs::path folder = tmpfs.dir / "docs";
    write_file(folder / "secret.txt", "s");
    ASSERT_EQ(::chmod((folder / "secret.txt").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    // A dangling link planted at the name: creating through it would write elsewhere.
    const fs::path planted = elsewhere / "planted";
    ASSERT_EQ(::symlink(planted.c_str(), (target / "run.sh").c_str()), 0);

    auto placed = kiv::dragdrop::place(target / "new" / "deep", {script, folder});
    ASSERT_TRUE(placed) << placed.error().chain();
    ASSERT_EQ(placed->size(), 2u);
    auto deep = target / "new" / "deep";
    EXPECT_EQ((*placed)[0], deep / "run.sh");
    EXPECT_EQ(mode_of(deep / "run.sh"), 0750u);
    EXPECT_EQ(mode_of(deep / "docs"), 0711u);
    EXPECT_EQ(mode_of(deep / "docs" / "secret.txt"), 0600u);
    EXPECT_FALSE(fs::exists(script));
    EXPECT_FALSE(fs::exists(folder));

    auto again = tmpfs.dir / "again" / "run.sh";
    write_file(again, "second");
    auto next = kiv::dragdrop::place(target.path(), {again});
    ASSERT_TRUE(next) << next.error().chain();
    EXPECT_EQ(*next, std::vector<fs::path>{target / "run (1).sh"});
    EXPECT_TRUE(fs::is_symlink(target / "run.sh"));
    EXPECT_FALSE(fs::exists(planted));
}

TEST(Place, AFailedSourceStopsAndWhatWasPlacedStays) {
    TempDir from, target;
    write_file(from / "a.txt", "a");
    auto placed = kiv::dragdrop::place(target.path(), {from / "a.txt", from / "missing.txt"});
    ASSERT_FALSE(placed);
    EXPECT_NE(placed.error().chain().find(from / "missing.txt"), std::string::npos)
        << placed.error().chain();
    EXPECT_EQ(read_file(target / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(target / "missing.txt"));
}

TEST(Place, AFolderThatCannotBeMadeSaysWhich) {
    TempDir dir;
    write_file(dir / "file", "x");
    auto placed = kiv::dragdrop::place(dir / "file" / "sub", {dir / "file"});
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().text(), "criando " + (dir / "file" / "sub").string());
}

// GLib reads the user's data folder once per process: every case shares this one.
struct Trash : ::testing::Test {
    static TempDir& data() {
        static TempDir dir;
        return dir;
    }
    static void SetUpTestSuite() { ::setenv("XDG_DATA_HOME", data().path().c_str(), 1); }
};

TEST_F(Trash, MovesToTheHomeTrashAndSkipsWhatIsGone) {
    TempDir from;
    write_file(from / "a.txt", "a");
    write_file(from / "photos" / "b.png", "b");
    auto moved = kiv::dragdrop::trash({from / "gone.txt", from / "a.txt", from / "photos"});
    ASSERT_TRUE(moved) << moved.error().chain();
    EXPECT_FALSE(fs::exists(from / "a.txt"));
    EXPECT_FALSE(fs::exists(from / "photos"));
    auto trash = data() / "Trash";
    EXPECT_EQ(read_file(trash / "files" / "a.txt"), "a");
    EXPECT_EQ(read_file(trash / "files" / "photos" / "b.png"), "b");
    auto info = read_file(trash / "info" / "a.txt.trashinfo");
    EXPECT_NE(info.find("Path=" + (from / "a.txt").string()), std::string::npos) << info;
    EXPECT_TRUE(fs::exists(trash / "info" / "photos.trashinfo"));
}

TEST_F(Trash, TheFirstRefusalStopsAndNamesThePath) {
    TempDir from;
    write_file(from / "later.txt", "l");
    const fs::path refused = "/proc/self/cmdline";
    auto moved = kiv::dragdrop::trash({refused, from / "later.txt"});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), refused.string() + " não foi para a Lixeira");
    ASSERT_TRUE(moved.error().cause);
    EXPECT_EQ(moved.error().cause->text(), "o sistema recusou");
    EXPECT_TRUE(fs::exists(from / "later.txt"));
}

TEST(ShownFolder, TheOnlyTabOrTheOneNamedAsTheTitle) {
    struct Case {
        const char* what;
        std::vector<std::string> tabs;
        std::optional<std::string> title;
        std::optional<fs::path> shown;
    };
    const std::vector<Case> cases{
        {"one tab, whatever the title", {"file:///home/u"}, "Home", "/home/u"},
        {"one tab, no title", {"file:///srv/a%20b/"}, std::nullopt, "/srv/a b/"},
        {"the tab named as the title", {"file:///x/A", "file:///x/B"}, "B", "/x/B"},
        {"no tab named as the title", {"file:///x/A", "file:///x/B"}, "Loading…", std::nullopt},
        {"two tabs of that name", {"file:///x/A", "file:///y/A"}, "A", std::nullopt},
        {"several tabs, no title", {"file:///x/A", "file:///x/B"}, std::nullopt, std::nullopt},
        {"a location that is no local folder", {"trash:///"}, "Trash", std::nullopt},
        {"a remote folder", {"sftp://host/x/A"}, "A", std::nullopt},
        {"no tabs", {}, "A", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kiv::dragdrop::shown_folder(c.tabs, c.title), c.shown) << c.what;
}

}  // namespace
