// The viewer window under Xvfb, fed through the real transport on loopback by the synthetic
// screen and the capture's encoder: the snapshot (timed, or at the end), the title following the
// statistics, the user's clicks and keys reaching the input callback, and a close by the user.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <string_view>
#include <thread>

#include "net/addr.hpp"
#include "net/udp.hpp"
#include "stream/receive.hpp"
#include "stream/synthetic.hpp"
#include "support/support.hpp"
#include "support/synthetic_host.hpp"
#include "support/xvfb.hpp"
#include "view/loop.hpp"
#include "view/view.hpp"

namespace kiv::view {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t WIDTH = 640, HEIGHT = 360;

// One stream from the synthetic host into a viewer's frame channel, ready for `show`.
struct Stream {
    noise::SecretKey key{std::vector<std::uint8_t>(32, 7)};
    test::SyntheticHost host{WIDTH, HEIGHT};
    ViewOptions options;
    std::optional<Frames> frames;
    std::future<void> receiver;

    Stream() {
        auto socket = net::bind_udp();
        EXPECT_TRUE(socket);
        EXPECT_TRUE(net::set_receive_timeout(socket->fd(), 5ms));
        const auto viewer = net::socket_address({127, 0, 0, 1}, *net::local_port(socket->fd()));
        auto [out, in] = chan::bounded<std::vector<std::uint8_t>>(stream::receive::FRAME_QUEUE);
        frames.emplace(std::move(in));
        options.title = "mesa";
        options.codec = video::Codec::H264;
        options.keyframe_flag->store(true);
        stream::receive::ReceiveSetup setup{std::move(out),
                                            "mesa",
                                            host.address(),
                                            options.statistics,
                                            options.keyframe_flag,
                                            key,
                                            0,
                                            std::move(*socket)};
        receiver = std::async(std::launch::async, [setup = std::move(setup)]() mutable {
            stream::receive::receive_loop(std::move(setup));
        });
        host.start(viewer, key);
    }
    Result<ViewStats> show() { return view::show(std::move(*frames), options); }
};

struct XServer {
    test::Xvfb server;
    test::ScopedEnv display;
    explicit XServer(int width = 1920, int height = 1080)
        : server(width, height), display("DISPLAY", server.display()) {}
};

struct Named {
    Window window = 0;
    std::string name;
};

// The viewable top-level window whose name starts with `prefix`, with its whole name; none when
// there is none yet. Looked up afresh each time: a window kept from an earlier lookup may be gone.
std::optional<Named> window_named(Display* display, const std::string& prefix) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<Named> found;
    // The toolkit creates and drops short-lived windows while it starts: holding the server keeps
    // every listed window alive until its name is read.
    XGrabServer(display);
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        count = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && XFetchName(display, children[i], &name) != 0 &&
            name != nullptr) {
            if (std::string(name).starts_with(prefix))
                found = Named{children[i], name};
            XFree(name);
        }
    }
    XUngrabServer(display);
    XFlush(display);
    if (children != nullptr)
        XFree(children);
    return found;
}

template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout = 20s) {
    for (const auto until = SteadyClock::now() + timeout; SteadyClock::now() < until;
         std::this_thread::sleep_for(20ms))
        if (condition())
            return true;
    return false;
}

Window wait_for_window(Display* display) {
    std::optional<Named> found;
    wait_until([&] { return (found = window_named(display, "mesa")).has_value(); });
    return found ? found->window : 0;
}

// Whether the window is shown at the picture's size, which it takes from the first decoded
// picture.
bool shown_at_picture_size(Display* display) {
    const auto found = window_named(display, "mesa");
    XWindowAttributes shape{};
    return found && XGetWindowAttributes(display, found->window, &shape) != 0 &&
           shape.width == static_cast<int>(WIDTH) && shape.height == static_cast<int>(HEIGHT);
}

// Whether the screen shows a picture at row `picture` and black at rows `bar_above` and
// `bar_below`: the window covers the screen and a picture is in it.
bool shows_letterboxed_picture(Display* display, int width, int bar_above, int picture,
                               int bar_below) {
    const auto lit = [&](int y) {
        XImage* row = XGetImage(display, DefaultRootWindow(display), 0, y, unsigned(width), 1,
                                AllPlanes, ZPixmap);
        bool any = false;
        for (int x = 0; row != nullptr && x < width && !any; ++x)
            any = (XGetPixel(row, x, 0) & 0xffffff) != 0;
        if (row != nullptr)
            XDestroyImage(row);
        return row != nullptr && any;
    };
    return !lit(bar_above) && !lit(bar_below) && lit(picture);
}

std::uint64_t wall_us_of(std::filesystem::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(system.time_since_epoch()).count());
}

const std::regex STATISTICS(R"(^mesa \| \d+\.\d Mbps \| \d+ quadros/s \| perda)");

// How the synthetic host's sender ends when the test stops it; a host that took the viewer for
// gone ends on its own instead.
constexpr std::string_view STOPPED = "janela encerrou a transmissão";

TEST(ViewWindow, TimedSnapshotAtThreeSecondsTitleFromTheStatisticsWindowAtThePictureSize) {
    if (!test::have_xvfb())
        GTEST_SKIP() << "Xvfb não está instalado";
    XServer x;
    test::TempDir folder;
    const auto snapshot = folder / "janela.png";
    test::ScopedEnv path("KIV_VIEW_SNAPSHOT", snapshot.string());
    test::ScopedEnv after("KIV_VIEW_SNAPSHOT_AFTER", "3");
    Stream stream;
    std::atomic<bool> titled{false}, sized{false};
    std::uint64_t shown_at = 0, stopped_at = 0;
    std::string ended;
    auto driver = std::async(std::launch::async, [&] {
        auto display = x.server.connect();
        Display* d = display.get();
        if (wait_for_window(d) != 0)
            shown_at = stream::wall_us();
        titled = wait_until([&] {
            const auto found = window_named(d, "mesa");
            return found && std::regex_search(found->name, STATISTICS);
        });
        sized = wait_until([d] { return shown_at_picture_size(d); });
        // The stream ends after the timed snapshot, which must not be taken again at the end.
        wait_until([&] { return std::filesystem::exists(snapshot); });
        stopped_at = stream::wall_us();
        ended = stream.host.stop();
    });
    const auto opened = stream::wall_us();
    auto stats = stream.show();
    driver.get();
    ASSERT_TRUE(stats) << stats.error().text();
    EXPECT_EQ(ended, STOPPED);
    EXPECT_FALSE(stats->closed_by_user);
    EXPECT_GT(stats->shown, 60u);
    EXPECT_EQ(stats->errors, 0u);
    EXPECT_EQ(stats->size, (PixelSize{WIDTH, HEIGHT}));
    EXPECT_TRUE(titled) << "the title became the statistics line";
    EXPECT_TRUE(sized) << "the window took the picture's size";

    ASSERT_TRUE(std::filesystem::exists(snapshot));
    // Three seconds from the moment the window is shown, which is after `opened`.
    const auto written = wall_us_of(std::filesystem::last_write_time(snapshot));
    EXPECT_GE(written, opened + 2'900'000);
    EXPECT_LT(written, shown_at + 5'000'000);
    EXPECT_LT(written, stopped_at) << "not written again at the end";
    const auto stamp = test::stamp_in_snapshot(snapshot, WIDTH, HEIGHT);
    ASSERT_TRUE(stamp) << "the synthetic pattern is in the window";
    EXPECT_GT(stamp->number, 30u);
}

TEST(ViewWindow, WithoutADelayTheSnapshotIsTakenWhenTheStreamEnds) {
    if (!test::have_xvfb())
        GTEST_SKIP() << "Xvfb não está instalado";
    XServer x;
    test::TempDir folder;
    const auto snapshot = folder / "fim.png";
    test::ScopedEnv path("KIV_VIEW_SNAPSHOT", snapshot.string());
    test::ScopedEnv after("KIV_VIEW_SNAPSHOT_AFTER", std::nullopt);
    Stream stream;
    std::uint64_t stopped_at = 0;
    bool pictured = false;
    std::string ended;
    auto driver = std::async(std::launch::async, [&] {
        auto display = x.server.connect();
        pictured = wait_until([&] { return shown_at_picture_size(display.get()); });
        stopped_at = stream::wall_us();
        ended = stream.host.stop();
    });
    auto stats = stream.show();
    driver.get();
    ASSERT_TRUE(stats) << stats.error().text();
    EXPECT_TRUE(pictured) << "a picture was shown before the stream ended";
    EXPECT_EQ(ended, STOPPED);
    ASSERT_TRUE(std::filesystem::exists(snapshot));
    const auto written = wall_us_of(std::filesystem::last_write_time(snapshot));
    EXPECT_GT(written, stopped_at + 3'900'000) << "after the receiver's 4 s of silence";
    const auto stamp = test::stamp_in_snapshot(snapshot, WIDTH, HEIGHT);
    ASSERT_TRUE(stamp);
    EXPECT_LT(stamp->t_us, stopped_at + 200'000) << "the last picture before the end";
    EXPECT_GT(stamp->t_us, stopped_at - 1'000'000);
}

struct Recorded {
    std::mutex lock;
    std::vector<WindowInput> inputs;
};

bool near(double a, double b) {
    return std::abs(a - b) < 0.01;
}

TEST(ViewWindow, ClicksAndKeysReachTheCallbackAndClosingIsTheUsers) {
    if (!test::have_xvfb())
        GTEST_SKIP() << "Xvfb não está instalado";
    // A 1200×800 screen in full screen: the 16:9 picture is 1200×675 with bars of 62 above.
    XServer x(1200, 800);
    Stream stream;
    stream.options.fullscreen = true;
    Recorded recorded;
    bool pictured = false;
    stream.options.input = [&recorded](const WindowInput& input) {
        std::lock_guard guard(recorded.lock);
        recorded.inputs.push_back(input);
        return Answer::Pass;
    };
    auto driver = std::async(std::launch::async, [&] {
        auto display = x.server.connect();
        Display* d = display.get();
        // The window covers the screen and shows a picture (before the first one, positions are
        // fractions of the whole window).
        const Window window = wait_for_window(d);
        if (window == 0)
            return;
        pictured = wait_until([d] { return shows_letterboxed_picture(d, 1200, 20, 400, 780); });
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
        const auto click = [d](int px, int py, unsigned button) {
            XTestFakeMotionEvent(d, 0, px, py, CurrentTime);
            XTestFakeButtonEvent(d, button, True, CurrentTime);
            XTestFakeButtonEvent(d, button, False, CurrentTime);
            XSync(d, False);
            std::this_thread::sleep_for(100ms);
        };
        click(600, 20, 1);  // over the bar above the picture
        click(0, 400, 3);   // the left edge, half-way down
        const auto key = [d](KeySym sym, bool down) {
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, CurrentTime);
            XSync(d, False);
        };
        key(XK_Shift_L, true);
        key(XK_a, true);
        key(XK_a, false);
        key(XK_Shift_L, false);
        std::this_thread::sleep_for(300ms);
        // What a window manager sends when the user closes the window.
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = window;
        close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, window, False, NoEventMask, &close);
        XSync(d, False);
    });
    auto stats = stream.show();
    driver.get();
    stream.host.stop();
    ASSERT_TRUE(stats) << stats.error().text();
    EXPECT_TRUE(stats->closed_by_user);
    EXPECT_TRUE(pictured) << "the picture was shown in full screen";

    std::lock_guard guard(recorded.lock);
    const auto event_of = [&](std::uint32_t type) -> const WindowEvent* {
        for (const auto& input : recorded.inputs)
            if (const auto* event = std::get_if<WindowEvent>(&input); event && event->type == type)
                return event;
        return nullptr;
    };
    const auto* left = event_of(event_type::LEFT_DOWN);
    ASSERT_TRUE(left && left->position && left->system);
    EXPECT_TRUE(near(left->position->x, 600.0 / 1199)) << left->position->x;
    EXPECT_DOUBLE_EQ(left->position->y, 0.0) << "clamped over the bar";
    EXPECT_EQ(left->system->button, 0);
    ASSERT_TRUE(event_of(event_type::LEFT_UP));
    const auto* right = event_of(event_type::RIGHT_DOWN);
    ASSERT_TRUE(right && right->position && right->system);
    EXPECT_DOUBLE_EQ(right->position->x, 0.0);
    EXPECT_TRUE(near(right->position->y, (400.0 - 62) / 674)) << right->position->y;
    EXPECT_EQ(right->system->button, 1);
    const WindowEvent* key_a = nullptr;
    for (const auto& input : recorded.inputs)
        if (const auto* event = std::get_if<WindowEvent>(&input);
            event && event->type == event_type::KEY_DOWN && event->system &&
            event->system->hid == 4)
            key_a = event;
    ASSERT_TRUE(key_a) << "the A key as HID usage 4";
    EXPECT_TRUE(key_a->system->modifiers.shift);
    EXPECT_FALSE(key_a->position);
    ASSERT_FALSE(recorded.inputs.empty());
    const auto* last_focus = std::get_if<Focus>(&recorded.inputs.back());
    ASSERT_TRUE(last_focus) << "focus is handed back on closing";
    EXPECT_FALSE(last_focus->active);
}

TEST(ViewWindow, ADisplayThatCannotBeUsedIsTheWindowsError) {
    test::ScopedEnv display("DISPLAY", ":9997");
    auto [out, in] = chan::bounded<std::vector<std::uint8_t>>(8);
    auto refused = show(std::move(in), ViewOptions{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "não consegui iniciar a interface gráfica");
    EXPECT_FALSE(out.send(std::vector<std::uint8_t>{1})) << "the frames' end was dropped";
}

}  // namespace
}  // namespace kiv::view
