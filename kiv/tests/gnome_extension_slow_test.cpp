// The GNOME Shell extension inside a real headless gnome-shell (scripts/gnome --shell): it serves
// the program's own executables only, takes input only right after a push against a registered
// edge, hands every event to the program that set the edges and to nobody else while a Wayland
// window receives nothing, and gives everything back (the Super key's setting too) on release,
// when that program dies, when the extension is disabled and at the next start after a crash.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>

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
constexpr std::uint32_t KEY_A = 30, KEY_S = 31, KEY_D = 32, KEY_F = 33, KEY_G = 34;

class GnomeExtension : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!kiv::test::have_gnome_shell())
            return;
        shell_ = new kiv::test::ShellUser("1280x800", {OWNER});
        user_ = &shell_->hands();
        bus_ = &shell_->bus();
        bus_->match("type='signal',interface='org.tessaloom.Kiv1'");
        bus_->listen([](const kiv::gnome::Signal&) { ++overheard_; });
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

    // The owner helper with the right edge registered.
    static std::unique_ptr<Child> owner() {
        auto owner = std::make_unique<Child>(
            std::vector<std::string>{OWNER, "1280", "0", "1280", "800", std::to_string(RIGHT)},
            session().env());
        EXPECT_TRUE(owner->wait_for("ready")) << owner->output();
        return owner;
    }

    // The owner helper, once it took the input at the user's push.
    static std::unique_ptr<Child> grabbing_owner() {
        auto grabbing = owner();
        EXPECT_TRUE(push_until_grabbed(*grabbing)) << grabbing->output();
        return grabbing;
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
    static inline std::atomic<int> overheard_{0};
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

    // An allowed program that did not set the edges may not move the pointer.
    auto other = owner();
    auto warp = call("Warp", g_variant_new("(ii)", 10, 10));
    ASSERT_FALSE(warp);
    EXPECT_NE(warp.error().text().find("NotAllowed"), std::string::npos) << warp.error().text();
}

TEST_F(GnomeExtension, GrabsOnlyRightAfterAPushAtARegisteredEdge) {
    auto grab = [] {
        auto taken = call("Grab", nullptr);
        EXPECT_TRUE(taken) << taken.error().text();
        gboolean grabbed = TRUE;
        if (taken)
            g_variant_get(taken->get(), "(b)", &grabbed);
        return grabbed;
    };
    auto segments = g_variant_new_parsed("([(1280, 0, 1280, 800, %u)],)", RIGHT);
    ASSERT_TRUE(call("SetEdges", segments));
    EXPECT_FALSE(grab());
    // Pushed against the left edge, where nothing is registered.
    user_->move_to(10, 400);
    for (int i = 0; i < 4; ++i)
        user_->move_by(-10, 0);
    ASSERT_TRUE(typed_reaches_window(KEY_A));
    EXPECT_FALSE(grab());
    ASSERT_TRUE(call("SetEdges", g_variant_new_parsed("(@a(iiiiu) [],)")));
}

TEST_F(GnomeExtension, WhileGrabbedEveryEventGoesToTheOwnerAlone) {
    ASSERT_TRUE(overlay_key_becomes("'Super_L'\n"));
    auto owner = grabbing_owner();
    EXPECT_TRUE(overlay_key_becomes("''\n"));
    overheard_ = 0;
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
    EXPECT_EQ(overheard_, 0);
    EXPECT_TRUE(overlay_key_becomes("'Super_L'\n"));
}

TEST_F(GnomeExtension, GivesInputBackWhenTheOwnerDies) {
    auto owner = grabbing_owner();
    owner->signal(SIGKILL);
    EXPECT_TRUE(typed_reaches_window(KEY_F)) << window().output();
    EXPECT_TRUE(overlay_key_becomes("'Super_L'\n"));
}

TEST_F(GnomeExtension, GivesInputBackWhenDisabled) {
    auto owner = grabbing_owner();
    auto extensions = [](const char* method) {
        Child change(
            {"gdbus", "call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m",
             fmt::format("org.gnome.Shell.Extensions.{}", method), "kiv@tessaloom"},
            session().env());
        return change.wait() == 0;
    };
    ASSERT_TRUE(extensions("DisableExtension"));
    EXPECT_TRUE(owner->wait_for("released disabled")) << owner->output();
    EXPECT_TRUE(typed_reaches_window(KEY_F)) << window().output();
    EXPECT_TRUE(overlay_key_becomes("'Super_L'\n"));
    ASSERT_TRUE(extensions("EnableExtension"));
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
