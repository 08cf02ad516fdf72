// Screen capture from a real X server: Xvfb with one wide screen split into two RandR monitors,
// each painted with its own pattern by a test client. The captured monitor is decoded and
// compared; a killed server ends the capture with an error, not the process.
#include <gtest/gtest.h>

#include <thread>

#include "input/memory_standin.hpp"
#include "input/x11/platform.hpp"
#include "stream/capture.hpp"
#include "stream/vdisplay.hpp"
#include "stream/x11_screen.hpp"
#include "support/support.hpp"
#include "support/video_decode.hpp"
#include "support/xvfb.hpp"

// After the test headers: Xlib defines None as a macro.
#include <X11/Xlib.h>

namespace kiv::stream::capture {
namespace {

using namespace std::chrono_literals;
using test::dark;
using test::light;

constexpr int SIDE_W = 640, SIDE_H = 480;
const input::Rect LEFT{0, 0, SIDE_W, SIDE_H};
const input::Rect RIGHT{SIDE_W, 0, SIDE_W, SIDE_H};

class CaptureX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::have_xvfb())
            GTEST_SKIP() << "Xvfb não está instalado";
        server_ = std::make_unique<test::Xvfb>(2 * SIDE_W, SIDE_H);
        // The right monitor is the primary one: it comes first.
        server_->set_monitors({LEFT, RIGHT}, 1);
        display_env_.emplace("DISPLAY", server_->display());
        // Leaked on purpose: the process's platform must outlive every thread that may use it.
        input::use_platform(*new input::x11::X11Platform(server_->display()));
        painter_ = server_->connect();
        // Left monitor: black left half, white right half. Right monitor: white top half, black
        // bottom half.
        fill({0, 0, SIDE_W / 2, SIDE_H}, 0x000000);
        fill({SIDE_W / 2, 0, SIDE_W / 2, SIDE_H}, 0xffffff);
        fill({SIDE_W, 0, SIDE_W, SIDE_H / 2}, 0xffffff);
        fill({SIDE_W, SIDE_H / 2, SIDE_W, SIDE_H / 2}, 0x000000);
    }

    void fill(input::Rect r, unsigned long pixel) {
        Display* d = painter_.get();
        GC gc = DefaultGC(d, DefaultScreen(d));
        XSetForeground(d, gc, pixel);
        XFillRectangle(d, DefaultRootWindow(d), gc, r.x, r.y, unsigned(r.w), unsigned(r.h));
        XSync(d, False);
    }

    std::unique_ptr<test::Xvfb> server_;
    std::optional<test::ScopedEnv> display_env_;
    test::XDisplay painter_;
};

TEST_F(CaptureX11, TheFirstMonitorIsThePrimaryOneAndShowsItsPatternInPlace) {
    auto [tx, rx] = chan::channel<EncodedFrame>();
    auto started = Capture::start(0, 30, 4000, true, std::nullopt, std::move(tx));
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(started->area, RIGHT);
    EXPECT_EQ(started->width, std::uint32_t(SIDE_W));
    EXPECT_EQ(started->height, std::uint32_t(SIDE_H));
    EXPECT_EQ(started->monitors, 2u);
    EXPECT_EQ(started->source->describe(), "o monitor 1 deste computador (640x480, H.264)");
    EXPECT_EQ(started->source->interval(), 33333us);

    test::Decoder decoder(true);
    auto first = rx.recv_timeout(5s);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->keyframe);
    auto picture = decoder.decode(first->bytes);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(light(picture->y_at(100, 100)));
    EXPECT_TRUE(light(picture->y_at(540, 100)));
    EXPECT_TRUE(dark(picture->y_at(100, 380)));
    EXPECT_TRUE(dark(picture->y_at(540, 380)));

    // A change on the other monitor is not this capture's business.
    fill({0, 0, SIDE_W, SIDE_H}, 0xffffff);
    EXPECT_FALSE(rx.recv_timeout(300ms));

    // One on its own monitor is captured: a white square in the black bottom half.
    fill({SIDE_W + 64, 320, 128, 128}, 0xffffff);
    auto changed = rx.recv_timeout(5s);
    ASSERT_TRUE(changed);
    picture = decoder.decode(changed->bytes);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(light(picture->y_at(128, 384)));
    EXPECT_TRUE(dark(picture->y_at(400, 384)));
}

TEST_F(CaptureX11, AViewReducesThePictureAndTheDescriptionSaysHEVC) {
    auto [tx, rx] = chan::channel<EncodedFrame>();
    auto started = Capture::start(1, 30, 4000, false, Size{320, 320}, std::move(tx));
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(started->area, LEFT);
    EXPECT_EQ(started->width, 320u);
    EXPECT_EQ(started->height, 240u);
    EXPECT_EQ(started->source->describe(), "o monitor 2 deste computador (320x240, HEVC)");
    test::Decoder decoder(false);
    auto first = rx.recv_timeout(5s);
    ASSERT_TRUE(first);
    auto picture = decoder.decode(first->bytes);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320u);
    EXPECT_TRUE(dark(picture->y_at(60, 120)));
    EXPECT_TRUE(light(picture->y_at(260, 120)));
}

TEST_F(CaptureX11, AMonitorBeyondTheCountIsRefused) {
    auto [tx, rx] = chan::channel<EncodedFrame>();
    auto started = Capture::start(2, 30, 4000, true, std::nullopt, std::move(tx));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "este computador não tem o monitor 3 (tem 2)");
}

TEST_F(CaptureX11, MainDisplayPixelsIsThePrimaryMonitorAndNothingWithoutADisplay) {
    EXPECT_EQ(vdisplay::main_display_pixels(), (Size{SIDE_W, SIDE_H}));
    server_->set_monitors({{0, 0, 1000, SIDE_H}, {1000, 0, 280, SIDE_H}}, 1);
    EXPECT_EQ(vdisplay::main_display_pixels(), (Size{280, SIDE_H}));
    input::MemoryPlatform::Settings none;
    none.displays = std::nullopt;
    input::use_platform(*new input::MemoryPlatform(none));
    EXPECT_EQ(vdisplay::main_display_pixels(), std::nullopt);
}

TEST_F(CaptureX11, WithoutSharedMemoryAndDamageEqualImagesAreSkipped) {
    auto screen = x11::open_screen(RIGHT, {.use_shm = false, .use_damage = false});
    ASSERT_TRUE(screen) << screen.error().text();
    auto first = (*screen)->next(100ms);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->width, std::uint32_t(SIDE_W));
    // Blue first: a white pixel reads ff ff ff; the top-left of the right monitor is white.
    EXPECT_EQ((*first)->pixels[0], 0xff);
    auto same = (*screen)->next(100ms);
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    fill({SIDE_W, 0, 8, 8}, 0x0000ff);
    auto changed = (*screen)->next(100ms);
    ASSERT_TRUE(changed && *changed);
    EXPECT_EQ((*changed)->pixels[0], 0xff);  // blue
    EXPECT_EQ((*changed)->pixels[2], 0x00);  // no red
}

TEST_F(CaptureX11, AKilledServerFailsTheNextTickAndTheProcessLivesOn) {
    auto [tx, rx] = chan::channel<EncodedFrame>();
    auto started = Capture::start(0, 30, 4000, true, std::nullopt, std::move(tx));
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_TRUE(rx.recv_timeout(5s));
    painter_.reset();
    server_->kill();
    auto ticked = test::tick_until_failure(*started->source);
    ASSERT_FALSE(ticked);
    EXPECT_TRUE(ticked.error().text().starts_with("a captura da tela parou: "))
        << ticked.error().text();
    started->source.reset();
}

}  // namespace
}  // namespace kiv::stream::capture
