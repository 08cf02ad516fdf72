// The X11 capture thread with a simulated user's mouse and keyboard on a 3840 × 1080 Xvfb with
// two monitors and a peer armed on the right: crossing, grabs, Control+Alt+Escape, pushing back,
// the core's own XTest events, a refused grab, and a server lost and restarted.
#include <gtest/gtest.h>

#include <thread>

#include "input/capture.hpp"
#include "input/inject.hpp"
#include "input/tracker.hpp"
#include "input/x11/platform.hpp"
#include "support/input.hpp"
#include "support/support.hpp"
#include "support/xvfb.hpp"
#include "x11/xi_mask.hpp"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
using kiv::input::InputEvent;
using kiv::input::Rect;
using kiv::test::Xvfb;

constexpr Rect LEFT{0, 0, 1920, 1080};
constexpr Rect RIGHT{1920, 0, 1920, 1080};
constexpr Rect PEER{0, 0, 1920, 1080};
constexpr int EDGE_X = 3839, ROW = 540;
constexpr int STEP = 4;  // below the server's acceleration threshold

template <class F>
bool eventually(F ready, std::chrono::seconds deadline = 10s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (ready())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

kiv::input::PeerSetup peer_on_the_right() {
    kiv::input::PeerSetup setup;
    setup.mode = kiv::settings::PassMode::Push;
    setup.edge = kiv::settings::Edge::Right;
    setup.monitors = {PEER};
    return setup;
}

// Where the tracker puts the cursor on the peer, and where it reappears here after a push back.
kiv::input::EntryPoint expected_entry() {
    auto tracker = kiv::input::Tracker::with_peer(kiv::settings::Edge::Right, {LEFT, RIGHT}, {PEER},
                                                  kiv::input::mouse_scale(), {});
    return tracker.try_enter(EDGE_X, ROW, {}).value();
}

// Whether another client can grab `device` now (ungrabbing it again at once).
bool grabbable(Display* d, int device) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    kiv::x11::set_mask_bit(bits, XI_Motion);
    XIEventMask mask{device, int(sizeof bits), bits};
    Status status = XIGrabDevice(d, device, DefaultRootWindow(d), CurrentTime, None,
                                 XIGrabModeAsync, XIGrabModeAsync, False, &mask);
    if (status == GrabSuccess)
        XIUngrabDevice(d, device, CurrentTime);
    XSync(d, False);
    return status == GrabSuccess;
}

class X11Capture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kiv::test::have_xvfb())
            GTEST_SKIP() << "Xvfb não instalado";
        server_.emplace(3840, 1080);
        server_->set_monitors({LEFT, RIGHT});
        // The tap thread runs for the life of the process: its platform and capture stay.
        platform_ = new kiv::input::x11::X11Platform(server_->display());
        capture_ = new kiv::input::capture::Capture();
        auto receiver = capture_->start(*platform_);
        ASSERT_TRUE(receiver);
        events_.emplace(std::move(*receiver));
        capture_->set_peer(peer_on_the_right());
        user_.emplace(*server_);
        other_ = server_->connect();
        wait_until_tapped();
    }

    // A later test's server may get this one's display number, and this tap reconnects to it.
    void TearDown() override {
        if (capture_)
            capture_->set_peer(std::nullopt);
    }

    // Pushes a pixel against the edge until the capture counts it, stepping back (push
    // forgotten) after each try. A tap that falls behind on a loaded machine catches up on all
    // the tries at once: were they not taken back one by one, they would add up to a crossing.
    void wait_until_tapped() {
        ASSERT_TRUE(eventually([&] {
            user_->place(EDGE_X, ROW);
            user_->move_by(1, 0);
            bool counted = eventually([&] { return pressure() > 0; }, 1s);
            user_->move_by(-STEP, 0);
            return counted;
        }));
        ASSERT_TRUE(eventually([&] { return pressure() == 0; }));
    }

    double pressure() {
        double p = -1;
        capture_->inspect([&](auto& s) { p = s.pressure; });
        return p;
    }
    bool engaged() {
        bool e = false;
        capture_->inspect([&](auto& s) { e = s.engaged; });
        return e;
    }

    // From just inside the edge, pushes until the capture engages; false when it never does.
    bool cross() {
        user_->place(EDGE_X - STEP, ROW);
        for (int i = 0; i < 20 && !engaged(); ++i) {
            double before = pressure();
            user_->move_by(STEP, 0);
            if (!eventually([&] { return pressure() != before || engaged(); }, 5s))
                return false;
        }
        return engaged();
    }

    std::optional<InputEvent> next(std::chrono::seconds timeout = 10s) {
        auto got = events_->recv_timeout(timeout);
        return got ? std::optional(*got) : std::nullopt;
    }
    // The next event of kind T, skipping others.
    template <class T>
    std::optional<T> next_of() {
        while (auto e = next())
            if (auto* t = std::get_if<T>(&e->kind))
                return *t;
        return std::nullopt;
    }

    std::optional<Xvfb> server_;
    kiv::input::x11::X11Platform* platform_ = nullptr;
    kiv::input::capture::Capture* capture_ = nullptr;
    std::optional<kiv::chan::Receiver<InputEvent>> events_;
    std::optional<kiv::test::SimulatedUser> user_;
    kiv::test::XDisplay other_;
};

TEST_F(X11Capture, PushCrossesAtFortyWithEnterAtTheEntryPoint) {
    user_->place(EDGE_X - STEP, ROW);
    for (int step = 1; step <= 9; ++step) {
        user_->move_by(STEP, 0);
        ASSERT_TRUE(eventually([&] { return pressure() == STEP * step; })) << step;
        EXPECT_FALSE(engaged());
    }
    user_->move_by(STEP, 0);
    ASSERT_TRUE(eventually([&] { return engaged(); }));
    auto enter = next_of<InputEvent::Enter>();
    ASSERT_TRUE(enter);
    auto expected = expected_entry();
    EXPECT_EQ(enter->x, expected.x);
    EXPECT_EQ(enter->y, expected.y);
}

TEST_F(X11Capture, EngagedGrabsKeepApplicationsAndThePointerOut) {
    ASSERT_TRUE(cross());
    ASSERT_TRUE(next_of<InputEvent::Enter>());
    EXPECT_FALSE(grabbable(other_.get(), user_->pointer()));
    EXPECT_FALSE(grabbable(other_.get(), user_->keyboard()));

    // A window with the keyboard focus gets neither keys nor buttons; the peer gets them.
    auto window_display = server_->connect();
    Display* w = window_display.get();
    Window window = XCreateSimpleWindow(w, DefaultRootWindow(w), 0, 0, 3840, 1080, 0, 0, 0);
    XSelectInput(w, window, KeyPressMask | ButtonPressMask);
    XMapWindow(w, window);
    XSync(w, False);
    XISetFocus(w, user_->keyboard(), window, CurrentTime);
    XSync(w, False);
    user_->key(38, true);
    user_->key(38, false);
    user_->button(1, true);
    user_->button(1, false);
    auto key = next_of<InputEvent::Key>();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->hid, 0x04);
    ASSERT_TRUE(next_of<InputEvent::Button>());
    XSync(w, False);
    int window_events = 0;
    while (XPending(w)) {
        XEvent e;
        XNextEvent(w, &e);
        window_events += e.type == KeyPress || e.type == ButtonPress;
    }
    EXPECT_EQ(window_events, 0);

    for (int i = 0; i < 5; ++i)
        user_->move_by(STEP, 0);
    ASSERT_TRUE(next_of<InputEvent::Move>());
    EXPECT_TRUE(eventually([&] { return user_->position() == std::pair{EDGE_X, ROW}; }));
}

TEST_F(X11Capture, ControlAltEscapeLeavesAndReleasesBothGrabs) {
    ASSERT_TRUE(cross());
    ASSERT_TRUE(next_of<InputEvent::Enter>());
    user_->key(37, true);  // Control
    user_->key(64, true);  // Alt
    user_->key(9, true);   // Escape
    std::vector<InputEvent> until_leave;
    while (auto e = next()) {
        until_leave.push_back(*e);
        if (std::holds_alternative<InputEvent::Leave>(e->kind))
            break;
    }
    ASSERT_FALSE(until_leave.empty());
    EXPECT_TRUE(std::holds_alternative<InputEvent::Leave>(until_leave.back().kind));
    for (const auto& e : until_leave)
        EXPECT_NE(e, (InputEvent{InputEvent::Key{0x29, true}}));
    EXPECT_TRUE(eventually([&] {
        return grabbable(other_.get(), user_->pointer()) &&
               grabbable(other_.get(), user_->keyboard());
    }));
    EXPECT_EQ(user_->position(), (std::pair{EDGE_X, ROW}));
    for (unsigned code : {9u, 64u, 37u})
        user_->key(code, false);
}

TEST_F(X11Capture, PushingBackLeavesWithThePointerAtTheReappearPoint) {
    ASSERT_TRUE(cross());
    ASSERT_TRUE(next_of<InputEvent::Enter>());
    // Each motion while engaged gives one Move or the Leave: no move after the Leave. Pushing
    // back counts only after a grace time from the crossing.
    bool left = false;
    for (int i = 0; i < 2000 && !left; ++i) {
        user_->move_by(-STEP, 0);
        auto e = next();
        ASSERT_TRUE(e);
        left = std::holds_alternative<InputEvent::Leave>(e->kind);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(left);
    EXPECT_TRUE(eventually([&] {
        auto [x, y] = user_->position();
        return x == EDGE_X - kiv::input::Tracker::REAPPEAR_INSET && y == ROW;
    })) << user_->position().first;
}

TEST_F(X11Capture, KeyPressedBeforeTheCrossingIsNotForwardedWhenReleased) {
    user_->key(38, true);
    ASSERT_TRUE(cross());
    ASSERT_TRUE(next_of<InputEvent::Enter>());
    user_->key(38, false);
    user_->key(39, true);
    auto key = next_of<InputEvent::Key>();
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, (InputEvent::Key{0x16, true}));  // S, not the A released
    user_->key(39, false);
}

// Nothing but the key itself wakes the capture here: one left unread would wait for good.
TEST_F(X11Capture, EachKeyWhileEngagedReachesThePeerAsItComes) {
    ASSERT_TRUE(cross());
    ASSERT_TRUE(next_of<InputEvent::Enter>());
    for (int i = 0; i < 300; ++i) {
        bool down = i % 2 == 0;
        user_->key(39, down);
        auto key = next_of<InputEvent::Key>();
        ASSERT_TRUE(key) << i;
        EXPECT_EQ(*key, (InputEvent::Key{0x16, down}));
    }
}

TEST_F(X11Capture, TheCoreXTestDevicesNeverCross) {
    Display* d = other_.get();
    XTestFakeMotionEvent(d, -1, EDGE_X - STEP, ROW, CurrentTime);
    for (int i = 0; i < 20; ++i)
        XTestFakeRelativeMotionEvent(d, STEP, 0, CurrentTime);
    XSync(d, False);
    // The simulated user's push after them counts alone.
    user_->place(EDGE_X, ROW);
    user_->move_by(STEP, 0);
    ASSERT_TRUE(eventually([&] { return pressure() == STEP; }));
    EXPECT_FALSE(engaged());
}

TEST_F(X11Capture, AGrabHeldElsewhereRefusesTheCrossingUntilItEnds) {
    Display* d = other_.get();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    kiv::x11::set_mask_bit(bits, XI_Motion);
    XIEventMask mask{user_->pointer(), int(sizeof bits), bits};
    ASSERT_EQ(XIGrabDevice(d, user_->pointer(), DefaultRootWindow(d), CurrentTime, None,
                           XIGrabModeAsync, XIGrabModeAsync, False, &mask),
              GrabSuccess);
    XSync(d, False);
    user_->place(EDGE_X - STEP, ROW);
    for (int step = 1; step <= 9; ++step) {
        user_->move_by(STEP, 0);
        ASSERT_TRUE(eventually([&] { return pressure() == STEP * step; }));
    }
    user_->move_by(STEP, 0);  // reaches 40: the grab fails, the push is forgotten
    ASSERT_TRUE(eventually([&] { return pressure() == 0; }));
    EXPECT_FALSE(engaged());
    XIUngrabDevice(d, user_->pointer(), CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(cross());
}

TEST_F(X11Capture, LostServerEndsControlAndARestartedOneCapturesAgain) {
    ASSERT_TRUE(cross());
    ASSERT_TRUE(next_of<InputEvent::Enter>());
    user_.reset();
    other_.reset();
    server_->kill();
    ASSERT_TRUE(next_of<InputEvent::Leave>());
    EXPECT_FALSE(engaged());
    EXPECT_EQ(platform_->displays(), std::nullopt);

    server_->restart();
    server_->set_monitors({LEFT, RIGHT});
    ASSERT_TRUE(eventually([&] { return platform_->displays().has_value(); }));
    EXPECT_EQ(platform_->displays()->rects, (std::vector<Rect>{LEFT, RIGHT}));
    user_.emplace(*server_);
    other_ = server_->connect();
    wait_until_tapped();
    EXPECT_TRUE(cross());
}

TEST_F(X11Capture, InjectorSurvivesTheServerAndPostsAgainAfterARestart) {
    auto injector = kiv::input::Injector::create(*platform_);
    ASSERT_TRUE(injector);
    injector->handle(InputEvent{InputEvent::Key{0xE1, true}});
    injector->handle(InputEvent{InputEvent::Key{0x04, true}});
    user_.reset();
    other_.reset();
    server_->kill();
    injector->handle(InputEvent{InputEvent::Move{10, 10, 1, 1}});
    injector->handle(InputEvent{InputEvent::Key{0x04, false}});
    server_->restart();
    auto reader = server_->connect();
    EXPECT_TRUE(eventually([&] {
        injector->handle(InputEvent{InputEvent::Move{321, 123, 1, 1}});
        auto s = kiv::test::core_state(reader.get());
        return s.x == 321 && s.y == 123;
    }));
    injector->release_all();
}

}  // namespace
