// Clipboard content (fingerprint, description), the file-played clipboard, the final-name
// helper, received-name cleaning and the PNG module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard/backend.hpp"
#include "clipboard/uri_list.hpp"
#include "file.hpp"
#include "png/png.hpp"
#include "sha256.hpp"
#include "support/support.hpp"
#include "transfer/names.hpp"

namespace {

using kiv::clipboard::Content;
using kiv::clipboard::Files;
using kiv::clipboard::Image;
using kiv::clipboard::Text;
using kiv::test::TempDir;

TEST(ClipboardContent, DigestTagsTheKindAndMatchesTheKnownValue) {
    EXPECT_EQ(Content{Text{"abc"}}.digest(),
              "0e8d4c9596cbe4b6a62573409e88bf54b93ed70b0f13bed4ccb82953855051d4");
    Image image{1, 1, {1, 2, 3, 4}};
    std::string rgba = {1, 2, 3, 4};
    EXPECT_EQ(Content{image}.digest(), kiv::sha256_hex("imagem 1x1" + rgba));
    EXPECT_NE(Content{Text{""}}.digest(), Content{Files{}}.digest());
}

TEST(ClipboardContent, FileDigestFollowsTopLevelNamesAndSizesOnly) {
    TempDir dir;
    kiv::test::write_file(dir / "a.txt", "12345");
    std::filesystem::create_directories(dir / "folder");
    kiv::test::write_file(dir / "folder/inner", "x");
    std::filesystem::create_symlink(dir / "a.txt", dir / "link");
    Files files{{dir / "folder", dir / "a.txt", dir / "link", dir / "missing", "/"}};
    std::string expected = "arquivos\na.txt:5\nfolder\nlink:5\nmissing";
    EXPECT_EQ(Content{files}.digest(), kiv::sha256_hex(expected));

    Files reversed{{files.paths.rbegin(), files.paths.rend()}};
    EXPECT_EQ(Content{reversed}.digest(), Content{files}.digest());
    auto before = Content{files}.digest();
    kiv::test::write_file(dir / "folder/inner", "changed inside");
    EXPECT_EQ(Content{files}.digest(), before);
    kiv::test::write_file(dir / "a.txt", "123456");
    EXPECT_NE(Content{files}.digest(), before);
}

TEST(ClipboardContent, Describe) {
    struct Case {
        Content content;
        std::string text;
    };
    std::vector<Case> cases{
        {Content{Text{"çãé"}}, "3 caracteres"},
        {Content{Image{3, 2, {}}}, "imagem de 3x2"},
        {Content{Files{{"/tmp/report.pdf"}}}, "report.pdf"},
        {Content{Files{{"/"}}}, "1 item"},
        {Content{Files{}}, "0 itens"},
        {Content{Files{{"/a", "/b"}}}, "2 itens"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.content.describe(), c.text);
}

TEST(FinalName, IgnoresSeparatorsAndDotsLikeAPathWalk) {
    std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"dir/", "dir"},        {"a/.", "a"},
        {"a/b/c.txt", "c.txt"}, {"/", std::nullopt},
        {"..", std::nullopt},   {"a/..", std::nullopt},
        {"", std::nullopt},     {".", std::nullopt},
        {"./x//", "x"},         {"bad\xff", "bad\xef\xbf\xbd"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(kiv::file::final_name(path), name) << path;
}

TEST(CleanName, TrimsAndGuardsReservedStems) {
    std::vector<std::pair<std::string, std::string>> cases{
        {"notes. ", "notes"},   {"...", "arquivo"}, {"con.txt", "_con.txt"},
        {"Com7", "_Com7"},      {"com10", "com10"}, {"CONOUT$.log", "_CONOUT$.log"},
        {"console", "console"}, {"a.b.", "a.b"},
    };
    for (const auto& [part, cleaned] : cases)
        EXPECT_EQ(kiv::transfer::clean_name(part), cleaned) << part;
}

TEST(UriList, KeepsOnlyLocalFilesDecoded) {
    std::string list =
        "copy\n# comment\r\nfile:///tmp/a%20b\r\nfile://localhost/x%25y\n"
        "file://esta/c%C3%A9u\nfile://outra/z\nhttp://host/f\nfile:///bad%2\nfile:///nul%00\n"
        "/plain\n";
    std::vector<std::filesystem::path> expected{"/tmp/a b", "/x%y", "/céu"};
    EXPECT_EQ(kiv::clipboard::paths_of_uri_list(list, "esta"), expected);
    std::vector<std::filesystem::path> paths{"/com espaço/100%", "/a~b_c"};
    EXPECT_EQ(kiv::clipboard::uri_list(paths),
              "file:///com%20espa%C3%A7o/100%25\r\nfile:///a~b_c\r\n");
    EXPECT_EQ(kiv::clipboard::paths_of_uri_list(kiv::clipboard::uri_list(paths), ""), paths);
}

TEST(FileBackend, ReadsTextAndFileLists) {
    TempDir dir;
    kiv::clipboard::FileBackend backend(dir / "clip");
    EXPECT_EQ(backend.get(), std::nullopt);
    EXPECT_EQ(backend.change_count(), 0xe3b0c44298fc1c14ULL);
    struct Case {
        std::string bytes;
        std::optional<Content> read;
    };
    std::vector<Case> cases{
        {"", std::nullopt},
        {"bad\xff", std::nullopt},
        {"FILES\n/a\n\n/b\r\n", Content{Files{{"/a", "/b"}}}},
        {"FILES", Content{Text{"FILES"}}},
        {"FILES\n", Content{Files{}}},
        {" text with newline\n", Content{Text{" text with newline\n"}}},
    };
    for (const auto& c : cases) {
        kiv::test::write_file(dir / "clip", c.bytes);
        EXPECT_EQ(backend.get(), c.read) << c.bytes;
    }
}

TEST(FileBackend, WritesTextAndFileListsButNotPictures) {
    TempDir dir;
    kiv::clipboard::FileBackend backend(dir / "clip");
    EXPECT_TRUE(backend.set(Content{Text{"olá"}}));
    EXPECT_EQ(kiv::test::read_file(dir / "clip"), "olá");
    auto count = backend.change_count();
    EXPECT_TRUE(backend.set(Content{Files{{"/x/a", "/x/b"}}}));
    EXPECT_EQ(kiv::test::read_file(dir / "clip"), "FILES\n/x/a\n/x/b");
    EXPECT_NE(backend.change_count(), count);
    EXPECT_FALSE(backend.set(Content{Image{1, 1, {0, 0, 0, 0}}}));
    EXPECT_EQ(kiv::test::read_file(dir / "clip"), "FILES\n/x/a\n/x/b");
    EXPECT_FALSE(kiv::clipboard::FileBackend(dir / "no/such/folder/clip").set(Content{Text{"x"}}));
}

TEST(ClipboardOpen, ChoosesTheFileWhenTheVariableIsSet) {
    TempDir dir;
    kiv::test::ScopedEnv file("KIV_CLIPBOARD_FILE", (dir / "clip").string());
    auto backend = kiv::clipboard::open();
    ASSERT_TRUE(backend);
    EXPECT_TRUE((*backend)->set(Content{Text{"x"}}));
    EXPECT_EQ(kiv::test::read_file(dir / "clip"), "x");
}

TEST(Png, RoundTripsAndRefusesWhatItCannotHold) {
    std::vector<std::uint8_t> rgba(5 * 3 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i * 7);
    auto encoded = kiv::png::encode(5, 3, rgba);
    ASSERT_TRUE(encoded);
    auto decoded = kiv::png::decode(*encoded, 1024);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->width, 5u);
    EXPECT_EQ(decoded->height, 3u);
    EXPECT_EQ(decoded->rgba, rgba);

    auto too_large = kiv::png::decode(*encoded, 5 * 3 * 4 - 1);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().text(), "imagem grande demais");
    EXPECT_FALSE(kiv::png::decode(std::span(*encoded).first(encoded->size() / 2), 1024));
    EXPECT_FALSE(kiv::png::encode(0, 3, {}));
    EXPECT_FALSE(kiv::png::encode(5, 3, std::span(rgba).first(4)));
}

}  // namespace
