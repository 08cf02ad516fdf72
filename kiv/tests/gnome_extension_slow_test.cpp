// The GNOME Shell extension inside a real headless gnome-shell (scripts/gnome --shell): it serves
// the program's own executables only, the first to register alone, takes input only right after a
// push against a registered edge, hands every event to that program through its socket while a
// Wayland window receives nothing, and gives everything back (the Super key's setting too) on
// release, within a second when that program dies, stops or never learnt that it holds the input,
// on Control+Alt+Escape whatever the program does, when the extension is disabled and at the next
// start after a crash.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "gnome/bus.hpp"
#include "gnome/monitors.hpp"
#include "gnome/remote_desktop.hpp"
#include "support/gnome_session.hpp"
#include "support/live_device.hpp"
#include "support/support.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::test::Child;
using kiv::test::eventually;
using kiv::test::GnomeSession;
using kiv::test::WaylandWindow;

const kiv::gnome::Target KIV{"org.gnome.Shell", "/org/tessaloom/Kiv", "org.tessaloom.Kiv1"};
const std::string OWNER = std::string(KIV_HELPER_DIR) + "/kiv_extension_owner";
constexpr std::uint32_t RIGHT = 1;
constexpr std::uint32_t KEY_ESC = 1, KEY_A = 30, KEY_S = 31, KEY_D = 32, KEY_F = 33, KEY_G = 34,
                        KEY_CTRL = 29, KEY_ALT = 56;

class GnomeExtension : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!kiv::test::have_gnome_shell())
            return;
        shell_ = new kiv::test::ShellUser("1280x800", {OWNER});
        user_ = &shell_->hands();
        bus_ = &shell_->bus();
    }
    static void TearDownTestSuite() {
        delete shell_;
        shell_ = nullptr;
        user_ = nullptr;
        bus_ = nullptr;
    }
    void SetUp() override {
        if (!kiv::test::have_gnome_shell())
            GTEST_SKIP() << "gnome-shell, pipewire ou wireplumber não instalados";
        ASSERT_TRUE(shell_) << "a sessão do GNOME não começou";
        ASSERT_TRUE(typed_reaches_window(KEY_G)) << window().output();
    }

    static bool typed_reaches_window(std::uint32_t key) {
        return shell_->typed_reaches_window(key);
    }
    // Whether a key typed again and again reaches the window within `limit` of now.
    static bool input_back_within(std::chrono::milliseconds limit) {
        const auto before = window().count(fmt::format("key {} 0", KEY_G));
        for (auto until = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < until;) {
            user_->key(KEY_G, true);
            user_->key(KEY_G, false);
            if (window().wait_for(fmt::format("key {} 0", KEY_G), 50ms, before + 1))
                return true;
        }
        return false;
    }
    static const WaylandWindow& window() { return shell_->window(); }
    static GnomeSession& session() { return shell_->session(); }

    // The user pushes the pointer against the right edge until `owner` took the input.
    static bool push_until_grabbed(const Child& owner) {
        return eventually([&] {
            user_->move_to(1270, 400);
            for (int i = 0; i < 4; ++i)
                user_->move_by(10, 0);
            return owner.wait_for("grabbed", 500ms);
        });
    }

    // The owner helper for the right edge (`late`: it gives up on its Grab call).
    static std::unique_ptr<Child> start_owner(bool late = false) {
        std::vector<std::string> argv{OWNER, "1280", "0", "1280", "800", std::to_string(RIGHT)};
        if (late)
            argv.emplace_back("late");
        return std::make_unique<Child>(argv, session().env());
    }
    // The same, once registered.
    static std::unique_ptr<Child> owner(bool late = false) {
        auto owner = start_owner(late);
        EXPECT_TRUE(owner->wait_for("ready")) << owner->output();
        return owner;
    }

    // The owner helper, once it took the input at the user's push.
    static std::unique_ptr<Child> grabbing_owner() {
        auto grabbing = owner();
        EXPECT_TRUE(push_until_grabbed(*grabbing)) << grabbing->output();
        return grabbing;
    }

    // The test itself registers, with a socket pair whose end it keeps: closing it unregisters.
    static std::optional<int> register_here() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            return std::nullopt;
        auto answer = bus_->call_with_fd(KIV, "Register", g_variant_new("(h)", 0), ends[1]);
        ::close(ends[1]);
        gboolean granted = FALSE;
        if (answer)
            g_variant_get(answer->get(), "(bu&s)", &granted, nullptr, nullptr);
        if (!granted) {
            ADD_FAILURE() << (answer ? "refused" : answer.error().text());
            ::close(ends[0]);
            return std::nullopt;
        }
        return ends[0];
    }

    // Whether the user's settings come to hold `value` (as gsettings prints it) for the Super
    // key's setting: the shell stores its changes through the settings service, a moment later.
    static bool overlay_key_becomes(const std::string& value) {
        std::string stored;
        bool became = eventually(
            [&] {
                Child get({"gsettings", "get", "org.gnome.mutter", "overlay-key"}, session().env());
                get.wait();
                stored = get.output();
                return stored == value;
            },
            5s);
        if (!became)
            ADD_FAILURE() << "overlay-key: " << stored;
        return became;
    }

    static kiv::Result<kiv::gnome::Variant> call(const char* method, GVariant* parameters) {
        return bus_->call(KIV, method, parameters);
    }

    static inline kiv::test::ShellUser* shell_ = nullptr;
    // The user's keyboard and mouse, and this test's bus connection.
    static inline kiv::gnome::RemoteDesktop* user_ = nullptr;
    static inline kiv::gnome::Bus* bus_ = nullptr;
};

TEST_F(GnomeExtension, ServesOnlyTheProgramsOwnExecutables) {
    auto hello = call("Hello", nullptr);
    ASSERT_TRUE(hello) << hello.error().text();
    const char* version = nullptr;
    g_variant_get(hello->get(), "(&s)", &version);
    EXPECT_STREQ(version, KIV_VERSION);

    Child stranger({"gdbus", "call", "--session", "-d", KIV.name, "-o", KIV.path, "-m",
                    "org.tessaloom.Kiv1.Pointer"},
                   session().env());
    stranger.wait();
    EXPECT_NE(stranger.output().find("org.tessaloom.Kiv1.Error.NotAllowed"), std::string::npos)
        << stranger.output();

    // An allowed program that did not register may not move the pointer.
    auto first = owner();
    auto warp = call("Warp", g_variant_new("(ii)", 10, 10));
    ASSERT_FALSE(warp);
    EXPECT_NE(warp.error().text().find("NotAllowed"), std::string::npos) << warp.error().text();

    // First come, first served: the second is told who holds the edges, until the first is gone.
    auto second = start_owner();
    EXPECT_TRUE(second->wait_for(fmt::format("refused {} {}", first->pid(), OWNER)))
        << second->output();
    first->signal(SIGKILL);
    EXPECT_TRUE(eventually([&] {
        second = start_owner();
        return second->wait_for("ready", 2s);
    })) << second->output();
}

// A push against an edge not registered gives no grab, in the same span after it in which a push
// against the registered edge does.
TEST_F(GnomeExtension, GrabsOnlyRightAfterAPushAtARegisteredEdge) {
    auto grab = [] {
        auto taken = call("Grab", nullptr);
        EXPECT_TRUE(taken) << taken.error().text();
        gboolean grabbed = TRUE;
        if (taken)
            g_variant_get(taken->get(), "(b)", &grabbed);
        return grabbed;
    };
    // Asked again and again within this span after a push, well inside the extension's window.
    auto grabbed_soon_after = [&](int x, int step) {
        user_->move_to(x, 400);
        for (int i = 0; i < 4; ++i)
            user_->move_by(step, 0);
        return eventually(grab, 300ms);
    };
    auto channel = register_here();
    ASSERT_TRUE(channel);
    ASSERT_TRUE(call("SetEdges", g_variant_new_parsed("([(1280, 0, 1280, 800, %u)],)", RIGHT)));
    EXPECT_FALSE(grab());
    EXPECT_FALSE(grabbed_soon_after(10, -10));  // the left edge, where nothing is registered
    EXPECT_TRUE(grabbed_soon_after(1270, 10));
    ASSERT_TRUE(call("Release", g_variant_new("(ii)", 640, 400)));
    ::close(*channel);
    ASSERT_TRUE(typed_reaches_window(KEY_A));
}

TEST_F(GnomeExtension, WhileGrabbedEveryEventGoesToTheOwnerAlone) {
    ASSERT_TRUE(overlay_key_becomes("'Super_L'\n"));
    auto owner = grabbing_owner();
    EXPECT_TRUE(overlay_key_becomes("''\n"));
    user_->key(KEY_S, true);
    user_->key(KEY_S, false);
    user_->button(272, true);
    user_->button(272, false);
    user_->move_by(5, -3);
    user_->wheel_step(kiv::gnome::RemoteDesktop::Axis::Vertical, 1);
    for (const char* line : {"input 1 31 1 0 0", "input 1 31 0 0 0", "input 2 272 1 0 0",
                             "input 2 272 0 0 0", "input 0 0 0 5 -3", "input 3 0 0 0 1"})
        EXPECT_TRUE(owner->wait_for(line, 5s)) << line << "\n" << owner->output();

    owner->signal(SIGUSR1);
    ASSERT_TRUE(owner->wait_for("released")) << owner->output();
    ASSERT_TRUE(typed_reaches_window(KEY_D)) << window().output();
    auto events = window().events();
    EXPECT_EQ(std::ranges::count(events, "key 31 1"), 0) << window().output();
    EXPECT_EQ(std::ranges::count(events, "button 1 1"), 0) << window().output();
    EXPECT_TRUE(overlay_key_becomes("'Super_L'\n"));
}

TEST_F(GnomeExtension, GivesInputBackWithinASecondWhenTheOwnerDies) {
    auto owner = grabbing_owner();
    owner->signal(SIGKILL);
    EXPECT_TRUE(input_back_within(1s)) << window().output();
    EXPECT_TRUE(overlay_key_becomes("'Super_L'\n"));
}

// An owner whose Grab call gave up before the answer never learnt that it holds the input.
TEST_F(GnomeExtension, GivesInputBackWhenTheOwnerDoesNotKnowItHoldsIt) {
    auto owner = this->owner(true);
    ASSERT_TRUE(eventually([&] {
        user_->move_to(1270, 400);
        for (int i = 0; i < 4; ++i)
            user_->move_by(10, 0);
        return owner->wait_for("gave up", 500ms);
    })) << owner->output();
    EXPECT_TRUE(input_back_within(1s)) << window().output();
    EXPECT_TRUE(owner->wait_for("released unconfirmed")) << owner->output();
    EXPECT_TRUE(overlay_key_becomes("'Super_L'\n"));
}

TEST_F(GnomeExtension, GivesInputBackWithinASecondOfTheOwnerStopping) {
    auto owner = grabbing_owner();
    owner->signal(SIGSTOP);
    EXPECT_TRUE(input_back_within(1s)) << window().output();
    owner->signal(SIGCONT);
    EXPECT_TRUE(owner->wait_for("released unconfirmed")) << owner->output();
}

// The way back that needs nothing but the shell.
TEST_F(GnomeExtension, ControlAltEscapeGivesInputBackWhateverTheOwnerDoes) {
    auto owner = grabbing_owner();
    user_->key(KEY_CTRL, true);
    user_->key(KEY_ALT, true);
    ASSERT_TRUE(owner->wait_for("input 1 56 1 0 0")) << owner->output();
    owner->signal(SIGSTOP);
    user_->key(KEY_ESC, true);
    for (auto key : {KEY_ESC, KEY_ALT, KEY_CTRL})
        user_->key(key, false);
    EXPECT_TRUE(input_back_within(1s)) << window().output();
    owner->signal(SIGCONT);
    EXPECT_TRUE(owner->wait_for("released escape")) << owner->output();
    EXPECT_NE(owner->output().find("input 1 1 1 0 0"), std::string::npos) << owner->output();
    EXPECT_TRUE(overlay_key_becomes("'Super_L'\n"));
}

TEST_F(GnomeExtension, GivesInputBackWhenDisabled) {
    auto owner = grabbing_owner();
    ASSERT_TRUE(shell_->switch_extension(false));
    EXPECT_TRUE(owner->wait_for("released disabled")) << owner->output();
    EXPECT_TRUE(typed_reaches_window(KEY_F)) << window().output();
    EXPECT_TRUE(overlay_key_becomes("'Super_L'\n"));
    ASSERT_TRUE(shell_->switch_extension(true));
    ASSERT_TRUE(eventually([] { return call("Hello", nullptr).has_value(); }));
}

// It restarts the shell, which the window does not survive: nothing may follow it in one process.
TEST_F(GnomeExtension, PutsTheSuperKeyBackAfterAShellCrash) {
    auto owner = grabbing_owner();
    ASSERT_TRUE(overlay_key_becomes("''\n"));
    session().stop_compositor();
    session().start_compositor();
    EXPECT_TRUE(overlay_key_becomes("'Super_L'\n"));
}

}  // namespace

namespace {

// The test harness never hides behind a retry a start in which the shell crashed with an extension
// it was given loaded, and says why it died.
TEST(GnomeSessionScript, AShellThatCrashedWithAGivenExtensionLoadedFailsTheStartAtOnce) {
    if (!kiv::test::have_gnome_shell())
        GTEST_SKIP() << "gnome-shell, pipewire ou wireplumber não instalados";
    kiv::test::TempDir dir;
    const auto crashing = dir / "crash@kiv-test";
    kiv::test::write_file(
        crashing / "metadata.json",
        R"({"uuid": "crash@kiv-test", "name": "crash", "description": "-", "shell-version": ["43"]})");
    kiv::test::write_file(crashing / "extension.js", R"(function init() {
    return {
        enable() {
            log('crash@kiv-test: extensão ligada');
            imports.system.breakpoint();
        },
        disable() {},
    };
})");
    Child start({std::string(KIV_SOURCE_DIR) + "/scripts/gnome", "run", "--shell", "-e",
                 crashing.string(), "--", "true"});
    EXPECT_NE(start.wait(120s), 0);
    EXPECT_EQ(
        kiv::test::count_of(start.output(), "gnome: o gnome-shell terminou ao iniciar (sinal"), 1u)
        << start.output();
    EXPECT_NE(
        start.output().find("gnome: o gnome-shell caiu com uma das extensões dadas carregada"),
        std::string::npos)
        << start.output();
}

}  // namespace
