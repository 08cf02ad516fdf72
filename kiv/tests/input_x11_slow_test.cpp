// The X11 input backend against real X servers (Xvfb): monitors from RandR, whether input is
// usable, injection through XTest read back by X clients, and the capture thread with a
// simulated user's mouse and keyboard.
#include <gtest/gtest.h>

#include <thread>

#include "input/capture.hpp"
#include "input/geometry.hpp"
#include "input/inject.hpp"
#include "input/tracker.hpp"
#include "input/x11/platform.hpp"
#include "say.hpp"
#include "support/input.hpp"
#include "support/support.hpp"
#include "support/x_relay.hpp"
#include "support/xvfb.hpp"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

using namespace std::chrono_literals;
using kiv::input::InputEvent;
using kiv::input::Rect;
using kiv::input::x11::X11Platform;
using kiv::test::Xvfb;

constexpr Rect LEFT{0, 0, 1920, 1080};
constexpr Rect RIGHT{1920, 0, 1920, 1080};
constexpr Rect BELOW{0, 1080, 1920, 1080};

template <class F>
bool eventually(F ready, std::chrono::seconds deadline = 10s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (ready())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class X11Input : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kiv::test::have_xvfb())
            GTEST_SKIP() << "Xvfb não instalado";
    }
};

// --- Monitors and usability -------------------------------------------------------------------

struct Layout {
    const char* name;
    std::vector<Rect> monitors;
    std::optional<std::size_t> primary;
    std::vector<Rect> reported;          // in the server's order: it lists the primary first
    std::vector<std::uint32_t> numbers;  // of `monitors`
};

TEST_F(X11Input, MonitorsComeFromRandRWithThePrimaryNumberedFirst) {
    Xvfb server(3840, 2160);
    X11Platform platform(server.display());
    const std::vector<Layout> layouts{
        {"one", {LEFT}, std::nullopt, {LEFT}, {1}},
        {"side by side", {LEFT, RIGHT}, std::nullopt, {LEFT, RIGHT}, {1, 2}},
        {"primary on the right", {LEFT, RIGHT}, 1, {RIGHT, LEFT}, {2, 1}},
        {"one above another", {LEFT, BELOW}, std::nullopt, {LEFT, BELOW}, {1, 2}},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        server.set_monitors(layout.monitors, layout.primary);
        EXPECT_EQ(kiv::input::local_monitors(platform), layout.reported);
        EXPECT_EQ(kiv::input::monitor_numbers(platform, layout.monitors), layout.numbers);
        EXPECT_EQ(kiv::input::controllable_screen(platform), layout.reported);
    }
}

TEST_F(X11Input, NoInputOrNoXTestMakeTheMachineUncontrollable) {
    Xvfb plain;
    X11Platform platform(plain.display());
    {
        kiv::test::ScopedEnv no_input("KIV_NO_INPUT", "1");
        EXPECT_EQ(kiv::input::controllable_screen(platform), std::nullopt);
    }
    EXPECT_TRUE(kiv::input::controllable_screen(platform));

    Xvfb without_xtest(3840, 1080, {"-extension", "XTEST"});
    X11Platform lacking(without_xtest.display());
    EXPECT_EQ(kiv::input::controllable_screen(lacking), std::nullopt);
    EXPECT_NE(lacking.unusable_reason().value_or("").find("XTEST"), std::string::npos);
    EXPECT_EQ(lacking.make_poster(), nullptr);

    X11Platform nowhere(":97");
    EXPECT_EQ(kiv::input::controllable_screen(nowhere), std::nullopt);
    EXPECT_EQ(nowhere.displays(), std::nullopt);
}

// A server that goes away just as it is asked for its XInput version (the first XInput request
// of a connection) leaves input unusable: the answer that never came is not read. Whether the
// lost answer would be read varies from one connection to the next, so several are tried.
TEST_F(X11Input, AServerGoneAsItIsAskedForItsInputVersionLeavesInputUnusable) {
    Xvfb server;
    auto direct = server.connect();
    int opcode = 0, event = 0, error = 0;
    ASSERT_TRUE(XQueryExtension(direct.get(), "XInputExtension", &opcode, &event, &error));
    kiv::test::CuttingRelay relay(server, opcode);
    for (int connection = 0; connection < 10; ++connection) {
        X11Platform platform(relay.display());
        EXPECT_TRUE(platform.unusable_reason()) << connection;
    }
}

TEST_F(X11Input, TheProcessPlatformIsX11OnlyOutsideWayland) {
    Xvfb server;
    struct Case {
        const char* wayland_display;
        const char* session;
        bool x11;
    };
    for (auto c : {Case{nullptr, "x11", true}, Case{"wayland-0", nullptr, false},
                   Case{nullptr, "wayland", false}}) {
        auto child = kiv::test::run_forked([&] {
            kiv::test::ScopedEnv display("DISPLAY", server.display());
            kiv::test::ScopedEnv test_input("KIV_TEST_INPUT", std::nullopt);
            kiv::test::ScopedEnv wayland(
                "WAYLAND_DISPLAY",
                c.wayland_display ? std::optional<std::string>(c.wayland_display) : std::nullopt);
            kiv::test::ScopedEnv session(
                "XDG_SESSION_TYPE",
                c.session ? std::optional<std::string>(c.session) : std::nullopt);
            auto& platform = kiv::input::platform();
            bool x11 = dynamic_cast<X11Platform*>(&platform) != nullptr;
            bool tap = platform.make_tap([](const auto&) { return kiv::input::Verdict::Pass; })
                           .has_value();
            bool controllable = kiv::input::controllable_screen(platform).has_value();
            kiv::say_flush();
            return x11 == c.x11 && tap == c.x11 && controllable == c.x11 ? 0 : 1;
        });
        EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
        if (!c.x11) {
            EXPECT_NE(child.out.find("sessão Wayland"), std::string::npos) << child.out;
        }
    }
}

// --- Injection ---------------------------------------------------------------------------------

// A window over the whole screen with the keyboard focus, recording key presses and buttons.
class FocusWindow {
  public:
    explicit FocusWindow(const Xvfb& server) : display_(server.connect()) {
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 3840, 1080, 0, 0, 0);
        XSelectInput(d, window_, KeyPressMask | ButtonPressMask | ExposureMask);
        XMapWindow(d, window_);
        XSync(d, False);
        XSetInputFocus(d, window_, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    // Key presses and button presses so far: (type, detail, state).
    std::vector<std::tuple<int, unsigned, unsigned>> seen() {
        Display* d = display_.get();
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == KeyPress)
                seen_.emplace_back(KeyPress, e.xkey.keycode, e.xkey.state);
            if (e.type == ButtonPress)
                seen_.emplace_back(ButtonPress, e.xbutton.button, e.xbutton.state);
        }
        return seen_;
    }

  private:
    kiv::test::XDisplay display_;
    Window window_ = 0;
    std::vector<std::tuple<int, unsigned, unsigned>> seen_;
};

std::vector<unsigned> buttons_pressed(const std::vector<kiv::test::RawSeen>& raw) {
    std::vector<unsigned> buttons;
    for (const auto& r : raw)
        if (r.type == XI_RawButtonPress)
            buttons.push_back(r.detail);
    return buttons;
}

class X11Injection : public X11Input {
  protected:
    void SetUp() override {
        X11Input::SetUp();
        if (IsSkipped())
            return;
        server_.emplace(1920, 1080);
        platform_.emplace(server_->display());
        listener_.emplace(*server_);
        reader_ = server_->connect();
        injector_ = kiv::input::Injector::create(*platform_);
        ASSERT_TRUE(injector_);
    }
    // The raw buttons pressed by handling `events`.
    std::vector<unsigned> buttons_after(const std::vector<InputEvent::Kind>& events) {
        for (const auto& e : events)
            injector_->handle(InputEvent{e});
        return buttons_pressed(listener_->drain());
    }
    kiv::test::CoreState state() { return kiv::test::core_state(reader_.get()); }

    std::optional<Xvfb> server_;
    std::optional<X11Platform> platform_;
    std::optional<kiv::test::RawListener> listener_;
    kiv::test::XDisplay reader_;
    std::optional<kiv::input::Injector> injector_;
};

TEST_F(X11Injection, PointerGoesToThePointClampedIntoTheScreen) {
    struct Case {
        InputEvent::Kind event;
        int x, y;
    };
    const std::vector<Case> cases{
        {InputEvent::Enter{100, 200}, 100, 200},
        {InputEvent::Move{640, 480, 1, 1}, 640, 480},
        {InputEvent::Move{70000, 540, 1, 0}, 1919, 540},  // would wrap to 4464 in 16 bits
        {InputEvent::Move{-50, -1e12, 0, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        injector_->handle(InputEvent{c.event});
        EXPECT_TRUE(eventually([&] {
            auto s = state();
            return s.x == c.x && s.y == c.y;
        })) << c.x
            << "," << c.y;
    }
}

TEST_F(X11Injection, ButtonsAndWheelStepsArriveAsXButtons) {
    using B = InputEvent::Button;
    using S = InputEvent::Scroll;
    EXPECT_EQ(
        buttons_after({B{0, true}, B{0, false}, B{1, true}, B{1, false}, B{2, true}, B{2, false}}),
        (std::vector<unsigned>{1, 3, 2}));
    EXPECT_EQ(buttons_after({S{0, 120}}), (std::vector<unsigned>{4}));
    EXPECT_EQ(buttons_after({S{0, -120}}), (std::vector<unsigned>{5}));
    EXPECT_EQ(buttons_after({S{120, 0}}), (std::vector<unsigned>{7}));
    EXPECT_EQ(buttons_after({S{-120, 0}}), (std::vector<unsigned>{6}));
    EXPECT_EQ(buttons_after({S{0, 60}, S{0, 60}}), (std::vector<unsigned>{4}));
    auto flood = buttons_after({S{0, 2147483647}});
    EXPECT_GE(flood.size(), 1u);
    EXPECT_LE(flood.size(), 32u);
}

TEST_F(X11Injection, KeysArriveWithEvdevCodesAndModifiers) {
    FocusWindow window(*server_);
    injector_->handle(InputEvent{InputEvent::Key{0x04, true}});
    injector_->handle(InputEvent{InputEvent::Key{0x04, false}});
    injector_->handle(InputEvent{InputEvent::Key{0xE1, true}});  // left Shift
    injector_->handle(InputEvent{InputEvent::Key{0x04, true}});
    injector_->handle(InputEvent{InputEvent::Key{0x04, false}});
    injector_->handle(InputEvent{InputEvent::Key{0xE1, false}});
    ASSERT_TRUE(eventually([&] { return window.seen().size() >= 3; }));
    auto seen = window.seen();
    EXPECT_EQ(seen[0], std::make_tuple(int(KeyPress), 38u, 0u));
    EXPECT_EQ(std::get<1>(seen[1]), 50u);  // Shift
    EXPECT_EQ(seen[2], std::make_tuple(int(KeyPress), 38u, unsigned(ShiftMask)));
}

TEST_F(X11Injection, CapsLockFollowsTheInjector) {
    auto locked = [&] {
        XkbStateRec s{};
        XkbGetState(reader_.get(), XkbUseCoreKbd, &s);
        return (s.locked_mods & LockMask) != 0;
    };
    for (bool want : {true, false}) {
        injector_->handle(InputEvent{InputEvent::Key{0x39, true}});
        injector_->handle(InputEvent{InputEvent::Key{0x39, false}});
        injector_->handle(InputEvent{InputEvent::Move{5, 5, 0, 0}});  // carries the new state
        EXPECT_TRUE(eventually([&] { return locked() == want; })) << want;
    }
}

TEST_F(X11Injection, ReleaseAllAndLeaveLeaveNothingHeld) {
    for (bool by_leave : {false, true}) {
        SCOPED_TRACE(by_leave ? "Leave" : "release_all");
        injector_->handle(InputEvent{InputEvent::Enter{10, 10}});
        injector_->handle(InputEvent{InputEvent::Key{0xE0, true}});
        injector_->handle(InputEvent{InputEvent::Key{0x04, true}});
        injector_->handle(InputEvent{InputEvent::Button{0, true}});
        injector_->handle(InputEvent{InputEvent::Button{1, true}});
        ASSERT_TRUE(eventually([&] { return state().keys.size() == 2 && state().buttons != 0; }));
        if (by_leave)
            injector_->handle(InputEvent{InputEvent::Leave{}});
        else
            injector_->release_all();
        EXPECT_TRUE(eventually([&] { return state().keys.empty() && state().buttons == 0; }));
    }
}

TEST_F(X11Injection, InjectedEventsComeFromTheCoreXTestDevices) {
    auto xtest_pointer = kiv::test::device_id(reader_.get(), "Virtual core XTEST pointer");
    auto xtest_keyboard = kiv::test::device_id(reader_.get(), "Virtual core XTEST keyboard");
    injector_->handle(InputEvent{InputEvent::Move{5, 5, 1, 1}});
    injector_->handle(InputEvent{InputEvent::Key{0x04, true}});
    injector_->handle(InputEvent{InputEvent::Key{0x04, false}});
    auto raw = listener_->drain();
    ASSERT_FALSE(raw.empty());
    for (const auto& r : raw)
        EXPECT_TRUE(r.source == xtest_pointer || r.source == xtest_keyboard) << r.source;
}

}  // namespace
