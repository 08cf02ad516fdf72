// The viewer's frame sink with the real decoder, on frames of the capture's own encoder in both
// codecs: what is shown, dropped and refused, when it waits for a keyframe and asks for one, and
// that hostile units are counted refusals and never huge pictures.
#include <gtest/gtest.h>

#include "support/encoded_video.hpp"
#include "video/nal.hpp"
#include "view/sink.hpp"

namespace kiv::view {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t WIDTH = 320, HEIGHT = 240;

struct Rig {
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::shared_ptr<std::atomic<bool>> keyframe_flag = std::make_shared<std::atomic<bool>>(false);
    Sink sink;

    explicit Rig(video::Codec codec) : sink(codec, shared, keyframe_flag) {}
    void feed(const Bytes& unit) { show_frame(sink, unit); }
    std::array<std::uint64_t, 3> counts() const {
        return {shared->shown.load(), shared->dropped.load(), shared->errors.load()};
    }
};

// Annex-B bytes of the units.
Bytes join(const std::vector<video::Unit>& units) {
    Bytes out;
    for (const auto unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

std::vector<video::Unit> units_where(video::Codec codec, const Bytes& frame, bool picture_free) {
    std::vector<video::Unit> kept;
    for (const auto unit : video::split_nals(frame))
        if (video::is_picture_free(codec, unit) == picture_free)
            kept.push_back(unit);
    return kept;
}

class Sinks : public ::testing::TestWithParam<bool> {
  protected:
    bool h264() const { return GetParam(); }
    video::Codec codec() const { return h264() ? video::Codec::H264 : video::Codec::Hevc; }
};

TEST_P(Sinks, NothingShowsBeforeTheFirstKeyframeThenEveryFrameDoes) {
    const auto frames = test::encoded_frames(h264(), WIDTH, HEIGHT, 4);
    ASSERT_EQ(frames.size(), 4u);
    Rig rig(codec());
    rig.feed(frames[1]);
    EXPECT_EQ(rig.counts(), (std::array<std::uint64_t, 3>{0, 1, 0}));
    EXPECT_FALSE(rig.shared->take());
    for (const auto& frame : frames)
        rig.feed(frame);
    EXPECT_EQ(rig.counts(), (std::array<std::uint64_t, 3>{4, 1, 0}));
    EXPECT_EQ(rig.shared->size.get(), (PixelSize{WIDTH, HEIGHT}));
    auto latest = rig.shared->take();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->width(), static_cast<int>(WIDTH));
    EXPECT_FALSE(rig.shared->take()) << "one slot, taken once";
}

TEST_P(Sinks, RepeatedParameterSetsDoNotMakeItWaitForAKeyframe) {
    const auto frames = test::encoded_frames(h264(), WIDTH, HEIGHT, 2);
    ASSERT_EQ(frames.size(), 2u);
    // The keyframe's parameter sets again, in front of a frame that is not a keyframe.
    auto units = units_where(codec(), frames[0], true);
    const auto picture = units_where(codec(), frames[1], false);
    units.insert(units.end(), picture.begin(), picture.end());
    Rig rig(codec());
    rig.feed(frames[0]);
    rig.feed(join(units));
    EXPECT_EQ(rig.counts(), (std::array<std::uint64_t, 3>{2, 0, 0}));
}

TEST_P(Sinks, NewParameterSetsOfAnotherSizeChangeTheSize) {
    Rig rig(codec());
    for (const auto& frame : test::encoded_frames(h264(), WIDTH, HEIGHT, 2))
        rig.feed(frame);
    EXPECT_EQ(rig.shared->size.get(), (PixelSize{WIDTH, HEIGHT}));
    const auto larger = test::encoded_frames(h264(), 480, 272, 2);
    rig.feed(larger[0]);
    rig.feed(larger[1]);
    EXPECT_EQ(rig.shared->size.get(), (PixelSize{480, 272}));
    EXPECT_EQ(rig.counts(), (std::array<std::uint64_t, 3>{4, 0, 0}));
}

TEST_P(Sinks, ARefusalIsCountedAsksForAKeyframeAndTheNextKeyframeShows) {
    const auto frames = test::encoded_frames(h264(), WIDTH, HEIGHT, 5, {3});
    ASSERT_EQ(frames.size(), 5u);
    Rig rig(codec());
    rig.feed(frames[0]);
    // A frame whose picture data is noise.
    Bytes garbled = frames[1];
    for (std::size_t i = 6; i < garbled.size(); ++i)
        garbled[i] = static_cast<std::uint8_t>(0x5A ^ (i * 37));
    rig.feed(garbled);
    ASSERT_EQ(rig.shared->errors.load(), 1u);
    const auto text = rig.shared->last_error.get();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("o decodificador recusou o quadro: ")) << *text;
    EXPECT_TRUE(rig.keyframe_flag->load());
    rig.feed(frames[2]);
    EXPECT_EQ(rig.shared->dropped.load(), 1u) << "waits for a keyframe";
    rig.feed(frames[3]);
    rig.feed(frames[4]);
    EXPECT_EQ(rig.shared->shown.load(), 3u);
    EXPECT_EQ(rig.shared->last_error.get(), text) << "the last error stays";
}

INSTANTIATE_TEST_SUITE_P(Codecs, Sinks, ::testing::Values(true, false),
                         [](const auto& codec_info) { return codec_info.param ? "H264" : "Hevc"; });

// Exp-Golomb and fixed-width fields of an H.264 parameter set or slice header.
class Bits {
  public:
    void put(std::uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void ue(std::uint32_t value) {
        const std::uint32_t coded = value + 1;
        const int width = 32 - __builtin_clz(coded);
        put(0, width - 1);
        put(coded, width);
    }
    Bytes finish(std::uint8_t header) {
        bit(1);
        while (used_ != 0)
            bit(0);
        Bytes unit(5 + bytes_.size());
        unit[3] = 1;
        unit[4] = header;
        std::copy(bytes_.begin(), bytes_.end(), unit.begin() + 5);
        return unit;
    }

  private:
    void bit(std::uint32_t b) {
        if (used_ == 0)
            bytes_.push_back(0);
        bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (b << (7 - used_)));
        used_ = (used_ + 1) % 8;
    }
    Bytes bytes_;
    int used_ = 0;
};

// A baseline SPS of 16,000 × 16,000 pixels, far above what the viewer accepts.
Bytes huge_sps() {
    Bits b;
    b.put(66, 8);  // baseline
    b.put(0, 8);
    b.put(40, 8);  // level 4.0
    b.ue(0);       // id
    b.ue(0);       // log2 max frame num − 4
    b.ue(2);       // picture order count type
    b.ue(1);       // reference frames
    b.put(0, 1);
    b.ue(999);    // width in macroblocks − 1
    b.ue(999);    // height in map units − 1
    b.put(1, 1);  // frames only
    b.put(1, 1);  // direct 8×8
    b.put(0, 1);  // no cropping
    b.put(0, 1);  // no VUI
    return b.finish(0x67);
}

Bytes plain_pps() {
    Bits b;
    b.ue(0);
    b.ue(0);
    b.put(0, 2);
    b.ue(0);
    b.ue(0);
    b.ue(0);
    b.put(0, 3);
    b.ue(0);  // se(0) codes like ue(0)
    b.ue(0);
    b.ue(0);
    b.put(0, 3);
    return b.finish(0x68);
}

TEST(SinkBadInput, HostileUnitsAreCountedRefusalsNeverHugePictures) {
    Rig rig(video::Codec::H264);
    // A parameter set far longer than any real one.
    Bytes long_set{0, 0, 0, 1, 0x67};
    long_set.resize(long_set.size() + video::MAX_PARAMETER_SET, 0x11);
    rig.feed(long_set);
    EXPECT_EQ(rig.shared->errors.load(), 1u);
    EXPECT_TRUE(rig.shared->last_error.get()->starts_with(
        "parâmetros de vídeo recusados pelo sistema (código "));

    // A keyframe of a picture larger than the decoder's limit.
    Bytes keyframe = huge_sps();
    const Bytes pps = plain_pps();
    keyframe.insert(keyframe.end(), pps.begin(), pps.end());
    Bits slice;
    slice.ue(0);      // first macroblock
    slice.ue(7);      // I slice
    slice.ue(0);      // PPS id
    slice.put(0, 4);  // frame number
    slice.ue(0);      // IDR id
    slice.put(0, 2);  // reference marking
    slice.ue(0);      // QP delta
    const Bytes idr = slice.finish(0x65);
    keyframe.insert(keyframe.end(), idr.begin(), idr.end());
    keyframe.resize(keyframe.size() + 64, 0xA5);
    rig.feed(keyframe);
    EXPECT_EQ(rig.shared->shown.load(), 0u);
    EXPECT_EQ(rig.shared->errors.load(), 2u) << *rig.shared->last_error.get();

    // Noise with start codes, as if every unit were an IDR slice.
    const auto frames = test::encoded_frames(true, WIDTH, HEIGHT, 1);
    rig.feed(frames[0]);
    const auto before = rig.counts();
    for (int n = 0; n < 20; ++n) {
        Bytes noise{0, 0, 0, 1, 0x65};
        for (int i = 0; i < 300; ++i)
            noise.push_back(static_cast<std::uint8_t>((n * 131 + i * 71) ^ 0xC3));
        rig.feed(noise);
    }
    const auto after = rig.counts();
    EXPECT_EQ(after[0] + after[1] + after[2] - before[0] - before[1] - before[2], 20u)
        << "each unit is shown, dropped or refused";
    EXPECT_GT(after[2], before[2]);
}

}  // namespace
}  // namespace kiv::view
