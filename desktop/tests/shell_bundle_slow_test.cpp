// The bundle as it ships: `cmake --install` of this build and a release made by scripts/release
// carry programs and libraries without debug information or symbols, which are most of an
// unstripped bundle's size and which no user reads.
#include <gtest/gtest.h>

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

TEST(Bundle, InstallLaysOutProgramsWithoutDebugInformation) {
    const fs::path built = TESSALOOM_BIN;
    ASSERT_FALSE(debugging_sections(built).empty()) << "the build carries no debug information";
    TempDir dir;
    must_run({"cmake", "--install", built.parent_path().parent_path().string(), "--prefix",
              (dir / "tessaloom").string()});
    for (const char* program :
         {"bin/kiv", "bin/tessaloom", "lib/libkiv_program.so", "lib/libkiv.so",
          "lib/libkiv_video.so", "lib/libkiv_https.so", "lib/libkiv_archive.so"})
        EXPECT_EQ(debugging_sections(dir / "tessaloom" / program), std::vector<std::string>{})
            << program;
    EXPECT_TRUE(fs::exists(dir / "tessaloom/bundle.json"));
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
