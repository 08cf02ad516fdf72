// Screen capture from a headless GNOME compositor (scripts/gnome) through its screen cast and
// PipeWire: two virtual monitors, each covered by a Wayland client painted in its own colour.
// The captured monitor is decoded and compared; the count a desk source announces is the count
// a desk can open; a compositor that goes away ends the capture with an error, not the process,
// and a capture made once it is back shows the screen again. A viewer of the left monitor's size
// gets a virtual monitor of that size that the left one mirrors, a viewer of another size the left
// monitor reduced; neither changes the monitors counted. The compositor fades and grows a
// window in over a quarter of a second once it is shown, and a capture hands over every step:
// the tests look for the client's colour among the first pictures, not in the very first one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "channel/desk_rules.hpp"
#include "gnome/bus.hpp"
#include "gnome/mirror.hpp"
#include "gnome/monitors.hpp"
#include "input/gnome/platform.hpp"
#include "stream/capture.hpp"
#include "stream/vdisplay.hpp"
#include "support/gnome_session.hpp"
#include "support/scripted_peer.hpp"
#include "support/video_decode.hpp"

namespace kiv::stream::capture {
namespace {

using namespace std::chrono_literals;
using test::dark;
using test::light;

// The compositor makes the largest monitor primary and puts it at the left.
const input::Rect LEFT{0, 0, 800, 600};
const input::Rect RIGHT{800, 0, 640, 480};

// The left monitor covered by the white client: its size, its corners and its middle.
bool left_is_white(const test::DecodedPicture& p) {
    return p.width == 800 && p.height == 600 && light(p.y_at(20, 20)) && light(p.y_at(400, 300)) &&
           light(p.y_at(780, 580));
}
// What left_is_white looks at, for a failure's message.
std::string left_levels(const test::DecodedPicture& p) {
    if (p.width != 800 || p.height != 600)
        return fmt::format("{}x{}", p.width, p.height);
    return fmt::format("{} {} {}", int(p.y_at(20, 20)), int(p.y_at(400, 300)),
                       int(p.y_at(780, 580)));
}
// The right one covered by the black client.
bool right_is_black(const test::DecodedPicture& p) {
    return p.width == 640 && p.height == 480 && dark(p.y_at(20, 20)) && dark(p.y_at(620, 460));
}

// A test's bus, compositor and input platform.
struct Backend {
    gnome::Bus bus;
    gnome::Compositor compositor{bus};
    input::gnome::GnomePlatform platform{compositor};
};

// A new backend for this test's session. Never destroyed: the process's platform must outlive
// every thread that may use it, so every test's stays reachable until the process ends.
Backend& fresh_backend() {
    static auto* kept = new std::vector<std::unique_ptr<Backend>>;
    return *kept->emplace_back(std::make_unique<Backend>());
}

// The virtual monitors made for screen casts, and the logical monitors that show them.
struct Virtuals {
    std::size_t outputs = 0;
    std::vector<std::vector<std::string>> shown_in;  // each such logical monitor's connectors
};
Virtuals virtuals(const gnome::DisplayState& state) {
    Virtuals found;
    auto is_virtual = [&](const std::string& connector) {
        const auto* output = state.output(connector);
        return output && output->product == gnome::OwnVirtualMonitors::PRODUCT;
    };
    for (const auto& output : state.outputs)
        found.outputs += is_virtual(output.connector);
    for (const auto& logical : state.logical)
        if (std::ranges::any_of(logical.connectors, is_virtual))
            found.shown_in.push_back(logical.connectors);
    return found;
}

class CaptureGnome : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::have_gnome())
            GTEST_SKIP() << "mutter, pipewire ou wireplumber não instalados";
        session_.emplace(std::vector<std::string>{"800x600", "640x480"});
        in_session_.emplace(*session_);
        backend_ = &fresh_backend();
        input::use_platform(backend_->platform);
        paint();
    }

    void paint() {
        white_.emplace(*session_, 0, "ffffff");
        black_.emplace(*session_, 1, "000000");
        ASSERT_TRUE(white_->wait_ready()) << white_->output();
        ASSERT_TRUE(black_->wait_ready()) << black_->output();
        ASSERT_TRUE(white_->wait_for("area 0 0 800 600")) << white_->output();
    }

    // The first picture of a fresh capture of monitor `monitor` that `shows` accepts, else the
    // last one decoded within 10 s.
    template <class Shows>
    std::optional<test::DecodedPicture> picture_showing(std::uint32_t monitor, Shows shows) {
        auto [tx, rx] = chan::channel<EncodedFrame>();
        auto started = Capture::start(monitor, 30, 4000, true, std::nullopt, std::move(tx));
        EXPECT_TRUE(started) << started.error().text();
        if (!started)
            return std::nullopt;
        test::Decoder decoder(true);
        std::optional<test::DecodedPicture> picture;
        test::decode_until(rx, decoder, picture, shows);
        return picture;
    }

    // The compositor's virtual monitors of screen casts, once its configuration shows `done`.
    template <class Done>
    std::optional<Virtuals> virtuals_when(Done done) {
        std::optional<Virtuals> last;
        for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms)) {
            auto state = gnome::read_display_state(backend_->bus);
            if (state)
                last = virtuals(*state);
            if (last && done(*last))
                break;
        }
        return last;
    }

    // The monitors this machine tells its peers about, as the daemon reads them.
    std::size_t announced_monitors() {
        auto displays = backend_->platform.displays();
        return displays ? displays->rects.size() : 0;
    }

    Backend* backend_ = nullptr;
    std::optional<test::GnomeSession> session_;
    std::optional<test::InGnomeSession> in_session_;
    std::optional<test::WaylandWindow> white_, black_;
};

TEST_F(CaptureGnome, EachMonitorShowsItsOwnClientAndTheCountIsWhatADeskCanOpen) {
    EXPECT_EQ(channel::offered_monitors(vdisplay::physical_displays().size()), 2u);

    auto [tx, rx] = chan::channel<EncodedFrame>();
    auto started = Capture::start(0, 30, 4000, true, std::nullopt, std::move(tx));
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(started->area, LEFT);
    EXPECT_EQ(started->width, 800u);
    EXPECT_EQ(started->height, 600u);
    EXPECT_EQ(started->monitors, 2u);
    EXPECT_EQ(started->source->describe(), "o monitor 1 deste computador (800x600, H.264)");
    test::Decoder decoder(true);
    auto frame = rx.recv_timeout(10s);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->keyframe);
    auto picture = decoder.decode(frame->bytes);
    ASSERT_TRUE(picture);
    test::decode_until(rx, decoder, picture, left_is_white);
    EXPECT_TRUE(left_is_white(*picture)) << left_levels(*picture);
    started->source.reset();

    auto right = picture_showing(1, right_is_black);
    ASSERT_TRUE(right);
    ASSERT_EQ(right->width, 640u);
    ASSERT_EQ(right->height, 480u);
    EXPECT_TRUE(right_is_black(*right))
        << int(right->y_at(20, 20)) << " " << int(right->y_at(620, 460));

    auto [tx2, rx2] = chan::channel<EncodedFrame>();
    auto beyond = Capture::start(2, 30, 4000, true, std::nullopt, std::move(tx2));
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().text(), "este computador não tem o monitor 3 (tem 2)");
}

TEST_F(CaptureGnome, ACompositorGoneFailsTheCaptureAndOneBackIsCapturedAgain) {
    auto [tx, rx] = chan::channel<EncodedFrame>();
    auto started = Capture::start(0, 30, 4000, true, std::nullopt, std::move(tx));
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_TRUE(rx.recv_timeout(10s));

    session_->stop_compositor();
    auto ticked = test::tick_until_failure(*started->source);
    ASSERT_FALSE(ticked);
    EXPECT_TRUE(ticked.error().text().starts_with("a captura da tela parou: "))
        << ticked.error().text();
    started->source.reset();
    for (int i = 0; i < 100 && !vdisplay::physical_displays().empty(); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(vdisplay::physical_displays().empty());

    session_->start_compositor();
    paint();
    auto again = picture_showing(0, left_is_white);
    ASSERT_TRUE(again);
    EXPECT_TRUE(left_is_white(*again)) << left_levels(*again);
}

TEST_F(CaptureGnome, AViewerOfTheMonitorsSizeSeesAVirtualMonitorThatTheMonitorMirrors) {
    // Any change of the display configuration moves a window to the monitor it was made on
    // (where the pointer was), not the one it went full-screen on: the right client would land
    // over the left one. Only the left monitor's client stays.
    black_.reset();
    test::LogWatch log;
    auto [tx, rx] = chan::channel<EncodedFrame>();
    auto started = Capture::start(0, 30, 4000, true, Size{801, 601}, std::move(tx));
    ASSERT_TRUE(started) << started.error().chain();
    EXPECT_TRUE(log.wait_for("mesa remota: monitor virtual de 800x600 no lugar do monitor 1"))
        << log.all();
    EXPECT_EQ(started->source->describe(),
              "o monitor 1 deste computador (800x600, virtual, H.264)");
    EXPECT_EQ(started->area, LEFT);
    EXPECT_EQ(started->monitors, 2u);

    auto mirrored = virtuals_when([](const Virtuals& v) { return !v.shown_in.empty(); });
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(mirrored->outputs, 1u);
    ASSERT_EQ(mirrored->shown_in.size(), 1u);
    EXPECT_EQ(mirrored->shown_in[0].size(), 2u) << "not mirrored";
    EXPECT_EQ(vdisplay::physical_displays(), (std::vector{LEFT, RIGHT}));
    EXPECT_EQ(announced_monitors(), 2u);

    // The picture has the viewer's size and shows the monitor's client.
    test::Decoder decoder(true);
    std::optional<test::DecodedPicture> picture;
    test::decode_until(rx, decoder, picture, left_is_white);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(left_is_white(*picture)) << left_levels(*picture);

    started->source.reset();
    auto gone = virtuals_when([](const Virtuals& v) { return v.outputs == 0; });
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->outputs, 0u);
    EXPECT_EQ(vdisplay::physical_displays(), (std::vector{LEFT, RIGHT}));
    EXPECT_EQ(announced_monitors(), 2u);
}

TEST_F(CaptureGnome, AViewerOfAnotherSizeSeesTheMonitorReduced) {
    auto monitors = backend_->compositor.monitors();
    ASSERT_TRUE(monitors);
    auto left = gnome::monitor_at(*monitors, LEFT);
    ASSERT_TRUE(left);
    test::LogWatch log;
    auto [tx, rx] = chan::channel<EncodedFrame>();
    auto started = Capture::start(0, 30, 4000, true, Size{1024, 768}, std::move(tx));
    ASSERT_TRUE(started) << started.error().chain();
    EXPECT_TRUE(log.wait_for(
        fmt::format("mesa remota: sem monitor virtual (o monitor {} não tem um modo de 1024x768 "
                    "para espelhar); mandando a tela reduzida",
                    left->connector)))
        << log.all();
    EXPECT_EQ(started->source->describe(), "o monitor 1 deste computador (800x600, H.264)");
    auto none = virtuals_when([](const Virtuals&) { return true; });
    ASSERT_TRUE(none);
    EXPECT_EQ(none->outputs, 0u);

    test::Decoder decoder(true);
    std::optional<test::DecodedPicture> picture;
    test::decode_until(rx, decoder, picture, left_is_white);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(left_is_white(*picture)) << left_levels(*picture);
}

}  // namespace
}  // namespace kiv::stream::capture
