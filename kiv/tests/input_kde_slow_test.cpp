// The KDE-Plasma-on-Wayland input backend against a real headless KWin (scripts/kde): the choice
// of the backend, monitors from KWin's outputs, injection through the injector process read back
// by a Wayland client, hostile positions clamped onto the outputs, and nothing held once the
// process that injected is killed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include <fmt/format.h>

#include "input/geometry.hpp"
#include "input/inject.hpp"
#include "input/kde/platform.hpp"
#include "kde/compositor.hpp"
#include "kde/grant.hpp"
#include "process.hpp"
#include "say.hpp"
#include "support/gnome_session.hpp"
#include "support/kde_session.hpp"
#include "support/live_device.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::input::InputEvent;
using kiv::input::Rect;
using kiv::test::eventually;
using kiv::test::KdeSession;
using kiv::test::WaylandWindow;

constexpr Rect LEFT{0, 0, 1280, 800};
constexpr Rect RIGHT{1280, 0, 1280, 800};
constexpr std::uint8_t HID_SHIFT = 0xE1;

// One KWin with two outputs for the whole suite, where the test build's `kiv` (the injector's
// program) and this test (which follows the compositor) are authorised.
class KdeInput : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!kiv::test::have_kde())
            return;
        session_ = new KdeSession("1280x800", 2);
        kiv::test::ScopedEnv data("XDG_DATA_HOME", session_->env().at("XDG_DATA_HOME"));
        for (auto program :
             {kiv::process::own_executable(), kiv::Result<std::filesystem::path>(KIV_BIN)}) {
            auto granted = program ? kiv::kde::grant(*program) : std::unexpected(program.error());
            if (!granted)
                throw std::runtime_error(granted.error().text());
        }
        // The injector finds the compositor as the daemon's would.
        wayland_ = new kiv::test::ScopedEnv("WAYLAND_DISPLAY", socket());
        compositor_ = new kiv::kde::Compositor();
        platform_ = new kiv::input::kde::KdePlatform(*compositor_, KIV_BIN);
    }
    static void TearDownTestSuite() {
        delete platform_;
        delete compositor_;
        delete wayland_;
        delete session_;
        wayland_ = nullptr;
        platform_ = nullptr;
        compositor_ = nullptr;
        session_ = nullptr;
    }
    void SetUp() override {
        if (!session_)
            GTEST_SKIP() << "kwin_wayland não instalado";
        // Without logging: a process forked later would lose its own first lines to the log's
        // writer thread, which it does not have.
        ASSERT_TRUE(eventually([] { return !platform_->unusable_reason(); }, 30s))
            << platform_->unusable_reason().value_or("");
    }

    static std::string socket() {
        return session_->env().at("XDG_RUNTIME_DIR") + "/" + session_->env().at("WAYLAND_DISPLAY");
    }

    // Moves the pointer to (x, y) until `window` sees it there.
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

    // Presses and releases Shift until `window` sees it: the seat's keyboard appears with the
    // injector's connection, and a client drops keys until it has bound that keyboard.
    static void keyboard_ready(kiv::input::Injector& injector, const WaylandWindow& window) {
        EXPECT_TRUE(eventually([&] {
            injector.key(HID_SHIFT, true);
            injector.key(HID_SHIFT, false);
            return window.wait_for("key 42 0", 500ms);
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

    static inline KdeSession* session_ = nullptr;
    static inline kiv::test::ScopedEnv* wayland_ = nullptr;
    static inline kiv::kde::Compositor* compositor_ = nullptr;
    static inline kiv::input::kde::KdePlatform* platform_ = nullptr;
};

TEST_F(KdeInput, TheProcessPlatformIsKdeOnKWin) {
    auto child = kiv::test::run_forked([&] {
        kiv::test::ScopedEnv test_input("KIV_TEST_INPUT", std::nullopt);
        kiv::test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                                 session_->env().at("DBUS_SESSION_BUS_ADDRESS"));
        auto& platform = kiv::input::platform();
        bool kde = dynamic_cast<kiv::input::kde::KdePlatform*>(&platform) != nullptr;
        kiv::say_flush();
        return kde ? 0 : 1;
    });
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("teclado e mouse: KDE Plasma no Wayland"), std::string::npos)
        << child.out;
}

TEST_F(KdeInput, MonitorsAreTheOutputsWithThePrimaryMain) {
    auto shown = platform_->displays();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->rects, (std::vector<Rect>{LEFT, RIGHT}));
    EXPECT_EQ(shown->main, 0u);
    EXPECT_EQ(kiv::input::controllable_screen(*platform_), (std::vector<Rect>{LEFT, RIGHT}));
}

TEST_F(KdeInput, InjectedEventsReachTheWaylandClientExactly) {
    WaylandWindow right(session_->env(), 1, "806040");
    ASSERT_TRUE(right.wait_ready()) << right.output();
    WaylandWindow left(session_->env(), 0, "204080");
    ASSERT_TRUE(left.wait_ready()) << left.output();
    auto injector = kiv::input::Injector::create(*platform_);
    ASSERT_TRUE(injector);
    point_at(*injector, left, 10, 10);
    keyboard_ready(*injector, left);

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
}

TEST_F(KdeInput, HostilePositionsLandOnTheOutputs) {
    WaylandWindow right(session_->env(), 1, "406080");
    ASSERT_TRUE(right.wait_ready()) << right.output();
    WaylandWindow left(session_->env(), 0, "608040");
    ASSERT_TRUE(left.wait_ready()) << left.output();
    auto injector = kiv::input::Injector::create(*platform_);
    ASSERT_TRUE(injector);
    point_at(*injector, left, 30, 30);
    using M = InputEvent::Move;
    struct Case {
        M sent;
        const WaylandWindow& window;
        int from_x;  // a point on the window first
        const char* seen;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {M{-50, -1e12, 0, 0}, left, 100, "motion 0 0"},
        {M{1e300, 400, 0, 0}, right, 1400, "motion 2559 400"},
        {M{700, 5000, 0, 0}, left, 100, "motion 700 799"},
        {M{nan, nan, 0, 0}, left, 100, "motion 0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen);
        point_at(*injector, c.window, c.from_x, 100);
        auto before = c.window.events().size();
        injector->handle(InputEvent{c.sent});
        EXPECT_EQ(events_after(c.window, before, 1), std::vector<std::string>{c.seen});
    }
}

// The child this thread of the process started (the injector), when there is exactly one.
std::optional<pid_t> only_child() {
    auto text = kiv::test::read_file(fmt::format("/proc/self/task/{}/children", ::gettid()));
    std::istringstream in(text);
    pid_t pid = 0, more = 0;
    if (!(in >> pid) || (in >> more))
        return std::nullopt;
    return pid;
}

// Whether process `pid` blocks or catches SIGTERM: the injector does once it takes the signals
// that end it its own way.
bool takes_sigterm(pid_t pid) {
    auto status = kiv::test::read_file(fmt::format("/proc/{}/status", pid));
    auto bit = [&](std::string_view field) {
        auto at = status.find(field);
        return at != std::string::npos &&
               (std::stoull(status.substr(at + field.size(), 16), nullptr, 16) >> (SIGTERM - 1)) &
                   1;
    };
    return bit("SigBlk:\t") || bit("SigCgt:\t");
}

// Whichever way the injector's end comes, what it held is released first: its poster killed
// (the pipe closes), a signal to the poster's whole process group as Ctrl+C at a terminal
// sends, or a signal to the injector alone.
TEST_F(KdeInput, NothingStaysHeldWhateverWayTheInjectorEnds) {
    WaylandWindow window(session_->env(), 0, "102030");
    ASSERT_TRUE(window.wait_ready()) << window.output();
    // The seat has a pointer only while some fake-input client is connected: this one keeps it
    // while the other comes and goes, and puts the pointer on the window.
    auto keeper = kiv::input::Injector::create(*platform_);
    ASSERT_TRUE(keeper);
    point_at(*keeper, window, 20, 20);
    enum class To : std::uint8_t { Poster, Group, Injector };
    struct Way {
        const char* name;
        int signal;
        To to;
    };
    for (const Way& way :
         {Way{"poster killed", SIGKILL, To::Poster}, Way{"Ctrl+C to the group", SIGINT, To::Group},
          Way{"SIGTERM to the group", SIGTERM, To::Group},
          Way{"SIGHUP to the group", SIGHUP, To::Group},
          Way{"SIGTERM to the injector", SIGTERM, To::Injector}}) {
        SCOPED_TRACE(way.name);
        auto before = window.events().size();
        auto child = kiv::test::run_forked([&] {
            ::setpgid(0, 0);  // a group of its own, as a daemon run from a terminal has
            kiv::kde::Compositor compositor;
            kiv::input::kde::KdePlatform platform(compositor, KIV_BIN);
            if (!eventually([&] { return !platform.unusable_reason(); }, 20s))
                return 1;
            auto injector = kiv::input::Injector::create(platform);
            auto helper = only_child();
            if (!injector || !helper)
                return 2;
            injector->handle(InputEvent{InputEvent::Key{HID_SHIFT, true}});
            injector->handle(InputEvent{InputEvent::Button{0, true}});
            // The injector still reads what it was sent: the pipe closes after the presses.
            if (way.to == To::Poster)
                ::raise(SIGKILL);
            // A signal before it runs ends it with nothing held yet.
            if (!eventually([&] { return takes_sigterm(*helper); }, 20s))
                return 3;
            ::kill(way.to == To::Group ? 0 : *helper, way.signal);
            int status = 0;
            bool exited = ::waitpid(*helper, &status, 0) == *helper && WIFEXITED(status);
            // Without the poster's own releases, which would follow in a new injector.
            ::_exit(exited ? 0 : 4);
        });
        EXPECT_EQ(child.exit_code, way.to == To::Injector ? 0 : -1) << child.out << child.err;
        const std::vector<std::string> pressed_and_released{"key 42 1", "button 1 1", "key 42 0",
                                                            "button 1 0"};
        auto seen = events_after(window, before, pressed_and_released.size());
        std::erase_if(seen, [](const std::string& e) { return e.starts_with("motion"); });
        EXPECT_EQ(seen, pressed_and_released) << window.output();
    }
}

// Last: it restarts the suite's compositor.
TEST_F(KdeInput, AfterKWinStartsAgainTheInjectorPressesAfresh) {
    auto injector = kiv::input::Injector::create(*platform_);
    ASSERT_TRUE(injector);
    {
        WaylandWindow old(session_->env(), 0, "203010");
        ASSERT_TRUE(old.wait_ready()) << old.output();
        point_at(*injector, old, 20, 20);
        keyboard_ready(*injector, old);
        injector->handle(InputEvent{InputEvent::Key{0x04, true}});
        ASSERT_TRUE(old.wait_for("key 30 1")) << old.output();
        session_->stop_compositor();
    }
    // The daemon asks whether input is usable at each maintenance pass: the return is logged
    // there, once, before anything crosses.
    auto events = kiv::events::subscribe();
    EXPECT_TRUE(eventually([] { return !platform_->usable(); }));
    injector->handle(InputEvent{InputEvent::Move{30, 30, 1, 1}});  // dropped, no crash
    session_->start_compositor();
    ASSERT_TRUE(eventually([] { return platform_->usable(); }, 30s));
    EXPECT_TRUE(platform_->usable());
    EXPECT_EQ(
        kiv::test::logged_lines(events, "teclado e mouse"),
        (std::vector<std::string>{"teclado e mouse indisponíveis: o compositor KDE não responde",
                                  std::string(kiv::input::kde::OFFERED_LINE)}));
    EXPECT_EQ(platform_->displays()->rects, (std::vector<Rect>{LEFT, RIGHT}));

    WaylandWindow window(session_->env(), 0, "302010");
    ASSERT_TRUE(window.wait_ready()) << window.output();
    point_at(*injector, window, 40, 40);
    keyboard_ready(*injector, window);
    // The key the old compositor had is pressed again through the new connection.
    injector->handle(InputEvent{InputEvent::Key{0x04, true}});
    EXPECT_TRUE(window.wait_for("key 30 1")) << window.output();
    injector->handle(InputEvent{InputEvent::Leave{}});
    EXPECT_TRUE(window.wait_for("key 30 0")) << window.output();
}

}  // namespace
