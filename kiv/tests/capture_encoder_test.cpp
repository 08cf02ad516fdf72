// The capture's encoder and pacing rules on the synthetic screen, in both codecs: keyframes and
// their parameter sets, keyframe demands, the still-screen refresh, the rate threshold and cap.
#include <gtest/gtest.h>

#include <cstdlib>

#include "events.hpp"
#include "input/memory_standin.hpp"
#include "stream/capture.hpp"
#include "stream/synthetic.hpp"
#include "stream/vdisplay.hpp"
#include "support/support.hpp"
#include "support/video_decode.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace kiv::stream::capture {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t WIDTH = 640, HEIGHT = 360;

TEST(CaptureRules, OutputSizeReducesOnlyToAUsableView) {
    struct Case {
        Size pixels;
        std::optional<Size> view;
        Size expected;
    };
    const Case cases[] = {
        {{2880, 1800}, std::nullopt, {2880, 1800}},      // no view: the monitor's own size
        {{1921, 1081}, std::nullopt, {1920, 1080}},      // made even
        {{2880, 1800}, Size{800, 600}, {800, 500}},      // scale min(800/2880, 600/1800)
        {{2880, 1800}, Size{400, 300}, {400, 250}},      // small views reduce too
        {{2880, 1800}, Size{300, 300}, {2880, 1800}},    // below 320×240: unchanged
        {{1920, 1080}, Size{3840, 2160}, {1920, 1080}},  // never enlarged
        {{1, 1}, std::nullopt, {2, 2}},                  // at least 2
        {{0, 0}, Size{800, 600}, {2, 2}},
    };
    for (const auto& c : cases) {
        auto got = output_size(c.pixels, c.view);
        EXPECT_EQ(got, c.expected) << c.pixels.first << "x" << c.pixels.second;
    }
}

TEST(CaptureRules, StartCodesBecomeFourBytes) {
    Bytes stream{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0};
    EXPECT_EQ(four_byte_start_codes(stream),
              (Bytes{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB}));
    EXPECT_TRUE(four_byte_start_codes(Bytes{1, 2, 3}).empty());
}

// The converter writes what a stream without a colour description is read as (the viewer's
// SDL window and its PNG snapshot): BT.601, limited range. Screen images of one colour, at the
// picture's size and twice as large, in both picture formats.
TEST(CaptureRules, ConvertedColoursAreBt601LimitedRange) {
    struct Rgb {
        int r, g, b;
    };
    const Rgb colours[] = {{255, 255, 255}, {0, 0, 0},       {255, 0, 0},    {0, 255, 0},
                           {0, 0, 255},     {128, 128, 128}, {200, 100, 50}, {30, 180, 220}};
    constexpr std::uint32_t W = 64, H = 32;
    for (const int format : {int(AV_PIX_FMT_YUV420P), int(AV_PIX_FMT_NV12)}) {
        for (const std::uint32_t factor : {1u, 2u}) {
            Converter converter({W, H}, format);
            for (const auto c : colours) {
                std::vector<std::uint8_t> pixels;
                for (std::uint32_t i = 0; i < W * factor * H * factor; ++i)
                    pixels.insert(pixels.end(),
                                  {std::uint8_t(c.b), std::uint8_t(c.g), std::uint8_t(c.r), 0});
                auto picture =
                    converter.convert({pixels.data(), W * factor * 4, W * factor, H * factor});
                ASSERT_TRUE(picture);
                const double y = 16 + 0.2568 * c.r + 0.5041 * c.g + 0.0979 * c.b;
                const double u = 128 - 0.1482 * c.r - 0.2910 * c.g + 0.4392 * c.b;
                const double v = 128 + 0.4392 * c.r - 0.3678 * c.g - 0.0714 * c.b;
                const bool nv12 = format == AV_PIX_FMT_NV12;
                const int got_u = nv12 ? picture->data[1][20] : picture->data[1][10];
                const int got_v = nv12 ? picture->data[1][21] : picture->data[2][10];
                const auto where = ::testing::Message()
                                   << (nv12 ? "NV12" : "YUV420P") << " ×" << factor << " rgb("
                                   << c.r << "," << c.g << "," << c.b << ")";
                EXPECT_NEAR(picture->data[0][5 * picture->linesize[0] + 20], y, 2) << where;
                EXPECT_NEAR(got_u, u, 2) << where;
                EXPECT_NEAR(got_v, v, 2) << where;
            }
        }
    }
}

TEST(VirtualDisplay, UnavailableOutsideGnomeAndSwitchedOffByAnEmptyValue) {
    EXPECT_FALSE(vdisplay::available());
    test::ScopedEnv off("KIV_MESA_SEM_MONITOR_VIRTUAL", "");
    EXPECT_FALSE(vdisplay::available());
}

TEST(VirtualDisplay, RefreshRateStaysWithin30And120) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 30},  {24, 30},   {31, 31},
                                                             {60, 60}, {120, 120}, {144, 120}};
    for (auto [fps, refresh] : cases)
        EXPECT_EQ(vdisplay::refresh_rate(fps), refresh) << fps;
}

// A system whose monitors change as virtual ones are made: each new one joins the platform's
// list and turns the first monitor to the viewer's size, as a mirroring compositor does.
class ChangingMaker : public vdisplay::Maker {
  public:
    explicit ChangingMaker(input::MemoryPlatform& platform) : platform_(platform) {}

    Result<vdisplay::Made> make(const input::Rect& physical, std::uint32_t width,
                                std::uint32_t height, std::uint32_t refresh) override {
        refresh_asked = refresh;
        platform_.set([&](input::MemoryPlatform::Settings& s) {
            s.displays->rects.front() = {physical.x, physical.y, int(width), int(height)};
            s.displays->rects.push_back({5000, 0, int(width), int(height)});
        });
        if (refuse)
            return fail("o compositor recusou espelhar a tela");
        return vdisplay::Made{std::make_unique<SyntheticScreen>(width, height),
                              {physical.x, physical.y, int(width), int(height)}};
    }

    bool refuse = false;
    std::uint32_t refresh_asked = 0;

  private:
    input::MemoryPlatform& platform_;
};

class VirtualDisplayNumbering : public ::testing::Test {
  protected:
    void SetUp() override {
        // One for the whole process: it stays the process's platform after the test.
        static input::MemoryPlatform* shared = new input::MemoryPlatform;
        platform_ = shared;
        platform_->set([](auto& s) { s.displays = input::Displays{{LEFT, RIGHT}, 1}; });
        input::use_platform(*platform_);
    }
    void restore() {
        platform_->set([](auto& s) { s.displays = input::Displays{{LEFT, RIGHT}, 1}; });
    }

    static constexpr input::Rect LEFT{0, 0, 1920, 1080}, RIGHT{1920, 0, 1280, 1024};
    const std::vector<input::Rect> before{RIGHT, LEFT};  // the main one first
    input::MemoryPlatform* platform_ = nullptr;
};

TEST_F(VirtualDisplayNumbering, TheListStaysAsItWasUntilTheLastVirtualDisplayIsGone) {
    ChangingMaker maker(*platform_);
    auto first = vdisplay::VirtualDisplay::create(maker, RIGHT, 1366, 768, 24);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(maker.refresh_asked, 30u);
    EXPECT_EQ((*first)->area(), (input::Rect{1920, 0, 1366, 768}));
    EXPECT_EQ(vdisplay::physical_displays(), before);

    auto second = vdisplay::VirtualDisplay::create(maker, LEFT, 800, 600, 60);
    ASSERT_TRUE(second) << second.error().text();
    first->reset();
    EXPECT_EQ(vdisplay::physical_displays(), before);
    EXPECT_EQ(vdisplay::main_display_pixels(), (Size{1280, 1024}));

    second->reset();
    restore();
    platform_->set([](auto& s) { s.displays->rects.pop_back(); });
    EXPECT_EQ(vdisplay::physical_displays(), std::vector<input::Rect>{LEFT});
}

TEST_F(VirtualDisplayNumbering, AFailedCreationLeavesNothingFrozen) {
    ChangingMaker maker(*platform_);
    maker.refuse = true;
    auto refused = vdisplay::VirtualDisplay::create(maker, RIGHT, 1366, 768, 60);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "o compositor recusou espelhar a tela");
    restore();
    platform_->set([](auto& s) { s.displays->main = 0; });
    EXPECT_EQ(vdisplay::physical_displays(), (std::vector<input::Rect>{LEFT, RIGHT}));
}

TEST(VirtualDisplay, MainMonitorComesFirst) {
    input::Displays displays{{{0, 0, 100, 100}, {100, 0, 200, 100}, {300, 0, 50, 50}}, 1};
    auto ordered = vdisplay::main_first(displays);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0].x, 100);
    EXPECT_EQ(ordered[1].x, 0);
    EXPECT_EQ(ordered[2].x, 300);
}

// A capture of the synthetic screen on a clock the test moves.
class CaptureCodec : public ::testing::TestWithParam<bool> {
  protected:
    bool h264() const { return GetParam(); }

    void start(SyntheticScreen::Motion motion, std::uint32_t kbps = 4000) {
        auto [tx, rx] = chan::channel<EncodedFrame>();
        frames_.emplace(std::move(rx));
        auto encoder = Encoder::open({WIDTH, HEIGHT, 30, kbps, h264()});
        ASSERT_TRUE(encoder) << encoder.error().text();
        Capture::Setup setup{
            30, kbps, h264(), {WIDTH, HEIGHT}, "synthetic", [this] { return now_; }};
        capture_ = Capture::run(std::make_unique<SyntheticScreen>(WIDTH, HEIGHT, motion),
                                std::move(*encoder), std::move(setup), std::move(tx));
    }

    // The first frame, once the capture also keeps its picture.
    EncodedFrame first_frame() {
        auto frame = next(5s);
        EXPECT_TRUE(frame);
        for (int i = 0; i < 500 && !capture_->shared()->last_frame.get(); ++i)
            std::this_thread::sleep_for(1ms);
        return frame ? std::move(*frame) : EncodedFrame{};
    }

    std::optional<EncodedFrame> next(std::chrono::milliseconds wait = 0ms) {
        auto got = wait > 0ms ? frames_->recv_timeout(wait) : frames_->try_recv();
        if (!got)
            return std::nullopt;
        return std::move(*got);
    }

    void advance(std::chrono::milliseconds by) { now_ += by; }
    std::int64_t bit_rate() {
        return capture_->shared()->encoder.with(
            [](Shared::Coder& c) { return c.encoder->bit_rate(); });
    }

    int parameter_set() const { return h264() ? 7 : 32; }  // SPS, VPS

    Instant now_ = Clock::now();
    std::optional<chan::Receiver<EncodedFrame>> frames_;
    std::unique_ptr<Capture> capture_;
};

TEST_P(CaptureCodec, FirstFrameIsAKeyframeLedByItsParameterSetAndCarriesTheStamp) {
    start(SyntheticScreen::Motion::Still);
    auto frame = first_frame();
    ASSERT_TRUE(frame.keyframe);
    auto types = test::nal_types(frame.bytes, h264());
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), parameter_set());
    EXPECT_EQ(Bytes(frame.bytes.begin(), frame.bytes.begin() + 4), (Bytes{0, 0, 0, 1}));

    test::Decoder decoder(h264());
    auto picture = decoder.decode(frame.bytes);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, WIDTH);
    EXPECT_EQ(picture->height, HEIGHT);
    auto stamp = read_stamp(picture->luma.data(), picture->width, picture->width, picture->height);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->number, 0u);
    EXPECT_LE(stamp->t_us, frame.t_us);
    EXPECT_GT(stamp->t_us + 5'000'000, frame.t_us);
}

TEST_P(CaptureCodec, StillScreenIsSentAgainEvery100msAndSoonerOnADemand) {
    start(SyntheticScreen::Motion::Still);
    auto first = first_frame();
    test::Decoder decoder(h264());
    ASSERT_TRUE(decoder.decode(first.bytes));

    advance(99ms);
    ASSERT_TRUE(capture_->tick(4000, false));
    EXPECT_FALSE(next());
    advance(1ms);
    ASSERT_TRUE(capture_->tick(4000, false));
    auto again = next();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->keyframe);
    EXPECT_GT(again->t_us, first.t_us);
    EXPECT_EQ(test::nal_types(again->bytes, h264()).front() == parameter_set(), false);
    ASSERT_TRUE(decoder.decode(again->bytes));

    // A demand is served once 30 ms have passed.
    advance(29ms);
    ASSERT_TRUE(capture_->tick(4000, true));
    EXPECT_FALSE(next());
    advance(1ms);
    ASSERT_TRUE(capture_->tick(4000, true));
    auto key = next();
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->keyframe);
    EXPECT_EQ(test::nal_types(key->bytes, h264()).front(), parameter_set());
    ASSERT_TRUE(decoder.decode(key->bytes));
}

TEST_P(CaptureCodec, TwoDemandsBeforeTheNextSubmissionMakeOneKeyframe) {
    start(SyntheticScreen::Motion::Still);
    first_frame();
    advance(10ms);
    ASSERT_TRUE(capture_->tick(4000, true));
    ASSERT_TRUE(capture_->tick(4000, true));
    EXPECT_FALSE(next());
    advance(100ms);
    ASSERT_TRUE(capture_->tick(4000, false));
    auto key = next();
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->keyframe);
    advance(100ms);
    ASSERT_TRUE(capture_->tick(4000, false));
    auto after = next();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->keyframe);
}

TEST_P(CaptureCodec, RateChangesUnderThreePercentAreIgnored) {
    start(SyntheticScreen::Motion::Still, 10'000);
    first_frame();
    EXPECT_EQ(bit_rate(), 10'000'000);
    ASSERT_TRUE(capture_->tick(10'290, false));
    EXPECT_EQ(capture_->shared()->target_kbps.load(), 10'000u);
    ASSERT_TRUE(capture_->tick(10'300, false));
    EXPECT_EQ(capture_->shared()->target_kbps.load(), 10'300u);
    // x265 takes a higher rate a second of frames later (below).
    EXPECT_EQ(bit_rate(), h264() ? 10'300'000 : 10'000'000);
    ASSERT_TRUE(capture_->tick(9'991, false));  // 3 % of 10,300 is 309
    EXPECT_EQ(capture_->shared()->target_kbps.load(), 9'991u);
    EXPECT_EQ(bit_rate(), 9'991'000);
}

// x265 takes a new rate only by opening again, which costs a keyframe: a lower rate at once, a
// higher one a second of frames after the last opening.
TEST(CaptureHevc, AHigherRateWaitsASecondOfFramesALowerOneDoesNot) {
    auto encoder = Encoder::open({WIDTH, HEIGHT, 30, 4000, false});
    ASSERT_TRUE(encoder) << encoder.error().text();
    SyntheticScreen screen(WIDTH, HEIGHT);
    Converter converter({WIDTH, HEIGHT}, (*encoder)->picture_format());
    auto encode = [&](std::int64_t pts) {
        screen.paint(std::uint32_t(pts), 0);
        auto coded = (*encoder)->encode(*converter.convert(screen.image()), pts, pts == 0);
        EXPECT_TRUE(coded && coded->size() == 1u);
        return coded && !coded->empty() && coded->front().keyframe;
    };
    EXPECT_TRUE(encode(0));
    (*encoder)->set_rate(5000);
    for (std::int64_t pts = 1; pts < 30; ++pts)
        EXPECT_FALSE(encode(pts));
    EXPECT_EQ((*encoder)->bit_rate(), 4'000'000);
    EXPECT_TRUE(encode(30));
    EXPECT_EQ((*encoder)->bit_rate(), 5'000'000);
    (*encoder)->set_rate(4000);
    EXPECT_EQ((*encoder)->bit_rate(), 4'000'000);
    EXPECT_TRUE(encode(31));
    EXPECT_FALSE(encode(32));
}

TEST_P(CaptureCodec, RateIsCappedAtTwoBillionBitsASecond) {
    auto encoder = Encoder::open({WIDTH, HEIGHT, 30, 3'000'000, h264()});
    ASSERT_TRUE(encoder) << encoder.error().text();
    EXPECT_EQ((*encoder)->bit_rate(), 2'000'000'000);
}

TEST_P(CaptureCodec, WithoutARenderNodeTheSoftwareEncoderOpensSilently) {
    auto encoder = Encoder::open({WIDTH, HEIGHT, 30, 4000, h264()});
    ASSERT_TRUE(encoder) << encoder.error().text();
    EXPECT_EQ((*encoder)->name(), h264() ? "libx264" : "libx265");
}

// Pictures of the moving synthetic screen, 30 a second, straight through the encoder.
std::vector<std::size_t> frame_sizes(Encoder& encoder, SyntheticScreen& screen,
                                     Converter& converter, std::int64_t& pts, int count) {
    std::vector<std::size_t> sizes;
    for (int i = 0; i < count; ++i, ++pts) {
        screen.paint(std::uint32_t(pts), 0);
        auto picture = converter.convert(screen.image());
        auto coded = encoder.encode(*picture, pts, pts == 0);
        EXPECT_TRUE(coded);
        for (const auto& c : *coded)
            sizes.push_back(c.bytes.size());
    }
    return sizes;
}

double average(const std::vector<std::size_t>& sizes, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < sizes.size(); ++i)
        sum += double(sizes[i]);
    return sum / double(sizes.size() - from);
}

// Within the 30 frames of one second after the change.
TEST_P(CaptureCodec, LoweringTheRateLowersTheBytesPerFrameWithinASecond) {
    struct Case {
        std::uint32_t width, height, from, to;
    };
    for (auto c : {Case{640, 360, 3'000, 300}, Case{1920, 1080, 20'000, 2'000}}) {
        auto encoder = Encoder::open_software({c.width, c.height, 30, c.from, h264()});
        ASSERT_TRUE(encoder) << encoder.error().text();
        SyntheticScreen screen(c.width, c.height);
        Converter converter({c.width, c.height}, (*encoder)->picture_format());
        std::int64_t pts = 0;
        auto before = frame_sizes(**encoder, screen, converter, pts, 60);
        (*encoder)->set_rate(c.to);
        auto after = frame_sizes(**encoder, screen, converter, pts, 30);
        ASSERT_EQ(after.size(), 30u);
        EXPECT_LT(average(after, 10), average(before, 30) / 3)
            << c.width << "x" << c.height << ": " << average(before, 30) << " → "
            << average(after, 10);
    }
}

// An encoder that refuses every picture.
class RefusingEncoder : public Encoder {
  public:
    int picture_format() const override { return AV_PIX_FMT_YUV420P; }
    Result<std::vector<Coded>> encode(const AVFrame&, std::int64_t, bool) override {
        return fail("o codificador recusou a imagem (código -22)");
    }
    void set_rate(std::uint32_t) override {}
    std::int64_t bit_rate() const override { return 0; }
    std::string_view name() const override { return "recusa"; }
};

// A screen that is gone at once.
class LostScreen : public Screen {
  public:
    Result<std::optional<Image>> next(std::chrono::milliseconds) override {
        return fail("a conexão com o servidor X caiu");
    }
};

template <class Ready>
bool eventually(Ready ready) {
    for (int i = 0; i < 500; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

TEST(CaptureFailures, ARefusedImageIsLoggedOnceAndTheStreamGoesOn) {
    test::TempDir home;
    test::ScopedEnv env("KIV_HOME", home.path().string());
    auto bus = events::subscribe();
    auto [tx, rx] = chan::channel<EncodedFrame>();
    auto capture = Capture::run(
        std::make_unique<SyntheticScreen>(WIDTH, HEIGHT, SyntheticScreen::Motion::Still),
        std::make_unique<RefusingEncoder>(), {30, 4000, true, {WIDTH, HEIGHT}, "recusa"},
        std::move(tx));
    ASSERT_TRUE(eventually([&] { return capture->shared()->last_frame.get() != nullptr; }));
    EXPECT_TRUE(capture->tick(4000, false));
    EXPECT_TRUE(capture->tick(4000, false));
    std::vector<std::string> lines;
    while (auto event = bus.try_recv())
        if (auto* log = std::get_if<events::Log>(&*event))
            lines.push_back(log->text);
    EXPECT_EQ(lines,
              std::vector<std::string>{"mesa remota: o codificador recusou a imagem (código -22)"});
}

TEST(CaptureFailures, ALostScreenFailsTheNextTick) {
    auto [tx, rx] = chan::channel<EncodedFrame>();
    auto encoder = Encoder::open({WIDTH, HEIGHT, 30, 4000, true});
    ASSERT_TRUE(encoder);
    auto capture = Capture::run(std::make_unique<LostScreen>(), std::move(*encoder),
                                {30, 4000, true, {WIDTH, HEIGHT}, "perdida"}, std::move(tx));
    Result<void> ticked;
    ASSERT_TRUE(eventually([&] { return !(ticked = capture->tick(4000, false)); }));
    EXPECT_EQ(ticked.error().text(), "a captura da tela parou: a conexão com o servidor X caiu");
    capture.reset();
    EXPECT_FALSE(rx.recv()) << "dropping the capture closes its frame channel";
}

INSTANTIATE_TEST_SUITE_P(Codecs, CaptureCodec, ::testing::Values(true, false),
                         [](const auto& codec) { return codec.param ? "H264" : "HEVC"; });

}  // namespace
}  // namespace kiv::stream::capture
