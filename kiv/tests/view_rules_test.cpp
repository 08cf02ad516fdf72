// The viewer's portable rules: NAL units of both codecs, parameter sets, where the picture sits
// in the window and where a pointer falls on it, the full-screen retries and the snapshot and
// linger schedule in virtual time, and the image window's request line.
#include <gtest/gtest.h>

#include <vector>

#include "stream/window_request.hpp"
#include "video/nal.hpp"
#include "view/loop.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using video::Codec;

std::vector<Bytes> split(const Bytes& data) {
    std::vector<Bytes> units;
    for (const auto unit : video::split_nals(data))
        units.emplace_back(unit.begin(), unit.end());
    return units;
}

TEST(Nal, SplitsAtBothStartCodeFormsAndDropsTrailingZeros) {
    const struct {
        Bytes data;
        std::vector<Bytes> units;
    } cases[] = {
        {{0, 0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x41, 0xBB, 0, 0}, {{0x65, 0xAA}, {0x41, 0xBB}}},
        {{0, 0, 1, 0x67, 0, 0, 0, 1, 0x68}, {{0x67}, {0x68}}},
        {{0, 0, 1, 0x67, 0, 0x01, 0, 0, 0, 0, 1, 0x68}, {{0x67, 0, 0x01}, {0x68}}},
        {{0, 0, 1, 0, 0, 0, 1}, {}},  // units empty after their zeros are left out
        {{0xAA, 0xBB, 0xCC}, {}},     // no start code, no unit
        {{0, 0}, {}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(c.data), c.units);
}

TEST(Nal, TypesFollowTheCodecOfTheStream) {
    const struct {
        Codec codec;
        Bytes unit;
        bool key;
        bool picture_free;
    } cases[] = {
        {Codec::H264, {0x65, 0x88}, true, false},   // IDR slice
        {Codec::H264, {0x41, 0x9A}, false, false},  // non-IDR slice
        {Codec::H264, {0x67, 0x42}, false, true},   // SPS
        {Codec::H264, {0x68, 0xCE}, false, true},   // PPS
        {Codec::H264, {0x09, 0xF0}, false, true},   // access-unit delimiter
        {Codec::H264, {0x26, 0x01}, false, false},  // HEVC's IDR byte is type 6 (SEI) here
        {Codec::Hevc, {0x26, 0x01}, true, false},   // IDR_W_RADL (19)
        {Codec::Hevc, {0x20, 0x01}, true, false},   // BLA_W_LP (16)
        {Codec::Hevc, {0x2E, 0x01}, true, false},   // 23, the last random-access type
        {Codec::Hevc, {0x30, 0x01}, false, false},  // 24
        {Codec::Hevc, {0x02, 0x01}, false, false},  // TRAIL_R
        {Codec::Hevc, {0x40, 0x01}, false, true},   // VPS
        {Codec::Hevc, {0x42, 0x01}, false, true},   // SPS
        {Codec::Hevc, {0x44, 0x01}, false, true},   // PPS
        {Codec::Hevc, {0x46, 0x01}, false, true},   // access-unit delimiter
        {Codec::Hevc, {0x65, 0x88}, false, false},  // H.264's IDR byte is type 50 here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(video::is_keyframe_unit(c.codec, c.unit), c.key) << int(c.unit[0]);
        EXPECT_EQ(video::is_picture_free(c.codec, c.unit), c.picture_free) << int(c.unit[0]);
    }
    EXPECT_EQ(video::codec_named("h264"), Codec::H264);
    EXPECT_EQ(video::codec_named("hevc"), Codec::Hevc);
    EXPECT_EQ(video::codec_named("HEVC"), std::nullopt);
}

TEST(Nal, ParameterSetsChangeOnlyOnNewContentAndKnowWhenComplete) {
    video::ParameterSets hevc(Codec::Hevc);
    const Bytes vps{0x40, 0x01, 1}, sps{0x42, 0x01, 2}, pps{0x44, 0x01, 3};
    EXPECT_TRUE(hevc.update(vps));
    EXPECT_TRUE(hevc.update(sps));
    EXPECT_FALSE(hevc.complete());
    EXPECT_TRUE(hevc.update(pps));
    EXPECT_TRUE(hevc.complete());
    EXPECT_FALSE(hevc.update(sps)) << "the same set again";
    EXPECT_FALSE(hevc.update(Bytes{0x26, 0x01, 9})) << "a picture";
    EXPECT_FALSE(hevc.update(Bytes{}));
    EXPECT_TRUE(hevc.update(Bytes{0x42, 0x01, 7})) << "a new SPS";

    video::ParameterSets h264(Codec::H264);
    EXPECT_FALSE(h264.update(vps)) << "no VPS in H.264";
    EXPECT_TRUE(h264.update(Bytes{0x67, 0x42}));
    EXPECT_TRUE(h264.update(Bytes{0x68, 0xCE}));
    EXPECT_TRUE(h264.complete());

    Bytes huge(video::MAX_PARAMETER_SET + 1, 0x11);
    huge[0] = 0x67;
    EXPECT_TRUE(video::is_oversized_parameter_set(Codec::H264, huge));
    huge[0] = 0x65;
    EXPECT_FALSE(video::is_oversized_parameter_set(Codec::H264, huge)) << "a large picture is fine";
}

TEST(ViewLoop, PicturesAreLetterboxedAndPositionsClampedOverTheBars) {
    EXPECT_EQ(view::letterbox(960, 600, view::PixelSize{1920, 1080}),
              (view::Area{0, 30, 960, 540}));
    EXPECT_EQ(view::letterbox(960, 600, view::PixelSize{600, 600}), (view::Area{180, 0, 600, 600}));
    EXPECT_EQ(view::letterbox(960, 600, std::nullopt), (view::Area{0, 0, 960, 600}));

    const view::Area shown{0, 30, 960, 540};
    const struct {
        double x, y;
        double fx, fy;
    } cases[] = {
        {0, 30, 0, 0},
        {959, 569, 1, 1},
        {479.5, 299.5, 0.5, 0.5},
        {500, 10, 500.0 / 959, 0},  // the bar above
        {-40, 700, 0, 1},           // outside the window
    };
    for (const auto& c : cases) {
        const auto p = view::picture_fraction(c.x, c.y, shown);
        EXPECT_DOUBLE_EQ(p.x, c.fx) << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(p.y, c.fy) << c.x << "," << c.y;
    }
}

TEST(ViewLoop, FullScreenIsAskedAgainFiveTimesTwoSecondsApart) {
    const view::Instant start{};
    view::FullscreenKeeper keeper(start);
    std::vector<std::chrono::milliseconds> retries;
    for (auto t = 0ms; t <= 20s; t += 20ms)
        if (keeper.retry_due(start + t, false))
            retries.push_back(t);
    EXPECT_EQ(retries,
              (std::vector<std::chrono::milliseconds>{2020ms, 4040ms, 6060ms, 8080ms, 10100ms}));

    view::FullscreenKeeper taken(start);
    EXPECT_FALSE(taken.retry_due(start + 3s, true));
    EXPECT_EQ(taken.retries(), 0);
}

TEST(ViewLoop, SnapshotIsTakenOnceTimedOrAtTheEndAndTheWindowLingers) {
    const view::Instant start{};
    const std::filesystem::path path = "/tmp/x.png";
    {
        view::Schedule timed({path, 3.0}, 0ms, start);
        EXPECT_FALSE(timed.at(start + 2990ms, false).snapshot);
        EXPECT_EQ(timed.at(start + 3s, false).snapshot, path);
        EXPECT_FALSE(timed.at(start + 3020ms, false).snapshot);
        const auto end = timed.at(start + 5s, true);
        EXPECT_FALSE(end.snapshot) << "not again at the end";
        EXPECT_TRUE(end.close) << "linger 0 closes at once";
    }
    {
        view::Schedule at_end({path, std::nullopt}, 1000ms, start);
        EXPECT_FALSE(at_end.at(start + 60s, false).snapshot);
        EXPECT_FALSE(at_end.at(start + 61s, true).snapshot);
        EXPECT_EQ(at_end.at(start + 61500ms, true).snapshot, path);
        EXPECT_FALSE(at_end.at(start + 61990ms, true).close);
        EXPECT_TRUE(at_end.at(start + 62s, true).close);
    }
    {
        view::Schedule ended_early({path, 3.0}, 0ms, start);
        EXPECT_EQ(ended_early.at(start + 1s, true).snapshot, path);
    }
    const struct {
        const char* path;
        const char* after;
        bool has_path;
        std::optional<double> seconds;
    } requests[] = {
        {nullptr, nullptr, false, std::nullopt},
        {"/a.png", "3", true, 3.0},
        {"/a.png", "2.5", true, 2.5},
        {"/a.png", "3s", true, std::nullopt},
        {"/a.png", "nan", true, std::nullopt},
        {"", "3", false, 3.0},
    };
    for (const auto& r : requests) {
        const auto parsed = view::SnapshotRequest::parse(r.path, r.after);
        EXPECT_EQ(parsed.path.has_value(), r.has_path);
        EXPECT_EQ(parsed.after_seconds, r.seconds);
    }
}

TEST(ViewLoop, ANewPictureSizeSetsTheContentSizeNeverEnlarged) {
    EXPECT_EQ(view::content_size({2880, 1800}, 2.0), (std::pair{1440, 900}));
    EXPECT_EQ(view::content_size({1280, 720}, 1.0), (std::pair{1280, 720}));
    EXPECT_EQ(view::content_size({1280, 720}, 0.5), (std::pair{1280, 720}));
}

TEST(WindowRequest, TheLineCarriesKeyPeerTitleAndFullscreenInOrder) {
    const std::string key(64, 'a');
    const auto line = stream::window_request_line({key, "10.0.0.2:50000", "kiv: Ana", true});
    EXPECT_EQ(line, R"({"key":")" + key +
                        R"(","peer":"10.0.0.2:50000","title":"kiv: Ana","fullscreen":true})"
                        "\n");
    auto parsed = stream::parse_window_request(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(ntohs(parsed->peer.sin_port), 50000);
    EXPECT_EQ(parsed->title, "kiv: Ana");
    EXPECT_TRUE(parsed->fullscreen);
    EXPECT_EQ(parsed->key.view()[0], 0xAA);

    const struct {
        std::string line;
        std::string error;
    } bad[] = {
        {R"({"key":")" + std::string(62, 'a') + R"(","peer":"10.0.0.2:1"})",
         "chave de sessão inválida"},
        {R"({"key":")" + key + R"(","peer":"10.0.0.2"})", "endereço sem porta"},
        {R"({"key":")" + key + R"(","peer":"10.0.0.2:0"})", "porta inválida"},
        {R"({"key":")" + key + R"(","peer":"10.0.0.2:65536"})", "porta inválida"},
        {R"({"key":")" + key + R"(","peer":"anfitriao:80"})", "endereço IPv4 inválido"},
        {R"({"key":")" + key + R"(","peer":"10.0.0.2:80","x":")" + std::string(8200, 'x') + R"("})",
         "pedido da janela grande demais"},
    };
    for (const auto& b : bad) {
        auto refused = stream::parse_window_request(b.line);
        ASSERT_FALSE(refused) << b.line;
        EXPECT_EQ(refused.error().text(), b.error);
    }
    auto missing = stream::parse_window_request(R"({"peer":"10.0.0.2:80"})");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("key"), std::string::npos);
}

}  // namespace
}  // namespace kiv
