// The KDE capture's tap against a real headless KWin, with a full-screen Wayland window beside
// it and the person's input from a fake-input client: only the placed stretch of the edge sees
// the pointer and its pushes; the grab takes every key (Meta and Alt+Tab too), button, wheel
// notch and motion while the window gets nothing; given back, the pointer stands where the
// capture said, or just off the edge where it crossed, and the window has the input again; a
// KWin that goes away ends the grab as Control+Alt+Escape does.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "input/kde/tap.hpp"
#include "support/gnome_session.hpp"
#include "support/kde_session.hpp"
#include "support/kde_user.hpp"
#include "support/live_device.hpp"
#include "support/support.hpp"

namespace kiv::input::kde {
namespace {

using namespace std::chrono_literals;
using settings::Edge;
using test::eventually;

constexpr std::int32_t WIDTH = 1280, HEIGHT = 800;
// evdev codes.
constexpr std::uint32_t KEY_TAB = 15, KEY_A = 30, KEY_G = 34, KEY_ALT = 56, KEY_META = 125,
                        BTN_LEFT = 272, BTN_RIGHT = 273;

// What the tap handed over, one line each.
std::string line_of(const TapEvent& event) {
    return std::visit(
        [&]<class T>(const T& kind) -> std::string {
            if constexpr (std::is_same_v<T, tap::Motion>)
                return fmt::format("motion {} {} {} {}", kind.x, kind.y, kind.dx, kind.dy);
            else if constexpr (std::is_same_v<T, tap::Button>)
                return fmt::format("button {} {}", kind.number, int(kind.down));
            else if constexpr (std::is_same_v<T, tap::Key>)
                return fmt::format("key {} {}{}{}", kind.code, int(kind.down),
                                   event.held.alt ? " alt" : "", event.held.super ? " meta" : "");
            else
                return fmt::format("scroll {} {}", kind.dx + 0.0, kind.dy + 0.0);  // no -0
        },
        event.kind);
}

class KdeTap : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!test::have_kde())
            return;
        session_ = new test::KdeSession(fmt::format("{}x{}", WIDTH, HEIGHT), 1);
        window_ = new test::WaylandWindow(session_->env(), 0, "336699");
        ASSERT_TRUE(window_->wait_ready()) << window_->output();
        user_ = new test::KdeUser(*session_);
    }
    static void TearDownTestSuite() {
        delete user_;
        delete window_;
        delete session_;
        user_ = nullptr;
        window_ = nullptr;
        session_ = nullptr;
    }

    void SetUp() override {
        if (!session_)
            GTEST_SKIP() << "kwin_wayland não instalado";
        tap_.emplace(test::kde_socket(*session_),
                     [this](const TapEvent& event) { return seen(event); });
        thread_ = std::thread([this] { tap_->run(); });
        // The placed stretch of the right edge: the rows 100 to 699.
        tap_->set_edges({{WIDTH, 100, WIDTH, 700, Edge::Right}});
        ASSERT_TRUE(typed_reaches_window(KEY_G)) << window_->output();
    }
    void TearDown() override {
        if (!tap_)
            return;
        tap_->stop();
        thread_.join();
        tap_.reset();
    }

    // The capture's part: a push beyond the right edge grabs.
    Verdict seen(const TapEvent& event) {
        std::lock_guard guard(lock_);
        lines_.push_back(line_of(event));
        const auto* motion = std::get_if<tap::Motion>(&event.kind);
        if (grab_on_push_ && !grabbed_ && motion && motion->x == WIDTH - 1 && motion->dx > 0)
            grabbed_ = tap_->grab();
        return Verdict::Pass;
    }
    bool grabbed() {
        std::lock_guard guard(lock_);
        return grabbed_;
    }
    // The lines handed over since the last call.
    std::vector<std::string> handed() {
        std::lock_guard guard(lock_);
        return std::exchange(lines_, {});
    }

    static bool typed_reaches_window(std::uint32_t key) {
        return kiv::test::typed_reaches(
            *window_, key, [](std::uint32_t code, bool down) { user_->key(code, down); });
    }
    static std::size_t window_input() { return window_->input_count(); }

    static std::size_t focus_count() {
        auto events = window_->events();
        return std::size_t(std::ranges::count(events, std::string("focus")));
    }

    // Pushes right at row `y`, one push at a time, until grabbed or `pushes` went by: none
    // follows the one that grabbed.
    bool push_at(int y, int pushes = 6) {
        user_->move_to(WIDTH - 30, y);
        for (int i = 0; i < pushes; ++i) {
            user_->move_by(10, 0);
            if (eventually([&] { return grabbed(); }, 100ms))
                return true;
        }
        return false;
    }

    static inline test::KdeSession* session_ = nullptr;
    static inline test::WaylandWindow* window_ = nullptr;
    static inline test::KdeUser* user_ = nullptr;

    std::optional<KwinTap> tap_;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> lines_;
    bool grabbed_ = false;
    bool grab_on_push_ = true;
};

TEST_F(KdeTap, EachEdgesStripSeesThePushesBeyondIt) {
    {
        std::lock_guard guard(lock_);
        grab_on_push_ = false;
    }
    tap_->set_edges({{0, 100, 0, 700, Edge::Left},
                     {WIDTH, 100, WIDTH, 700, Edge::Right},
                     {100, 0, 1180, 0, Edge::Top},
                     {100, HEIGHT, 1180, HEIGHT, Edge::Bottom}});
    struct Case {
        int x, y, dx, dy;  // a point near the edge and the push beyond it
        std::string seen;
    };
    for (const auto& c : {Case{20, 400, -10, 0, "motion 0 400 -10 0"},
                          Case{WIDTH - 20, 400, 10, 0, "motion 1279 400 10 0"},
                          Case{640, 20, 0, -10, "motion 640 0 0 -10"},
                          Case{640, HEIGHT - 20, 0, 10, "motion 640 799 0 10"}}) {
        EXPECT_TRUE(eventually([&] {
            user_->move_to(c.x, c.y);
            for (int i = 0; i < 4; ++i)
                user_->move_by(c.dx, c.dy);
            auto lines = handed();
            return std::ranges::count(lines, c.seen) > 0;
        })) << c.seen;
    }
}

TEST_F(KdeTap, TheGrabTakesEverythingUntilGivenBackOffTheEdge) {
    EXPECT_FALSE(push_at(50)) << "above the placed stretch the edge is the window's";
    EXPECT_TRUE(handed().empty());
    // Put onto the strip by fake input, as an injection would, the pointer has not pushed.
    user_->move_to(1000, 400);
    tap_->warp(WIDTH - 1, 400);
    EXPECT_TRUE(eventually([&] {
        user_->move_by(0, 1);
        return !handed().empty();
    }));
    EXPECT_FALSE(grabbed());
    ASSERT_TRUE(push_at(400)) << fmt::format("{}", fmt::join(handed(), "\n"));
    // The push that grabbed is the last thing handed: the pointer is held from then on.
    EXPECT_EQ(handed().back(), fmt::format("motion {} 400 10 0", WIDTH - 1));
    (void)handed();
    // The window saw the pointer up to the edge's strip.
    ASSERT_TRUE(window_->wait_for(fmt::format("motion {} 400", WIDTH - 10))) << window_->output();
    const auto window_before = window_input();

    for (auto keys : {std::vector{KEY_META}, std::vector{KEY_ALT, KEY_TAB}, std::vector{KEY_A}}) {
        for (auto key : keys)
            user_->key(key, true);
        for (auto key = keys.rbegin(); key != keys.rend(); ++key)
            user_->key(*key, false);
    }
    user_->button(BTN_LEFT, true);
    user_->button(BTN_LEFT, false);
    user_->button(BTN_RIGHT, true);
    user_->button(BTN_RIGHT, false);
    user_->wheel(true, 1);    // a notch down
    user_->wheel(false, -1);  // a notch to the left
    user_->move_by(5, -3);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard guard(lock_);
        return !lines_.empty() && lines_.back().starts_with("motion");
    }));
    EXPECT_EQ(handed(), (std::vector<std::string>{
                            "key 125 1 meta", "key 125 0", "key 56 1 alt", "key 15 1 alt",
                            "key 15 0 alt", "key 56 0", "key 30 1", "key 30 0", "button 0 1",
                            "button 0 0", "button 1 1", "button 1 0", "scroll 0 -80",
                            "scroll -80 0", fmt::format("motion {} 400 5 -3", WIDTH - 1)}));
    EXPECT_EQ(window_input(), window_before) << window_->output();

    const auto focused = focus_count();
    tap_->warp(WIDTH - 1 - Tracker::REAPPEAR_INSET, 300);
    tap_->release();
    {
        std::lock_guard guard(lock_);
        grabbed_ = false;
    }
    // The window has the keyboard again once the grab is gone.
    ASSERT_TRUE(eventually([&] { return focus_count() > focused; })) << window_->output();
    user_->move_by(0, 1);
    EXPECT_TRUE(
        window_->wait_for(fmt::format("motion {} 301", WIDTH - 1 - Tracker::REAPPEAR_INSET)))
        << window_->output();
    EXPECT_TRUE(typed_reaches_window(KEY_G)) << window_->output();
    EXPECT_FALSE(grabbed()) << "off the edge the strip sees nothing";
}

TEST_F(KdeTap, AReturnWithNoPlaceSaidIsJustOffTheEdgeItCrossed) {
    const auto off_edge = fmt::format("motion {} 401", WIDTH - 1 - Tracker::REAPPEAR_INSET);
    for (std::size_t round = 1; round <= 2; ++round) {
        ASSERT_TRUE(push_at(400)) << round;
        const auto focused = focus_count();
        tap_->release();  // where it crossed, off the edge: no warp said otherwise
        {
            std::lock_guard guard(lock_);
            grabbed_ = false;
        }
        ASSERT_TRUE(eventually([&] { return focus_count() > focused; })) << window_->output();
        user_->move_by(0, 1);
        EXPECT_TRUE(eventually([&] {
            auto events = window_->events();
            return std::size_t(std::ranges::count(events, off_edge)) == round;
        })) << window_->output();
        user_->move_by(0, -1);
    }
}

TEST_F(KdeTap, AKwinThatGoesAwayEndsTheGrab) {
    ASSERT_TRUE(push_at(400));
    (void)handed();
    session_->stop_compositor();
    EXPECT_TRUE(eventually([&] {
        auto lines = handed();
        return std::ranges::find(lines, "key 1 1 alt") != lines.end();
    }));
    // Strips again on the new KWin, and a new grab from them.
    delete user_;
    delete window_;
    user_ = nullptr;
    session_->start_compositor();
    window_ = new test::WaylandWindow(session_->env(), 0, "336699");
    ASSERT_TRUE(window_->wait_ready()) << window_->output();
    user_ = new test::KdeUser(*session_);
    {
        std::lock_guard guard(lock_);
        grabbed_ = false;
    }
    EXPECT_TRUE(push_at(400));
}

}  // namespace
}  // namespace kiv::input::kde
