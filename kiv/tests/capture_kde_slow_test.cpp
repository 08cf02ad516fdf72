// Screen capture on a headless KDE compositor (scripts/kde with PipeWire): KWin's screen cast of
// one output, read through PipeWire by the reader every compositor's cast shares. A program KWin
// has not authorised is refused with the reason, and so is a cast KWin cannot make (without
// PipeWire); once authorised, KWin makes the cast, names its node and the reader is linked to
// it; a compositor that goes away ends the capture with an error, not the process. Headless
// KWin 5.27 sends no picture through a monitor's cast, so the reader's pictures are checked
// against a PipeWire source of the test's own, and KWin's own pictures come from a window's cast.
#include <gtest/gtest.h>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/kde/platform.hpp"
#include "kde/compositor.hpp"
#include "kde/grant.hpp"
#include "process.hpp"
#include "stream/capture.hpp"
#include "stream/encoder.hpp"
#include "stream/kde_screen.hpp"
#include "stream/pipewire_screen.hpp"
#include "support/gnome_session.hpp"
#include "support/kde_session.hpp"
#include "support/kde_windows.hpp"
#include "support/live_device.hpp"
#include "support/support.hpp"
#include "support/video_decode.hpp"

namespace kiv::stream::capture {
namespace {

using namespace std::chrono_literals;

// A PipeWire video source of the test's own: pictures of `width`×`height` in one colour, 32-bit
// pixels blue first, one at each cycle of the graph it is linked in.
class TestSource {
  public:
    static constexpr std::uint32_t WIDTH = 64, HEIGHT = 48;

    explicit TestSource(std::uint32_t bgrx) : bgrx_(bgrx) {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("kiv-teste", nullptr);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        pw_thread_loop_start(loop_);
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        stream_ = pw_stream_new(core_, "kiv-teste",
                                pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.param_changed = [](void* self, std::uint32_t id, const spa_pod* param) {
                if (id == SPA_PARAM_Format && param)
                    static_cast<TestSource*>(self)->ask_buffers();
            };
            e.process = [](void* self) { static_cast<TestSource*>(self)->paint(); };
            return e;
        }();
        pw_stream_add_listener(stream_, &listener_, &events, this);
        std::uint8_t room[512];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, room, sizeof room);
        spa_rectangle size{WIDTH, HEIGHT};
        spa_fraction rate{30, 1};
        spa_video_info_raw info{};
        info.format = SPA_VIDEO_FORMAT_BGRx;
        info.size = size;
        info.framerate = rate;
        const spa_pod* params[] = {spa_format_video_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
        pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        pw_thread_loop_unlock(loop_);
    }

    ~TestSource() {
        pw_thread_loop_lock(loop_);
        pw_stream_destroy(stream_);
        pw_core_disconnect(core_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }

    // Its node, once PipeWire made it.
    std::optional<std::uint32_t> node() {
        pw_thread_loop_lock(loop_);
        std::uint32_t id = pw_stream_get_node_id(stream_);
        pw_thread_loop_unlock(loop_);
        return id == SPA_ID_INVALID ? std::nullopt : std::optional(id);
    }

  private:
    void ask_buffers() {
        std::uint8_t room[256];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, room, sizeof room);
        const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_Int(4), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(int(WIDTH * HEIGHT * 4)), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(int(WIDTH * 4)), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)))};
        pw_stream_update_params(stream_, params, 1);
    }

    void paint() {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
        if (!buffer)
            return;
        spa_data& d = buffer->buffer->datas[0];
        if (d.data) {
            auto* pixels = static_cast<std::uint32_t*>(d.data);
            std::fill(pixels, pixels + WIDTH * HEIGHT, bgrx_);
            d.chunk->offset = 0;
            d.chunk->stride = int(WIDTH * 4);
            d.chunk->size = WIDTH * HEIGHT * 4;
        }
        pw_stream_queue_buffer(stream_, buffer);
    }

    const std::uint32_t bgrx_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
};

// One KWin with PipeWire and two outputs for the whole suite, followed by the input platform a
// daemon on it would choose.
class CaptureKde : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!test::have_kde())
            return;
        session_ = new test::KdeSession("640x480", 2, {.pipewire = true});
        in_session_ = new test::InKdeSession(*session_);
        compositor_ = new kiv::kde::Compositor();
        platform_ = new input::kde::KdePlatform(*compositor_);
        test::eventually([] { return compositor_->view().has_value(); });
    }
    void SetUp() override {
        if (!session_)
            GTEST_SKIP() << "kwin_wayland não instalado";
        input::use_platform(*platform_);
    }

    static Result<Capture::Started> start(std::uint32_t monitor) {
        auto [tx, rx] = chan::channel<EncodedFrame>();
        return Capture::start(monitor, 30, 4000, true, std::nullopt, std::move(tx));
    }

    // Never destroyed: the process's platform, and the compositor it follows, must outlive every
    // thread that may use them.
    static inline test::KdeSession* session_ = nullptr;
    static inline test::InKdeSession* in_session_ = nullptr;
    static inline kiv::kde::Compositor* compositor_ = nullptr;
    static inline input::kde::KdePlatform* platform_ = nullptr;
};

TEST_F(CaptureKde, TheReaderHandsOverThePicturesOfANode) {
    TestSource source(0x00336699);
    std::optional<std::uint32_t> node;
    ASSERT_TRUE(test::eventually([&] { return (node = source.node()).has_value(); }, 5s));
    pipewire::NodeScreen reader;
    reader.node_named(*node);
    ASSERT_TRUE(reader.read(std::nullopt));
    ASSERT_TRUE(reader.wait_first_frame());
    auto image = reader.next(1s);
    ASSERT_TRUE(image) << image.error().text();
    ASSERT_TRUE(*image);
    EXPECT_EQ((*image)->width, TestSource::WIDTH);
    EXPECT_EQ((*image)->height, TestSource::HEIGHT);
    ASSERT_GE((*image)->stride, TestSource::WIDTH * 4);
    const std::uint8_t* last = (*image)->pixels + (*image)->stride * (TestSource::HEIGHT - 1) +
                               (TestSource::WIDTH - 1) * 4;
    for (const std::uint8_t* pixel : {(*image)->pixels, last})
        EXPECT_EQ((std::vector<int>{pixel[0], pixel[1], pixel[2]}),
                  (std::vector<int>{0x99, 0x66, 0x33}));

    reader.fail_with("fim do teste");
    auto after = reader.next(1s);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text(), "fim do teste");
}

TEST_F(CaptureKde, ARefusedCaptureFailsAGrantedOneIsLinkedAndAGoneCompositorEndsIt) {
    auto refused = start(0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(),
              "não consegui capturar a tela: este programa não está autorizado a gravar a tela no "
              "KDE; `kiv kde-access install` o autoriza");

    auto self = process::own_executable();
    ASSERT_TRUE(self);
    ASSERT_TRUE(kiv::kde::grant(*self));
    std::optional<Result<Capture::Started>> started;
    // KWin notices a new authorisation after a few seconds; until then it says so.
    ASSERT_TRUE(test::eventually(
        [&] {
            started.emplace(start(0));
            return *started || !started->error().chain().contains("ainda não oferece");
        },
        30s));
    ASSERT_TRUE(*started) << started->error().chain();
    EXPECT_EQ((*started)->area, (input::Rect{0, 0, 640, 480}));
    EXPECT_EQ((*started)->width, 640u);
    EXPECT_EQ((*started)->height, 480u);
    EXPECT_EQ((*started)->monitors, 2u);
    EXPECT_EQ((*started)->source->describe(), "o monitor 1 deste computador (640x480, H.264)");

    session_->stop_compositor();
    auto ticked = test::tick_until_failure(*(*started)->source);
    ASSERT_FALSE(ticked);
    EXPECT_TRUE(ticked.error().text().starts_with("a captura da tela parou: "))
        << ticked.error().text();
    started->value().source.reset();
    session_->start_compositor();
}

// Headless KWin paints no output into a cast, but it paints a window: a window that fills the
// first output, recorded by KWin, comes through the reader, the conversion and the encoder as the
// window's colour, at the window's size.
TEST_F(CaptureKde, KWinsOwnPicturesOfAWindowComeThroughTheDeskPath) {
    ASSERT_TRUE(test::grant_window_management());
    ASSERT_TRUE(test::eventually([] { return test::kde_window_uuids().has_value(); }, 30s));
    const auto before = *test::kde_window_uuids();
    test::WaylandWindow window(session_->env(), 0, "336699");
    ASSERT_TRUE(window.wait_ready()) << window.output();
    std::string uuid;
    ASSERT_TRUE(test::eventually([&] {
        for (const auto& listed : test::kde_window_uuids().value_or(before))
            if (std::ranges::find(before, listed) == before.end())
                uuid = listed;
        return !uuid.empty();
    }));
    auto screen = kde::open_window(uuid);
    ASSERT_TRUE(screen) << screen.error().chain();
    auto encoder = Encoder::open({640, 480, 30, 4000, true});
    ASSERT_TRUE(encoder) << encoder.error().text();
    auto [tx, rx] = chan::channel<EncodedFrame>();
    auto capture = Capture::run(
        std::move(*screen), std::move(*encoder),
        {30, 4000, true, {640, 480}, "a janela", [] { return Clock::now(); }}, std::move(tx));

    // BT.601 limited range, as the conversion codes it: 16 + 0.257 R + 0.504 G + 0.098 B.
    constexpr int WINDOW_LUMA = 96;
    auto shows_window = [](const test::DecodedPicture& picture) {
        for (auto [x, y] : {std::pair{2u, 2u}, std::pair{320u, 240u}, std::pair{637u, 477u}})
            if (std::abs(int(picture.y_at(x, y)) - WINDOW_LUMA) > 8)
                return false;
        return true;
    };
    test::Decoder decoder(true);
    std::optional<test::DecodedPicture> picture;
    test::decode_until(rx, decoder, picture, shows_window);
    ASSERT_TRUE(picture) << "no picture came";
    EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(640u, 480u));
    EXPECT_TRUE(shows_window(*picture))
        << int(picture->y_at(2, 2)) << " " << int(picture->y_at(320, 240)) << " "
        << int(picture->y_at(637, 477));
}

TEST_F(CaptureKde, AKWinWithoutPipeWireRefusesTheCast) {
    test::KdeSession bare("640x480", 1);
    test::InKdeSession in_bare(bare);
    auto self = process::own_executable();
    ASSERT_TRUE(self);
    ASSERT_TRUE(kiv::kde::grant(*self));
    std::optional<Result<std::unique_ptr<Screen>>> opened;
    ASSERT_TRUE(test::eventually(
        [&] {
            opened.emplace(kde::open_screen({0, 0, 640, 480}));
            return *opened || !opened->error().chain().contains("ainda não oferece");
        },
        30s));
    ASSERT_FALSE(*opened);
    // KWin's own reason follows, in the user's language.
    EXPECT_TRUE(opened->error().chain().starts_with(
        "não consegui capturar a tela: o KWin recusou gravar a tela: "))
        << opened->error().chain();
}

}  // namespace
}  // namespace kiv::stream::capture
