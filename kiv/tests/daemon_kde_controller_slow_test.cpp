// A `kiv run` daemon on a headless KWin controls one on an X server: the person's mouse and
// keyboard at KWin (a fake-input client of the test's own stands for them) cross at the placed
// edge, keys (Meta and Alt+Tab too), buttons and wheel notches arrive exactly at the X server
// while the Wayland window beside gets nothing; pushing back and Control+Alt+Escape return, the
// pointer off the edge and the window getting input again; a controller killed with SIGKILL
// gives everything back on both sides.
#include <gtest/gtest.h>

#include "input/tracker.hpp"
#include "support/gnome_session.hpp"
#include "support/kde_session.hpp"
#include "support/kde_user.hpp"
#include "support/live_device.hpp"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/extensions/XInput2.h>

namespace {

using namespace std::chrono_literals;
using kiv::input::Rect;
using kiv::settings::Edge;
using kiv::test::Child;
using kiv::test::eventually;

constexpr Rect SCREEN{0, 0, 1920, 1080};
constexpr int ROW = 540;
constexpr double SCALE = 1.25;  // the default mouse scale
// evdev codes of the KDE side, X key codes (evdev + 8) of the X server.
constexpr std::uint32_t KEY_ESC = 1, KEY_TAB = 15, KEY_A = 30, KEY_G = 34, KEY_CTRL = 29,
                        KEY_ALT = 56, KEY_META = 125, BTN_LEFT = 272, BTN_RIGHT = 273;
constexpr unsigned X_OFFSET = 8;

// Where the cursor enters the X server's screen when it leaves KWin's at the right edge.
std::pair<int, int> expected_entry() {
    auto tracker = kiv::input::Tracker::with_peer(Edge::Right, {SCREEN}, {SCREEN}, SCALE, {});
    auto entry = tracker.try_enter(SCREEN.w - 1, ROW, {}).value();
    return {static_cast<int>(entry.x), static_cast<int>(entry.y)};
}

class KdeController : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!kiv::test::have_kde() || !kiv::test::have_xvfb())
            return;
        session_ = new kiv::test::KdeSession("1920x1080", 1);
        window_ = new kiv::test::WaylandWindow(session_->env(), 0, "336699");
        ASSERT_TRUE(window_->wait_ready()) << window_->output();
        user_ = new kiv::test::KdeUser(*session_);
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
            GTEST_SKIP() << "kwin_wayland ou Xvfb não instalados";
        KIV_REQUIRE_NET_HOSTS(hosts_);
        ASSERT_TRUE(typed_reaches_window(KEY_G)) << window_->output();
        ana_.emplace("Ana", "maquina-ana", std::vector<Rect>{});
        bia_.emplace("Bia", "maquina-bia", SCREEN);
        ana_->pair_with(bia_->device, {Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
        bia_->device.pair_with(*ana_, {Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
        // Bia's daemon is on her X server only, whatever session this test is in.
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"})
            bia_->device.extra_env[name] = "";
        ana_->extra_env = session_->env();
        ana_->extra_env["KIV_TEST_INPUT"] = "";
        ana_->extra_env["DISPLAY"] = "";
        ana_->extra_env["KIV_DEBUG"] = "1";
        auto granted = ana_->kiv({"kde-access", "install"});
        ASSERT_EQ(granted.exit_code, 0) << granted.out << granted.err;
        listener_.emplace(bia_->server);
        ana_run_.emplace(hosts_.in(1, {kiv::test::kiv_bin(), "run"}), ana_->env());
        bia_run_.emplace(hosts_.in(2, {kiv::test::kiv_bin(), "run"}), bia_->device.env());
        ASSERT_TRUE(ana_run_->wait_for("conectado a Bia\n", 30s)) << ana_run_->output();
        ASSERT_TRUE(bia_run_->wait_for("conectado a Ana\n", 30s)) << bia_run_->output();
        ASSERT_TRUE(eventually([&] { return ana_->status().capturing; }, 30s))
            << ana_run_->output();
    }

    // A key typed by the person reaches the window (the first one also gives it the focus).
    static bool typed_reaches_window(std::uint32_t key) {
        return kiv::test::typed_reaches(
            *window_, key, [](std::uint32_t code, bool down) { user_->key(code, down); });
    }

    bool cross() { return kiv::test::push_across_right_edge(*user_, *ana_run_, SCREEN.w, ROW); }

    // The person presses `keys` in order and lets them go in the reverse order.
    static void chord(std::initializer_list<std::uint32_t> keys) {
        for (auto key : keys)
            user_->key(key, true);
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
            user_->key(*key, false);
    }

    // The raw events of the given types that reached Bia's server since the last call, once
    // `expected` of them did.
    std::vector<std::pair<int, unsigned>> arrived(std::initializer_list<int> types,
                                                  std::size_t expected = 0) {
        return listener_->drain_of(types, expected);
    }

    static std::size_t window_input() { return window_->input_count(); }

    static inline kiv::test::KdeSession* session_ = nullptr;
    static inline kiv::test::WaylandWindow* window_ = nullptr;
    static inline kiv::test::KdeUser* user_ = nullptr;

    kiv::test::NetHosts hosts_{2};
    std::optional<kiv::test::Device> ana_;
    std::optional<kiv::test::X11Device> bia_;
    std::optional<kiv::test::RawListener> listener_;
    std::optional<Child> ana_run_, bia_run_;
};

TEST_F(KdeController, EverythingGoesToThePeerUntilControlAltEscape) {
    ASSERT_TRUE(cross()) << ana_run_->output();
    const auto entry = expected_entry();
    EXPECT_TRUE(eventually([&] { return bia_->pointer() == entry; }))
        << bia_->pointer().first << "," << bia_->pointer().second << "\n"
        << ana_run_->output();
    EXPECT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << bia_run_->output();
    EXPECT_TRUE(eventually([&] { return ana_->status().controlling.has_value(); }));
    const auto window_before = window_input();
    (void)arrived({});

    for (int i = 0; i < 4; ++i)
        user_->move_by(4, 4);
    const std::pair<int, int> followed{entry.first + static_cast<int>(4 * 4 * SCALE),
                                       entry.second + static_cast<int>(4 * 4 * SCALE)};
    EXPECT_TRUE(eventually([&] { return bia_->pointer() == followed; }))
        << bia_->pointer().first << "," << bia_->pointer().second;
    (void)arrived({});

    chord({KEY_A});
    chord({KEY_ALT, KEY_TAB});
    chord({KEY_META});
    using Seen = std::vector<std::pair<int, unsigned>>;
    auto x = [](std::uint32_t evdev) { return evdev + X_OFFSET; };
    const Seen keys{{XI_RawKeyPress, x(KEY_A)},     {XI_RawKeyRelease, x(KEY_A)},
                    {XI_RawKeyPress, x(KEY_ALT)},   {XI_RawKeyPress, x(KEY_TAB)},
                    {XI_RawKeyRelease, x(KEY_TAB)}, {XI_RawKeyRelease, x(KEY_ALT)},
                    {XI_RawKeyPress, x(KEY_META)},  {XI_RawKeyRelease, x(KEY_META)}};
    EXPECT_EQ(arrived({XI_RawKeyPress, XI_RawKeyRelease}, keys.size()), keys);

    user_->button(BTN_LEFT, true);
    user_->button(BTN_LEFT, false);
    user_->button(BTN_RIGHT, true);
    user_->button(BTN_RIGHT, false);
    user_->wheel(true, 1);  // one notch down
    user_->wheel(true, -1);
    const Seen buttons{{XI_RawButtonPress, 1},   {XI_RawButtonRelease, 1}, {XI_RawButtonPress, 3},
                       {XI_RawButtonRelease, 3}, {XI_RawButtonPress, 5},   {XI_RawButtonRelease, 5},
                       {XI_RawButtonPress, 4},   {XI_RawButtonRelease, 4}};
    EXPECT_EQ(arrived({XI_RawButtonPress, XI_RawButtonRelease}, buttons.size()), buttons);
    EXPECT_EQ(window_input(), window_before) << window_->output();

    for (auto key : {KEY_CTRL, KEY_ALT, KEY_ESC})
        user_->key(key, true);
    EXPECT_TRUE(ana_run_->wait_for("← teclado e mouse de volta")) << ana_run_->output();
    EXPECT_TRUE(bia_run_->wait_for("→ teclado e mouse devolvidos a Ana")) << bia_run_->output();
    for (auto key : {KEY_ESC, KEY_ALT, KEY_CTRL})
        user_->key(key, false);
    EXPECT_TRUE(eventually([&] { return bia_->keys().empty(); }));
    EXPECT_TRUE(eventually([&] { return !ana_->status().controlling; }));

    EXPECT_TRUE(typed_reaches_window(KEY_G)) << window_->output();
}

TEST_F(KdeController, PushingBackReturnsOffTheEdge) {
    ASSERT_TRUE(cross()) << ana_run_->output();
    ASSERT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << bia_run_->output();
    // One move at a time: none may follow the one that brought the pointer back.
    auto back = [&] {
        return ana_run_->output().find("← teclado e mouse de volta") != std::string::npos;
    };
    EXPECT_TRUE(eventually([&] {
        user_->move_by(-20, 0);
        return eventually(back, 500ms);
    })) << ana_run_->output();
    // The window has the pointer again where the capture put it, off the edge.
    const auto reappear =
        fmt::format("motion {} ", SCREEN.w - 1 - kiv::input::Tracker::REAPPEAR_INSET);
    EXPECT_TRUE(eventually([&] {
        user_->move_by(0, 1);
        auto events = window_->events();
        return std::ranges::any_of(events,
                                   [&](const std::string& e) { return e.starts_with(reappear); });
    })) << window_->output();
    EXPECT_TRUE(typed_reaches_window(KEY_G)) << window_->output();
    EXPECT_FALSE(ana_->status().controlling.has_value())
        << "no new crossing from where it came back";
}

TEST_F(KdeController, AKilledControllerGivesEverythingBack) {
    ASSERT_TRUE(cross()) << ana_run_->output();
    ASSERT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << bia_run_->output();
    user_->key(KEY_A, true);
    ASSERT_TRUE(eventually([&] { return bia_->keys() == std::vector<unsigned>{KEY_A + X_OFFSET}; }))
        << bia_run_->output();
    ana_run_->signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return bia_->keys().empty(); })) << bia_run_->output();
    user_->key(KEY_A, false);
    EXPECT_TRUE(typed_reaches_window(KEY_G)) << window_->output();
}

}  // namespace
