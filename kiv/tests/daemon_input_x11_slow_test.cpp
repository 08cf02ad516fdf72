// Keyboard and mouse crossing between two `kiv run` daemons on test hosts, each on its own Xvfb:
// the simulated user's mouse and keyboard on the first display act on the second one's server,
// Control+Alt+Escape brings them back, and a killed controller leaves no key down there.
#include <gtest/gtest.h>

#include "input/tracker.hpp"
#include "support/live_device.hpp"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

using namespace std::chrono_literals;
using kiv::input::Rect;
using kiv::settings::Edge;
using kiv::test::Child;
using kiv::test::Device;
using kiv::test::eventually;
using kiv::test::NetHosts;

constexpr Rect SCREEN = kiv::test::X11PairTest::SCREEN;
constexpr int EDGE_X = kiv::test::X11PairTest::EDGE_X, ROW = kiv::test::X11PairTest::ROW;
constexpr int STEP = 4;         // below the server's acceleration threshold
constexpr double SCALE = 1.25;  // the default mouse scale
// Where the cursor enters the machine on the right when it leaves the left one at the edge.
std::pair<int, int> expected_entry() {
    auto tracker = kiv::input::Tracker::with_peer(Edge::Right, {SCREEN}, {SCREEN}, SCALE, {});
    auto entry = tracker.try_enter(EDGE_X, ROW, {}).value();
    return {static_cast<int>(entry.x), static_cast<int>(entry.y)};
}

// Key and button events that reached the windows of `display`, waiting until `expected` have
// (and no longer) arrived.
int key_events(Display* display, int expected) {
    int seen = 0;
    eventually(
        [&] {
            XSync(display, False);
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                seen += e.type == KeyPress || e.type == KeyRelease || e.type == ButtonPress;
            }
            return seen >= expected;
        },
        5s);
    return seen;
}

class DaemonInputX11 : public kiv::test::X11PairTest {
  protected:
    bool cross() { return kiv::test::cross_right_edge(*user_, *ana_run_, EDGE_X, ROW); }
};

TEST_F(DaemonInputX11, PointerAndKeysActOnTheOtherDisplayUntilControlAltEscape) {
    // A window on A with the simulated keyboard's focus: while B is controlled it gets nothing.
    auto window_display = ana_->server.connect();
    Display* w = window_display.get();
    Window window = XCreateSimpleWindow(w, DefaultRootWindow(w), 0, 0, SCREEN.w, SCREEN.h, 0, 0, 0);
    XSelectInput(w, window, KeyPressMask | KeyReleaseMask | ButtonPressMask);
    XMapWindow(w, window);
    XSync(w, False);
    XISetFocus(w, user_->keyboard(), window, CurrentTime);
    XSync(w, False);
    // Before the crossing it does get the keys typed on A.
    user_->key(38, true);
    user_->key(38, false);
    ASSERT_EQ(key_events(w, 2), 2);

    ASSERT_TRUE(cross()) << ana_run_->output();
    const auto entry = expected_entry();
    EXPECT_TRUE(eventually([&] { return bia_->pointer() == entry; }))
        << bia_->pointer().first << "," << bia_->pointer().second << "\n"
        << ana_run_->output() << bia_run_->output();
    EXPECT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << bia_run_->output();

    for (int i = 0; i < 4; ++i)
        user_->move_by(STEP, STEP);
    const std::pair<int, int> followed{entry.first + static_cast<int>(4 * STEP * SCALE),
                                       entry.second + static_cast<int>(4 * STEP * SCALE)};
    EXPECT_TRUE(eventually([&] { return bia_->pointer() == followed; }))
        << bia_->pointer().first << "," << bia_->pointer().second;

    for (unsigned code : {38u, 50u, 65u, 24u}) {  // a, Shift, space, q
        SCOPED_TRACE(code);
        user_->key(code, true);
        EXPECT_TRUE(eventually([&] { return bia_->keys() == std::vector<unsigned>{code}; }));
        user_->key(code, false);
        EXPECT_TRUE(eventually([&] { return bia_->keys().empty(); }));
    }
    EXPECT_EQ(key_events(w, 0), 0);

    for (unsigned code : {37u, 64u, 9u})  // Control, Alt, Escape
        user_->key(code, true);
    EXPECT_TRUE(ana_run_->wait_for("← teclado e mouse de volta")) << ana_run_->output();
    EXPECT_TRUE(bia_run_->wait_for("→ teclado e mouse devolvidos a Ana")) << bia_run_->output();
    EXPECT_TRUE(eventually([&] { return bia_->keys().empty(); }));
    for (unsigned code : {9u, 64u, 37u})
        user_->key(code, false);
    EXPECT_TRUE(eventually([&] {
        return !ana_->device.status().controlling && !bia_->device.status().controlled_by;
    }));
}

TEST_F(DaemonInputX11, KillingTheControllerLeavesNoKeyDownOnTheOtherDisplay) {
    ASSERT_TRUE(cross()) << ana_run_->output();
    user_->key(38, true);
    ASSERT_TRUE(eventually([&] { return bia_->keys() == std::vector<unsigned>{38}; }))
        << bia_run_->output();
    ana_run_->signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return bia_->keys().empty(); })) << bia_run_->output();
    user_->key(38, false);
}

}  // namespace
