// The update check and the download against a real HTTPS server on loopback (a throwaway CA and
// update key): the outcomes of a check in sequence, and a hostile server that must never get a
// release staged nor touch anything outside the staging folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <set>

#include "https/https.hpp"
#include "say.hpp"
#include "support/archive_writer.hpp"
#include "support/signer.hpp"
#include "support/update_fixture.hpp"
#include "update/bundle.hpp"
#include "update/check.hpp"
#include "update/stage.hpp"
#include "update/status.hpp"

namespace {

using namespace kiv::update;
using namespace std::chrono_literals;
using kiv::test::ScopedEnv;
using kiv::test::UpdateWorld;
namespace fs = std::filesystem;

class UpdateServer : public ::testing::Test {
  protected:
    UpdateWorld world;
    std::shared_ptr<void> entered = world.enter();
    fs::path running = world.opt() / "tessaloom";
    ScopedEnv exe{"KIV_TEST_EXE", (running / "bin/kiv").string()};

    void SetUp() override {
        reset_ledger();
        UpdateWorld::make_bundle(running, kiv::test::kiv_bin(), KIV_VERSION, KIV_BUNDLE_ID);
    }
    void TearDown() override { reset_ledger(); }

    // A release bundle of `version` (a small program stands for ours) published at `route`.
    fs::path release(const std::string& version, const std::string& route = "atualizacoes") {
        auto bundle = world.root() / ("lancamento-" + version);
        fs::remove_all(bundle);
        UpdateWorld::make_bundle(bundle, "/bin/true", version, KIV_BUNDLE_ID);
        return world.publish(bundle, route);
    }
    static std::string text(const kiv::Result<Status>& result) {
        return result ? status_to_json(*result) : "erro: " + result.error().chain();
    }
};

TEST_F(UpdateServer, CheckOutcomesInSequence) {
    release(KIV_VERSION);
    EXPECT_EQ(text(check(KIV_VERSION, true)), R"({"estado":"nada"})");
    release(KIV_NEXT_VERSION);
    const std::string offered = std::string(R"({"estado":"disponivel","versao":")") +
                                KIV_NEXT_VERSION + R"(","notas":{"pt":"Novidades"}})";
    EXPECT_EQ(text(check(KIV_VERSION, false)), offered);
    {
        // Outside a bundle nothing is downloaded.
        ScopedEnv outside("KIV_TEST_EXE", "/usr/bin/env");
        EXPECT_EQ(text(check(KIV_VERSION, true)), offered);
        EXPECT_FALSE(fs::exists(staging_root()));
    }
    // The archive fails three times: offered, offered, then given up; a new version counts anew.
    release(KIV_NEXT_VERSION, "status/500/atualizacoes");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto failed = check(KIV_VERSION, true);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().chain().rfind("baixando tessaloom-", 0), 0u)
            << failed.error().chain();
        EXPECT_EQ(status_to_json(state()), offered);
    }
    EXPECT_FALSE(check(KIV_VERSION, true));
    const auto manual = std::string(R"({"estado":"manual","versao":")") + KIV_NEXT_VERSION +
                        R"(","baixar":")" + world.base_url() + R"(/baixar"})";
    EXPECT_EQ(status_to_json(state()), manual);
    EXPECT_EQ(text(check(KIV_VERSION, true)), manual);
    release("0.9.0", "status/404/atualizacoes");
    EXPECT_FALSE(check(KIV_VERSION, true));
    EXPECT_EQ(state().index(), Status(Disponivel{}).index());
    release("0.9.0");
    EXPECT_EQ(text(check(KIV_VERSION, true)),
              R"({"estado":"pronta","versao":"0.9.0","notas":{"pt":"Novidades"}})");
    EXPECT_TRUE(is_real_folder(staging_root() / "0.9.0/extraido/tessaloom"));
    // Staged already: no new download (the archive is gone from the server).
    fs::remove(world.served() / "atualizacoes/tessaloom-0.9.0-linux.tar.gz");
    EXPECT_EQ(text(check(KIV_VERSION, true)),
              R"({"estado":"pronta","versao":"0.9.0","notas":{"pt":"Novidades"}})");
    ASSERT_TRUE(ready_manifest());
    EXPECT_EQ(ready_manifest()->versao, "0.9.0");
    // An older signed manifest after a newer one is a rollback: ignored.
    release(KIV_NEXT_VERSION);
    EXPECT_EQ(text(check(KIV_VERSION, true)),
              R"({"estado":"pronta","versao":"0.9.0","notas":{"pt":"Novidades"}})");
}

TEST_F(UpdateServer, ASecondCheckWaitsForTheOperationLock) {
    release(KIV_NEXT_VERSION);
    auto held = take_operation_lock();
    auto second = std::async(std::launch::async, [] { return check(KIV_VERSION, false); });
    EXPECT_EQ(second.wait_for(500ms), std::future_status::timeout);
    held.unlock();
    EXPECT_TRUE(second.get());
}

TEST_F(UpdateServer, AnUnwritableBundleFolderAsksForAMove) {
    if (!kiv::test::is_root())
        GTEST_SKIP() << "a read-only bind mount needs root";
    release(KIV_NEXT_VERSION);
    auto finished = kiv::test::run_forked([&] {
        if (!kiv::test::make_read_only(world.opt()))
            return 10;
        auto moved = check(KIV_VERSION, true);
        if (!moved || *moved != Status(Mover{KIV_NEXT_VERSION}))
            return 11;
        ::setenv("KIV_UPDATE_URL", "https://127.0.0.1:1", 1);
        moved = check(KIV_VERSION, true);
        return moved && *moved == Status(Mover{}) && !fs::exists(staging_root()) ? 0 : 12;
    });
    EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
}

// The log is left out: a refused release is logged there on purpose.
std::set<std::string> everything_outside_staging(const fs::path& root) {
    std::set<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path() == staging_root()) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->path() == kiv::log_path())
            continue;
        names.insert(it->path().string());
    }
    return names;
}

TEST_F(UpdateServer, AHostileServerNeverGetsAReleaseStaged) {
    using kiv::test::ArchiveEntry;
    const auto files = world.base_url() + "/atualizacoes/";
    // A hostile archive published under a signed manifest that tells its true size and digest.
    auto hostile = [&](std::vector<ArchiveEntry> entries) {
        auto archive = world.served() / "atualizacoes" / "tessaloom-9.0.0-linux.tar.gz";
        EXPECT_TRUE(kiv::test::write_archive(archive, entries));
        world.serve_signed(
            UpdateWorld::manifest_for(archive, files + archive.filename().string(), "9.0.0"));
    };
    auto tamper = [&] {
        auto text = kiv::test::read_file(world.served() / "atualizacoes/manifesto.json");
        auto at = text.find("\"dados\":\"") + 12;
        text[at] = text[at] == 'A' ? 'B' : 'A';
        world.serve_manifest(text);
    };
    kiv::test::Signer stranger;
    struct Case {
        std::string name;
        std::function<void()> setup;
        std::string expected;
        std::string base_route;  // KIV_UPDATE_URL below the server's base
    } cases[] = {
        {"wrong key",
         [&] {
             release("9.0.0");
             world.serve_manifest(stranger.envelope(
                 kiv::test::read_file(world.served() / "atualizacoes/manifesto.json")));
         },
         "assinatura do manifesto não confere", ""},
        {"tampered dados",
         [&] {
             release("9.0.0");
             tamper();
         },
         "assinatura do manifesto não confere", ""},
        {"manifest too long", [&] { world.serve_manifest(std::string((1 << 20) + 1, ' ')); },
         "manifesto não lido", ""},
        {"11 redirects", [&] { release("9.0.0"); }, "sem resposta do site", "/redirect/11"},
        {"redirect to http", [&] { release("9.0.0"); }, "sem resposta do site", "/to-http"},
        {"one byte longer", [&] { release("9.0.0", "longer/atualizacoes"); },
         "arquivo maior que o anunciado", ""},
        {"one byte shorter", [&] { release("9.0.0", "shorter/atualizacoes"); },
         "arquivo incompleto (", ""},
        {"wrong sha256",
         [&] {
             auto archive = release("9.0.0");
             auto manifest =
                 UpdateWorld::manifest_for(archive, files + archive.filename().string(), "9.0.0");
             auto at = manifest.find("\"sha256\":\"") + 10;
             manifest[at] = manifest[at] == 'a' ? 'b' : 'a';
             world.serve_signed(manifest);
         },
         "sha256 não confere", ""},
        {"dot-dot entry",
         [&] {
             hostile({{"tessaloom/../../canario", AE_IFREG, "mau"}});
         },
         "(sai da pasta)", ""},
        {"absolute entry",
         [&] {
             hostile({{"/canario", AE_IFREG, "mau"}});
         },
         "(caminho absoluto)", ""},
        {"through a link",
         [&] {
             hostile(
                 {{"tessaloom/aqui", AE_IFLNK, "", "."}, {"tessaloom/aqui/x", AE_IFREG, "mau"}});
         },
         "(passa por um link ou arquivo)", ""},
        {"link leading out",
         [&] {
             hostile({{"tessaloom/l", AE_IFLNK, "", "../../../canario"}});
         },
         "(link para fora)", ""},
        {"hard link",
         [&] {
             hostile({{"tessaloom/a", AE_IFREG, "x"},
                      {"tessaloom/b", AE_IFREG, "", "", 0644, "../canario"}});
         },
         "(link físico)", ""},
        {"device node",
         [&] {
             hostile({{"tessaloom/disco", AE_IFBLK}});
         },
         "(tipo de arquivo especial)", ""},
        {"unpacked over the cap",
         [&] {
             hostile({{"tessaloom/zeros", AE_IFREG, std::string(40 << 20, '\0')}});
         },
         "o pacote descompactado passa de", ""},
        {"versao ../x",
         [&] {
             auto archive = release("9.0.0");
             world.serve_signed(
                 UpdateWorld::manifest_for(archive, files + archive.filename().string(), "../x"));
         },
         "versão inválida no manifesto: ../x", ""},
    };
    kiv::test::write_file(world.root() / "canario", "intacto");
    for (const auto& c : cases) {
        reset_ledger();
        fs::remove_all(staging_root());
        c.setup();
        auto before = everything_outside_staging(world.root());
        ScopedEnv base("KIV_UPDATE_URL", world.base_url() + c.base_route);
        auto result = check(KIV_VERSION, true);
        ASSERT_FALSE(result) << c.name << ": " << status_to_json(*result);
        EXPECT_NE(result.error().chain().find(c.expected), std::string::npos)
            << c.name << ": " << result.error().chain();
        EXPECT_FALSE(std::holds_alternative<Pronta>(state())) << c.name;
        EXPECT_EQ(kiv::test::read_file(world.root() / "canario"), "intacto") << c.name;
        EXPECT_EQ(everything_outside_staging(world.root()), before) << c.name;
    }
    // Ten redirects are still followed.
    reset_ledger();
    release(KIV_NEXT_VERSION);
    ScopedEnv base("KIV_UPDATE_URL", world.base_url() + "/redirect/10");
    EXPECT_TRUE(check(KIV_VERSION, false));
}

TEST_F(UpdateServer, ATricklingBodyFailsOnItsAverageRate) {
    auto archive = release(KIV_NEXT_VERSION, "trickle/atualizacoes");
    auto manifest = fetch_manifest();
    ASSERT_TRUE(manifest) << manifest.error().chain();
    auto limits = file_limits(0);
    limits.slow_window = 2s;
    auto started = std::chrono::steady_clock::now();
    auto staged = download_and_stage(manifest->versao, manifest->notas,
                                     manifest->pacotes.at("linux"), running, limits);
    ASSERT_FALSE(staged);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(staged.error().text(), "baixando " + archive.filename().string());
}

}  // namespace

namespace {

TEST(HttpsClient, StatusesBodiesLimitsAndVerification) {
    UpdateWorld world;
    auto entered = world.enter();
    using kiv::https::Request;
    auto request = [&](std::string path) {
        return Request{world.base_url() + path, std::nullopt, {}, {}};
    };
    auto missing = kiv::https::send(request("/status/404"));
    ASSERT_TRUE(missing) << missing.error().chain();
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "nada aqui");

    auto post = request("/echo");
    post.post_body = R"({"assunto":"ajuda"})";
    post.headers = {"Content-Type: application/json"};
    auto echoed = kiv::https::send(post);
    ASSERT_TRUE(echoed) << echoed.error().chain();
    EXPECT_EQ(echoed->status, 200);
    EXPECT_EQ(echoed->body, *post.post_body);

    auto big = request("/big/2000");
    big.limits.max_body = 1999;
    EXPECT_FALSE(kiv::https::send(big));
    big.limits.max_body = 2000;
    EXPECT_EQ(kiv::https::send(big)->body.size(), 2000u);

    auto redirected = request("/redirect/2/status/204");
    EXPECT_EQ(kiv::https::send(redirected)->status, 302);
    redirected.limits.max_redirects = 2;
    EXPECT_EQ(kiv::https::send(redirected)->status, 204);

    auto plain = request("/status/200");
    plain.url.replace(0, 5, "http");
    EXPECT_FALSE(kiv::https::send(plain));
    // Without the test CA the server's certificate is not trusted: verification stays on.
    ScopedEnv system_roots("KIV_CA_FILE", std::nullopt);
    EXPECT_FALSE(kiv::https::send(request("/status/200")));
}

}  // namespace
