// The GNOME-on-Wayland input backend against a real headless compositor (scripts/gnome): the
// choice of the backend, monitors from the display configuration and their changes, and
// injection through a remote-desktop session read back by a Wayland client, also across a
// compositor that is killed and started again.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "gnome/bus.hpp"
#include "gnome/monitors.hpp"
#include "gnome/remote_desktop.hpp"
#include "input/geometry.hpp"
#include "input/gnome/platform.hpp"
#include "input/inject.hpp"
#include "say.hpp"
#include "support/gnome_session.hpp"
#include "support/input.hpp"
#include "support/live_device.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::input::InputEvent;
using kiv::input::Rect;
using kiv::test::eventually;
using kiv::test::GnomeSession;
using kiv::test::WaylandWindow;

constexpr Rect LEFT{0, 0, 1920, 1080};
constexpr Rect RIGHT{1920, 0, 1280, 720};
constexpr std::uint32_t KEY_F24 = 194;

// One compositor with two monitors for the whole suite: it takes seconds to start.
class GnomeInput : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!kiv::test::have_gnome())
            return;
        session_ = new GnomeSession({"1920x1080", "1280x720"});
        in_session_ = new kiv::test::InGnomeSession(*session_);
    }
    static void TearDownTestSuite() {
        keyboard_.reset();
        delete in_session_;
        delete session_;
        in_session_ = nullptr;
        session_ = nullptr;
    }
    void SetUp() override {
        if (!session_)
            GTEST_SKIP() << "mutter, pipewire ou wireplumber não instalados";
    }

    // The test's own bus, made on first use: a process forked after GDBus started has no GDBus
    // thread of its own.
    static kiv::gnome::Compositor& compositor() {
        static auto* bus = new kiv::gnome::Bus;
        static auto* compositor = new kiv::gnome::Compositor(*bus);
        return *compositor;
    }

    // A bare compositor gives no client the keyboard focus before some keyboard's first key: F24
    // through a session of the test's own, as a physical keyboard would have done, until
    // `window` has the focus.
    static void focus(const WaylandWindow& window) {
        if (!keyboard_) {
            auto monitors = compositor().monitors();
            ASSERT_TRUE(monitors);
            auto opened = kiv::gnome::RemoteDesktop::open(compositor().bus(), *monitors);
            ASSERT_TRUE(opened) << opened.error().text();
            keyboard_ = std::move(*opened);
        }
        EXPECT_TRUE(eventually([&] {
            keyboard_->key(KEY_F24, true);
            keyboard_->key(KEY_F24, false);
            return window.wait_for("focus", 1s);
        })) << window.output();
    }

    // Moves the pointer to (x, y) until `window` sees it there: a fresh compositor drops a new
    // session's first pointer events until its seat has the device.
    static void point_at(kiv::input::Injector& injector, const WaylandWindow& window, int x,
                         int y) {
        const auto seen = fmt::format("motion {} {}", x, y);
        auto times = [&] {
            auto events = window.events();
            return std::count(events.begin(), events.end(), seen);
        };
        const auto before = times();
        EXPECT_TRUE(eventually([&] {
            injector.handle(InputEvent{InputEvent::Move{double(x) + 1, double(y) + 1, 1, 1}});
            injector.handle(InputEvent{InputEvent::Move{double(x), double(y), -1, -1}});
            return eventually([&] { return times() > before; }, 500ms);
        })) << window.output();
    }

    // The window's events after the first `before`, focus changes left out, once as many as
    // `expected` holds have arrived.
    static std::vector<std::string> events_after(const WaylandWindow& window, std::size_t before,
                                                 std::size_t expected) {
        auto after = [&] {
            auto all = window.events();
            std::vector<std::string> later(all.begin() + long(before), all.end());
            std::erase_if(later, [](const std::string& e) { return e == "focus"; });
            return later;
        };
        EXPECT_TRUE(eventually([&] { return after().size() >= expected; }, 10s)) << window.output();
        return after();
    }

    static inline GnomeSession* session_ = nullptr;
    static inline kiv::test::InGnomeSession* in_session_ = nullptr;
    static inline std::unique_ptr<kiv::gnome::RemoteDesktop> keyboard_;
};

TEST_F(GnomeInput, TheProcessPlatformIsGnomeWhereTheBusOffersRemoteDesktop) {
    struct Case {
        const char* name;
        bool with_bus;
        bool no_input;
        bool gnome;
        const char* said;
    };
    const Case cases[] = {
        {"the GNOME session", true, false, true, "teclado e mouse: GNOME no Wayland"},
        {"KIV_NO_INPUT wins", true, true, true, "teclado e mouse: GNOME no Wayland"},
        {"another Wayland compositor", false, false, false,
         "sessão Wayland cujo compositor não oferece org.gnome.Mutter.RemoteDesktop"},
    };
    kiv::test::TempDir empty;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = kiv::test::run_forked([&] {
            kiv::test::ScopedEnv test_input("KIV_TEST_INPUT", std::nullopt);
            kiv::test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                                     c.with_bus ? session_->env().at("DBUS_SESSION_BUS_ADDRESS")
                                                : "unix:path=" + (empty / "bus").string());
            kiv::test::ScopedEnv no_input(
                "KIV_NO_INPUT", c.no_input ? std::optional<std::string>("") : std::nullopt);
            auto& platform = kiv::input::platform();
            bool gnome = dynamic_cast<kiv::input::gnome::GnomePlatform*>(&platform) != nullptr;
            auto controllable = kiv::input::controllable_screen(platform);
            kiv::say_flush();
            bool expected_screen = c.gnome && !c.no_input;
            bool right_screen = expected_screen ? controllable == std::vector<Rect>{LEFT, RIGHT}
                                                : !controllable.has_value();
            return gnome == c.gnome && right_screen ? 0 : 1;
        });
        EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
        EXPECT_NE(child.out.find(c.said), std::string::npos) << child.out;
    }
}

TEST_F(GnomeInput, MonitorsFollowTheDisplayConfigurationWithThePrimaryFirst) {
    kiv::input::gnome::GnomePlatform platform(compositor());
    auto shown = platform.displays();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->rects, (std::vector<Rect>{LEFT, RIGHT}));
    EXPECT_EQ(shown->main, 0u);

    // The second monitor made primary and moved to the left: the compositor says its monitors
    // changed, and the next reading shows the new layout.
    auto apply = [&](const char* layout) {
        auto state =
            compositor().bus().call(kiv::gnome::DISPLAY_CONFIG, "GetCurrentState", nullptr);
        ASSERT_TRUE(state);
        std::uint32_t serial = 0;
        g_variant_get_child(state->get(), 0, "u", &serial);
        auto text = "(uint32 " + std::to_string(serial) + ", uint32 1, " + layout + ", @a{sv} {})";
        auto applied = compositor().bus().call(kiv::gnome::DISPLAY_CONFIG, "ApplyMonitorsConfig",
                                               g_variant_new_parsed(text.c_str()));
        ASSERT_TRUE(applied) << applied.error().text();
    };
    apply(
        "[(0, 0, 1.0, uint32 0, true, [('Meta-1', '1280x720@60.000', @a{sv} {})]), "
        "(1280, 0, 1.0, uint32 0, false, [('Meta-0', '1920x1080@60.000', @a{sv} {})])]");
    const std::vector<Rect> moved{{0, 0, 1280, 720}, {1280, 0, 1920, 1080}};
    EXPECT_TRUE(eventually([&] {
        auto now = platform.displays();
        return now && now->rects == moved && now->main == 0;
    }));
    EXPECT_EQ(kiv::input::monitor_numbers(platform, {moved[1], moved[0]}),
              (std::vector<std::uint32_t>{2, 1}));

    apply(
        "[(0, 0, 1.0, uint32 0, true, [('Meta-0', '1920x1080@60.000', @a{sv} {})]), "
        "(1920, 0, 1.0, uint32 0, false, [('Meta-1', '1280x720@60.000', @a{sv} {})])]");
    EXPECT_TRUE(eventually([&] {
        auto now = platform.displays();
        return now && now->rects == std::vector<Rect>{LEFT, RIGHT};
    }));
}

TEST_F(GnomeInput, InjectedEventsReachTheWaylandClientExactly) {
    // The left one shown last, so that it takes the keyboard focus.
    WaylandWindow right(*session_, 1, "806040");
    ASSERT_TRUE(right.wait_ready()) << right.output();
    WaylandWindow left(*session_, 0, "204080");
    ASSERT_TRUE(left.wait_ready()) << left.output();
    kiv::input::gnome::GnomePlatform platform(compositor());
    auto injector = kiv::input::Injector::create(platform);
    ASSERT_TRUE(injector);
    point_at(*injector, left, 10, 10);
    focus(left);

    using B = InputEvent::Button;
    using K = InputEvent::Key;
    using M = InputEvent::Move;
    using S = InputEvent::Scroll;
    struct Step {
        std::vector<InputEvent::Kind> sent;
        std::vector<std::string> seen;
    };
    const std::vector<Step> steps{
        {{M{640, 480, 1, 1}}, {"motion 640 480"}},
        {{M{-50, -1e12, 0, 0}}, {"motion 0 0"}},
        {{B{0, true}, B{0, false}}, {"button 1 1", "button 1 0"}},
        {{B{1, true}, B{1, false}}, {"button 3 1", "button 3 0"}},
        {{B{2, true}, B{2, false}}, {"button 2 1", "button 2 0"}},
        {{K{0x04, true}, K{0x04, false}}, {"key 30 1", "key 30 0"}},
        {{K{0xE1, true}, K{0x04, true}, K{0x04, false}, K{0xE1, false}},
         {"key 42 1", "key 30 1", "key 30 0", "key 42 0"}},
        {{K{0x52, true}, K{0x52, false}}, {"key 103 1", "key 103 0"}},
        {{S{0, 120}}, {"scroll 0.000000 -1.000000"}},
        {{S{0, -240}}, {"scroll 0.000000 1.000000", "scroll 0.000000 1.000000"}},
        {{S{0, 60}, S{0, 60}}, {"scroll 0.000000 -1.000000"}},
        {{S{120, 0}}, {"scroll 1.000000 0.000000"}},
        {{S{-120, 0}}, {"scroll -1.000000 0.000000"}},
    };
    for (const auto& step : steps) {
        auto before = left.events().size();
        for (const auto& e : step.sent)
            injector->handle(InputEvent{e});
        EXPECT_EQ(events_after(left, before, step.seen.size()), step.seen);
    }

    // Onto the second monitor: its client sees the point in the compositor's coordinates.
    point_at(*injector, right, 2000, 100);
    injector->handle(InputEvent{M{70000, 540, 1, 0}});
    EXPECT_TRUE(right.wait_for("motion 3199 540")) << right.output();
}

TEST_F(GnomeInput, NothingStaysHeldAfterLeaveReleaseOrTheInjectorsEnd) {
    WaylandWindow window(*session_, 0, "102030");
    ASSERT_TRUE(window.wait_ready()) << window.output();
    kiv::input::gnome::GnomePlatform platform(compositor());
    focus(window);
    for (const char* how : {"Leave", "release_all", "end"}) {
        SCOPED_TRACE(how);
        auto injector = kiv::input::Injector::create(platform);
        ASSERT_TRUE(injector);
        point_at(*injector, window, 20, 20);
        auto before = window.events().size();
        injector->handle(InputEvent{InputEvent::Key{0xE0, true}});
        injector->handle(InputEvent{InputEvent::Key{0x04, true}});
        injector->handle(InputEvent{InputEvent::Button{0, true}});
        ASSERT_TRUE(window.wait_for("button 1 1")) << window.output();
        if (std::string(how) == "Leave")
            injector->handle(InputEvent{InputEvent::Leave{}});
        else if (std::string(how) == "release_all")
            injector->release_all();
        else
            injector.reset();
        std::vector<std::string> seen;
        EXPECT_TRUE(eventually([&] {
            seen = events_after(window, before, 0);
            return std::find(seen.begin(), seen.end(), "button 1 0") != seen.end();
        })) << window.output();
        for (const char* released : {"key 30 0", "key 29 0"})
            EXPECT_NE(std::find(seen.begin(), seen.end(), released), seen.end()) << released << "\n"
                                                                                 << window.output();
    }
}

TEST_F(GnomeInput, ACompositorStartedAgainGetsANewSessionWithNothingHeld) {
    kiv::input::gnome::GnomePlatform platform(compositor());
    auto injector = kiv::input::Injector::create(platform);
    ASSERT_TRUE(injector);
    injector->handle(InputEvent{InputEvent::Enter{20, 20}});
    injector->handle(InputEvent{InputEvent::Key{0x04, true}});

    // Each change is logged once, when the daemon's maintenance pass asks, before any crossing.
    auto events = kiv::events::subscribe();
    session_->stop_compositor();
    EXPECT_FALSE(platform.usable());
    injector->handle(InputEvent{InputEvent::Move{30, 30, 1, 1}});  // dropped, no crash
    session_->start_compositor();
    ASSERT_TRUE(eventually([&] { return platform.usable(); }));
    EXPECT_TRUE(platform.usable());
    EXPECT_EQ(kiv::test::logged_lines(events, "teclado e mouse"),
              (std::vector<std::string>{
                  "teclado e mouse indisponíveis: o compositor GNOME não responde",
                  "teclado e mouse disponíveis de novo: o compositor GNOME responde"}));

    WaylandWindow window(*session_, 0, "302010");
    ASSERT_TRUE(window.wait_ready()) << window.output();
    // The key the old session held is pressed again through the new one, which holds nothing.
    point_at(*injector, window, 40, 40);
    keyboard_.reset();  // it belonged to the compositor that went
    focus(window);
    injector->handle(InputEvent{InputEvent::Key{0x04, true}});
    EXPECT_TRUE(window.wait_for("key 30 1")) << window.output();
    injector->handle(InputEvent{InputEvent::Leave{}});
    EXPECT_TRUE(window.wait_for("key 30 0")) << window.output();
}

}  // namespace
