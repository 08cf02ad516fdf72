// Two `kiv run` daemons on test hosts, each with its clipboard played by a file
// (KIV_CLIPBOARD_FILE): text and file sets copied on one appear on the other, never come back,
// and sets beyond the receiver's cap are refused while its earlier set stays.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "clipboard/backend.hpp"
#include "daemon/state.hpp"
#include "identity.hpp"
#include "peers.hpp"
#include "settings.hpp"
#include "support/netns.hpp"
#include "support/support.hpp"
#include "support/xvfb.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::NetHosts;

struct Device {
    std::string name;
    test::TempDir home;
    identity::Identity identity;

    explicit Device(std::string device_name) : name(std::move(device_name)) {
        auto made = identity::Identity::generate(home / "identity.json", name,
                                                 identity::machine_id_of("maquina-" + name));
        EXPECT_TRUE(made.has_value());
        identity = *made;
    }
    std::filesystem::path clip() const { return home / "clip"; }
    void pair_with(const Device& other) {
        test::ScopedEnv env("KIV_HOME", home.path().string());
        ASSERT_TRUE(identity::save_peer({other.identity.public_key, other.name, std::nullopt}));
        ASSERT_TRUE(settings::Settings::save(settings::Settings{}));
    }
    test::Env env(const std::string& max_mb) const {
        auto env = x11_env();
        env["KIV_CLIPBOARD_FILE"] = clip().string();
        env["KIV_CLIPBOARD_MAX_MB"] = max_mb;
        return env;
    }
    test::Env x11_env() const {
        return {{"KIV_HOME", home.path().string()},
                {"KIV_NAME", name},
                {"KIV_MACHINE", "maquina-" + name},
                {"KIV_MDNS_INTERFACES", NetHosts::INTERFACE},
                {"KIV_NO_INPUT", ""}};
    }
    std::string clip_text() const {
        std::error_code ignored;
        return std::filesystem::exists(clip(), ignored) ? test::read_file(clip()) : "";
    }
    std::vector<std::filesystem::path> sets() const {
        std::vector<std::filesystem::path> found;
        std::error_code ignored;
        for (auto it = std::filesystem::directory_iterator(home / "clipboard", ignored);
             it != std::filesystem::directory_iterator(); ++it)
            found.push_back(it->path());
        return found;
    }
};

template <class Check>
bool eventually(Check check, std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

TEST(ClipboardAcrossDaemons, HeadlessTextAndFileSetsFollow) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    Device a("Ana"), b("Bia");
    a.pair_with(b);
    b.pair_with(a);
    Child run_a(hosts.in(1, {test::kiv_bin(), "run"}), a.env("200"));
    Child run_b(hosts.in(2, {test::kiv_bin(), "run"}), b.env("1"));
    ASSERT_TRUE(run_a.wait_for("conectado a Bia\n", 40s)) << run_a.output();
    ASSERT_TRUE(run_b.wait_for("conectado a Ana\n", 40s)) << run_b.output();

    // Text, byte for byte, and never back.
    const std::string text = "olá, mundo\r\n\tfim";
    test::write_file(a.clip(), text);
    ASSERT_TRUE(eventually([&] { return b.clip_text() == text; }))
        << run_a.output() << run_b.output();
    EXPECT_TRUE(run_a.wait_for("→ área de transferência enviada a 1 dispositivo(s)"));
    EXPECT_TRUE(run_b.wait_for("← área de transferência recebida (16 caracteres)"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(run_a.output().find("área de transferência recebida"), std::string::npos);
    EXPECT_EQ(a.clip_text(), text);
    auto status = test::run({test::kiv_bin(), "status"}, {{"KIV_HOME", b.home.path().string()}});
    EXPECT_NE(status.out.find(R"("kind": "text")"), std::string::npos) << status.out;

    // A folder with nested files and an empty subfolder.
    test::TempDir source;
    std::filesystem::create_directories(source / "pasta/sub/vazia");
    test::write_file(source / "pasta/um.txt", "1");
    test::write_file(source / "pasta/sub/dois.txt", std::string(70000, '2'));
    test::write_file(a.clip(), "FILES\n" + (source / "pasta").string());
    ASSERT_TRUE(eventually([&] { return b.clip_text().starts_with("FILES\n"); })) << run_b.output();
    auto arrived = std::filesystem::path(b.clip_text().substr(6));
    EXPECT_EQ(arrived.parent_path().parent_path(), b.home / "clipboard");
    EXPECT_EQ(test::read_file(arrived / "um.txt"), "1");
    EXPECT_EQ(test::read_file(arrived / "sub/dois.txt"), std::string(70000, '2'));
    EXPECT_FALSE(std::filesystem::exists(arrived / "sub/vazia"));

    test::write_file(source / "outro", "o");
    test::write_file(a.clip(), "FILES\n" + (source / "outro").string());
    ASSERT_TRUE(eventually([&] { return b.clip_text().ends_with("/outro"); })) << run_b.output();
    EXPECT_EQ(b.sets().size(), 1u);

    // Too long a text is not sent; too large a set is refused by B, which keeps its set.
    test::write_file(a.clip(), std::string(1048577, 't'));
    EXPECT_TRUE(run_a.wait_for("texto copiado grande demais para sincronizar; ignorado"));
    auto before = b.clip_text();
    test::write_file(source / "grande", std::string(2 * 1048576, 'g'));
    test::write_file(a.clip(), "FILES\n" + (source / "grande").string());
    EXPECT_TRUE(run_a.wait_for(
        "grande não chegou a Bia: o destino recusou: conjunto acima do limite deste dispositivo"))
        << run_a.output();
    EXPECT_EQ(b.clip_text(), before);
    EXPECT_EQ(b.sets().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(before.substr(6)));

    // With sharing off on B, a set is refused and B's earlier set stays.
    test::TempDir edited;
    {
        test::ScopedEnv env("KIV_HOME", edited.path().string());
        settings::Settings off;
        off.clipboard = false;
        ASSERT_TRUE(settings::Settings::save(off));
    }
    auto applied = test::run({test::kiv_bin(), "apply", (edited / "settings.json").string()},
                             {{"KIV_HOME", b.home.path().string()}});
    ASSERT_EQ(applied.exit_code, 0) << applied.out << applied.err;
    test::write_file(a.clip(), "FILES\n" + (source / "pasta").string());
    EXPECT_TRUE(
        run_a.wait_for("pasta não chegou a Bia: o destino recusou: a área de "
                       "transferência está desligada neste dispositivo"))
        << run_a.output() << run_b.output();
    EXPECT_EQ(b.clip_text(), before);
    EXPECT_EQ(b.sets().size(), 1u);
}

// A program of the test's own that copies `content` on `display` and keeps serving it until it
// is killed.
class Copier {
  public:
    Copier(const std::string& display, const clipboard::Content& content) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("DISPLAY", display.c_str(), 1);
            auto backend = clipboard::open_system();
            if (!backend || !(*backend)->set(content))
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
    }
    ~Copier() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_;
};

// Whether `display`'s clipboard comes to hold `content` within a few seconds.
bool arrives(const std::string& display, const clipboard::Content& content) {
    auto finished = test::run_forked([&] {
        ::setenv("DISPLAY", display.c_str(), 1);
        auto backend = clipboard::open_system();
        for (int i = 0; backend && i < 100; ++i) {
            if ((*backend)->get() == content)
                return 0;
            std::this_thread::sleep_for(100ms);
        }
        return 1;
    });
    return finished.exit_code == 0;
}

TEST(ClipboardAcrossDaemons, X11DesktopsShareTextPicturesAndFiles) {
    if (!test::have_xvfb())
        GTEST_SKIP() << "Xvfb não está instalado";
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    test::Xvfb screen_a(640, 480), screen_b(640, 480);
    Device a("Ana"), b("Bia");
    a.pair_with(b);
    b.pair_with(a);
    auto env_a = a.x11_env(), env_b = b.x11_env();
    env_a["DISPLAY"] = screen_a.display();
    env_b["DISPLAY"] = screen_b.display();
    Child run_a(hosts.in(1, {test::kiv_bin(), "run"}), env_a);
    Child run_b(hosts.in(2, {test::kiv_bin(), "run"}), env_b);
    ASSERT_TRUE(run_a.wait_for("conectado a Bia\n", 40s)) << run_a.output();
    ASSERT_TRUE(run_b.wait_for("conectado a Ana\n", 40s)) << run_b.output();

    test::TempDir source;
    test::write_file(source / "nota com espaço.txt", "conteúdo");
    clipboard::Image picture{64, 48, std::vector<std::uint8_t>(64 * 48 * 4)};
    for (std::size_t i = 0; i < picture.rgba.size(); ++i)
        picture.rgba[i] = static_cast<std::uint8_t>(i * 13);
    struct Case {
        clipboard::Content copied;
        const test::Xvfb& from;
        const test::Xvfb& to;
    };
    std::vector<Case> cases{
        {clipboard::Content{clipboard::Text{"olá de Ana"}}, screen_a, screen_b},
        {clipboard::Content{picture}, screen_a, screen_b},
        {clipboard::Content{clipboard::Text{"olá de Bia"}}, screen_b, screen_a},
    };
    for (const auto& c : cases) {
        Copier copier(c.from.display(), c.copied);
        EXPECT_TRUE(arrives(c.to.display(), c.copied)) << c.copied.describe() << "\n"
                                                       << run_a.output() << run_b.output();
    }
    Copier files(screen_b.display(),
                 clipboard::Content{clipboard::Files{{source / "nota com espaço.txt"}}});
    ASSERT_TRUE(run_a.wait_for("← área de transferência recebida (nota com espaço.txt)", 10s))
        << run_a.output() << run_b.output();
    auto sets = a.sets();
    ASSERT_EQ(sets.size(), 1u);
    auto arrived = sets[0] / "nota com espaço.txt";
    EXPECT_EQ(test::read_file(arrived), "conteúdo");
    EXPECT_TRUE(arrives(screen_a.display(), clipboard::Content{clipboard::Files{{arrived}}}));
}

}  // namespace
}  // namespace kiv
