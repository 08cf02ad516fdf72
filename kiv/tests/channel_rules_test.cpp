#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "channel/arrange_rules.hpp"
#include "channel/audio_rules.hpp"
#include "channel/desk_rules.hpp"
#include "channel/mirror_rules.hpp"
#include "channel/session_key.hpp"

using namespace kiv::channel;
using kiv::settings::Edge;
using kiv::settings::PhoneScreen;
using kiv::settings::Placement;

// ---- arrangement -------------------------------------------------------------------------

namespace {

Arrange arrange(Edge side, double offset, std::uint64_t at, std::optional<double> x = {},
                std::optional<double> y = {}) {
    return {.side = side, .offset = offset, .x = x, .y = y, .at = at};
}

Placement place(Edge edge, double offset, std::uint64_t at, std::optional<double> x = {},
                std::optional<double> y = {}) {
    return {.edge = edge, .offset = offset, .x = x, .y = y, .at = at};
}

}  // namespace

TEST(ArrangeRules, MessageTurnsThePlacementAround) {
    const std::pair<Edge, Edge> pairs[] = {{Edge::Left, Edge::Right},
                                           {Edge::Right, Edge::Left},
                                           {Edge::Top, Edge::Bottom},
                                           {Edge::Bottom, Edge::Top}};
    for (auto [edge, side] : pairs) {
        Placement placement{.edge = edge, .offset = 1.7, .x = -0.25, .y = 2.0, .at = 42};
        // Only the edge turns; the offset is clamped by the receiver, not here.
        EXPECT_EQ(arrange_from_placement(placement), arrange(side, 1.7, 42, -0.25, 2.0));
    }
    EXPECT_EQ(arrange_from_placement(default_placement()), arrange(Edge::Left, 0.5, 1));
}

TEST(ArrangeRules, TakeOrDrop) {
    const Extent peer{3840, 1080};  // two monitors side by side
    const Extent local{1920, 1200};
    const Placement stored = place(Edge::Left, 0.5, 100);
    const Placement stored_free = place(Edge::Left, 0.5, 100, -1.0, 0.0);
    struct Case {
        const char* what;
        Arrange message;
        std::optional<Placement> stored;
        std::optional<Placement> taken;
    };
    const Case cases[] = {
        {"nothing stored takes even at 0", arrange(Edge::Top, 0.3, 0), std::nullopt,
         place(Edge::Top, 0.3, 0)},
        {"offset above 1 is stored as 1", arrange(Edge::Right, 1.7, 5), std::nullopt,
         place(Edge::Right, 1, 5)},
        {"offset below 0 is stored as 0", arrange(Edge::Right, -0.2, 5), std::nullopt,
         place(Edge::Right, 0, 5)},
        {"newer at wins", arrange(Edge::Bottom, 0.5, 101), stored, place(Edge::Bottom, 0.5, 101)},
        {"older at is dropped", arrange(Edge::Bottom, 0.5, 99), stored, std::nullopt},
        {"missing at loses to a stored time", arrange(Edge::Bottom, 0.5, 0), stored, std::nullopt},
        {"equal at, neither free: taken", arrange(Edge::Bottom, 0.5, 100), stored,
         place(Edge::Bottom, 0.5, 100)},
        {"equal at, stored free and message not: dropped", arrange(Edge::Bottom, 0.5, 100),
         stored_free, std::nullopt},
        {"equal at, message free: taken and rescaled", arrange(Edge::Right, 0.5, 100, 0.5, -0.25),
         stored_free, place(Edge::Right, 0.5, 100, -1.0, 0.225)},
        {"x without y stores no free position", arrange(Edge::Right, 0.5, 101, 0.5), stored_free,
         place(Edge::Right, 0.5, 101)},
        {"repeat within 0.02 changes nothing", arrange(Edge::Left, 0.515, 500), stored,
         std::nullopt},
        {"offset 0.02 away is a change", arrange(Edge::Left, 0.53, 500), stored,
         place(Edge::Left, 0.53, 500)},
        {"same free position repeats", arrange(Edge::Left, 0.5, 500, 0.5, 0.0), stored_free,
         std::nullopt},
        {"free position dropped on one side is a change", arrange(Edge::Left, 0.5, 500),
         stored_free, place(Edge::Left, 0.5, 500)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(take_arrange(c.message, c.stored, peer, local), c.taken) << c.what;
}

TEST(ArrangeRules, FreePositionNeedsBothComputersMonitors) {
    const Arrange message = arrange(Edge::Left, 0.5, 7, 1.0, 1.0);
    const Placement without = place(Edge::Left, 0.5, 7);
    EXPECT_EQ(take_arrange(message, std::nullopt, std::nullopt, Extent{100, 100}), without);
    EXPECT_EQ(take_arrange(message, std::nullopt, Extent{100, 100}, std::nullopt), without);
    EXPECT_EQ(take_arrange(message, std::nullopt, Extent{100, 100}, Extent{0, 100}), without);
    // A position too large for a float would be written as null and lose a coordinate.
    const Arrange huge = arrange(Edge::Left, 0.5, 7, 1e308, 1.0);
    EXPECT_EQ(take_arrange(huge, std::nullopt, Extent{1 << 20, 1}, Extent{1, 1}), without);
}

TEST(ArrangeRules, MonitorsExtent) {
    EXPECT_FALSE(monitors_extent({}));
    // A monitor left of and above the main one, and one far to the right.
    const kiv::Rect monitors[] = {
        {.x = 0, .y = 0, .w = 1920, .h = 1080},
        {.x = -1280, .y = -1024, .w = 1280, .h = 1024},
        {.x = 2147481647, .y = 0, .w = 2000, .h = 10},
    };
    auto extent = monitors_extent(monitors);
    ASSERT_TRUE(extent);
    EXPECT_EQ(extent->width, 2147483647LL + 1280);  // no 32-bit overflow
    EXPECT_EQ(extent->height, 1024 + 1080);
}

TEST(ArrangeRules, FirstMeetingSettlesOnBothSides) {
    // A creates the default (B on its right) and tells B; B stores A on its left.
    auto on_b = take_arrange(arrange_from_placement(default_placement()), std::nullopt,
                             std::nullopt, std::nullopt);
    ASSERT_TRUE(on_b);
    EXPECT_EQ(*on_b, place(Edge::Left, 0.5, 1));
    // When B sends its placement at the next session, A finds it already stored.
    EXPECT_EQ(take_arrange(arrange_from_placement(*on_b), default_placement(), std::nullopt,
                           std::nullopt),
              std::nullopt);
    EXPECT_EQ(side_words(Edge::Left), "à esquerda");
    EXPECT_EQ(side_words(Edge::Bottom), "abaixo");
}

TEST(ArrangeRules, WhoStartsByIdentifierOrder) {
    struct Case {
        std::string_view self, peer;
        bool creates_default, sends_phones;
    };
    const Case cases[] = {
        {"0a", "0b", true, false},  {"0b", "0a", false, true},
        {"ab", "ab", true, false},  {"ab", "abc", true, false},     // a prefix sorts first
        {"abc", "ab", false, true}, {"\x7f", "\x80", true, false},  // bytes compare unsigned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(creates_default_placement(c.self, c.peer), c.creates_default) << c.self;
        EXPECT_EQ(sends_phone_screens_first(c.self, c.peer), c.sends_phones) << c.self;
    }
}

// ---- remote desks --------------------------------------------------------------------------

TEST(DeskRules, ClockOffsetFromTheShortestRoundTrip) {
    EXPECT_EQ(clock_offset({}), std::nullopt);
    const ClockSample samples[] = {
        {.sent = 1000, .received = 1100, .host = 5000},  // rtt 100
        {.sent = 2000, .received = 2041, .host = 7000},  // rtt 41: kept
        {.sent = 3000, .received = 3041, .host = 9999},  // equal rtt: the earlier one stays
    };
    EXPECT_EQ(clock_offset(samples), 7000 - 2020);  // half-sum rounded down
    // A host clock behind the viewer's gives a negative offset.
    const ClockSample behind[] = {{.sent = 10'000, .received = 10'010, .host = 4}};
    EXPECT_EQ(clock_offset(behind), 4 - 10'005);
    // An answer "before" the request counts as a round trip of 0, and wins.
    const ClockSample jumped[] = {{.sent = 100, .received = 150, .host = 0},
                                  {.sent = 500, .received = 400, .host = 1000}};
    EXPECT_EQ(clock_offset(jumped), 1000 - 450);
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const ClockSample extreme[] = {{.sent = max, .received = max, .host = 0}};
    EXPECT_EQ(clock_offset(extreme), std::numeric_limits<std::int64_t>::min());
    const ClockSample extreme_host[] = {{.sent = 0, .received = 0, .host = max}};
    EXPECT_EQ(clock_offset(extreme_host), std::numeric_limits<std::int64_t>::max());
}

TEST(DeskRules, CodecChoice) {
    using List = std::vector<std::string>;
    EXPECT_EQ(choose_codec(List{"hevc"}), "hevc");
    EXPECT_EQ(choose_codec(List{"av1", "h264"}), "h264");
    EXPECT_EQ(choose_codec(List{"h264", "hevc"}), "h264");
    EXPECT_EQ(choose_codec(List{"H264"}), std::nullopt);
    EXPECT_EQ(choose_codec(List{}), std::nullopt);
    EXPECT_EQ(no_common_codec_reason(List{"H264", "vp9"}),
              "nenhum formato de vídeo em comum (H264, vp9)");
    EXPECT_EQ(viewer_codecs_error("mesa\n", List{"H264"}), "mesa\\n só mostra H264");
}

TEST(DeskRules, RateAndFrameRateLimits) {
    struct Case {
        std::uint32_t max_kbps, floor, ceiling, start;
    };
    const Case cases[] = {{0, 2000, 2000, 2000},
                          {1999, 2000, 2000, 2000},
                          {5000, 5000, 5000, 5000},
                          {60000, 8000, 60000, 20000},
                          {300000, 8000, 200000, 20000},
                          {std::numeric_limits<std::uint32_t>::max(), 8000, 200000, 20000}};
    for (const Case& c : cases) {
        RateLimits limits = rate_limits(c.max_kbps);
        EXPECT_EQ(limits.floor, c.floor) << c.max_kbps;
        EXPECT_EQ(limits.ceiling, c.ceiling) << c.max_kbps;
        EXPECT_EQ(limits.start, c.start) << c.max_kbps;
    }
    EXPECT_EQ(desk_fps(0), 10u);
    EXPECT_EQ(desk_fps(60), 60u);
    EXPECT_EQ(desk_fps(500), 120u);
}

TEST(DeskRules, ViewToVirtualDisplaySize) {
    EXPECT_EQ(virtual_display_size(std::nullopt), std::nullopt);
    EXPECT_EQ(virtual_display_size(PixelSize{1920, 479}), std::nullopt);
    EXPECT_EQ(virtual_display_size(PixelSize{639, 1000}), std::nullopt);
    EXPECT_EQ(virtual_display_size(PixelSize{640, 480}), (PixelSize{640, 480}));
    EXPECT_EQ(virtual_display_size(PixelSize{2561, 1441}), (PixelSize{2560, 1440}));
}

TEST(DeskRules, LabelsMonitorsAndDialPort) {
    EXPECT_EQ(desk_name("Estúdio", 0), "Estúdio · monitor 1");
    EXPECT_EQ(desk_name("", 4294967295u), " · monitor 4294967296");
    EXPECT_EQ(offered_monitors(0), 0u);
    EXPECT_EQ(offered_monitors(3), 3u);
    EXPECT_EQ(desk_dial_port(DeskSource{.monitors = 1, .port = 5000}, 6000), 5000);
    EXPECT_EQ(desk_dial_port(DeskSource{.monitors = 1, .port = 0}, 6000),
              6000);  // a DeskSource without port
    EXPECT_EQ(desk_dial_port(DeskSource{.monitors = 1, .port = 0}, 0), std::nullopt);
    EXPECT_EQ(desk_dial_port(DeskSource{.monitors = 1, .port = 0}, std::nullopt), std::nullopt);
}

TEST(SessionKey, HexOfEitherCaseAndExactlyThirtyTwoBytes) {
    SessionKey key;
    for (std::size_t i = 0; i < key.size(); ++i)
        key.data()[i] = static_cast<std::uint8_t>(i * 8 + 5);
    const std::string hex = session_key_hex(key);
    EXPECT_EQ(hex.substr(0, 8), "050d151d");
    EXPECT_EQ(parse_session_key(hex), key);
    std::string upper = hex;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(parse_session_key(upper), key);
    const std::string bad[] = {hex.substr(0, 62),   hex.substr(0, 63),       hex + "00",
                               "g" + hex.substr(1), hex.substr(0, 63) + " ", ""};
    for (const std::string& text : bad) {
        auto parsed = parse_session_key(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().text(), "chave de sessão inválida");
    }
}

// ---- audio ---------------------------------------------------------------------------------

TEST(AudioRules, NewerListenerWins) {
    struct Case {
        bool listening;
        std::uint64_t own, received;
        bool yields;
    };
    const Case cases[] = {{true, 1000, 2000, true}, {true, 1000, 1000, false},
                          {true, 1000, 999, false}, {false, 1000, 2000, false},
                          {true, 0, 0, false},      {true, 5, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(audio_take_yields(c.listening, c.own, c.received), c.yields)
            << c.listening << " " << c.own << " " << c.received;
}

TEST(AudioRules, SourceAnnouncesTheOneStream) {
    EXPECT_EQ(
        audio_start(4000),
        (AudioStart{.udp_port = 4000, .rate = 48000, .channels = 2, .frame_ms = 10, .kbps = 128}));
}

// ---- phone mirroring -----------------------------------------------------------------------

TEST(MirrorRules, OfferTargetOnlyForOwnMonitor) {
    const PhoneScreenMap screens = {
        {"phone-a", {.computer = "self", .monitor = 2, .at = 1}},
        {"phone-b", {.computer = "self", .monitor = std::nullopt, .at = 1}},
        {"phone-c", {.computer = "other", .monitor = 1, .at = 1}},
    };
    EXPECT_EQ(mirror_target(screens, "phone-a", "self", "Sala"), "Monitor 2 · Sala");
    EXPECT_EQ(mirror_target(screens, "phone-b", "self", "Sala"), std::nullopt);
    EXPECT_EQ(mirror_target(screens, "phone-c", "self", "Sala"), std::nullopt);
    EXPECT_EQ(mirror_target(screens, "phone-z", "self", "Sala"), std::nullopt);
}

TEST(MirrorRules, HelloRefusalLooksAtTheCodecFirst) {
    EXPECT_EQ(mirror_refusal("h264", true), std::nullopt);
    EXPECT_EQ(mirror_refusal("H264", true), "codec");
    EXPECT_EQ(mirror_refusal("hevc", false), "codec");
    EXPECT_EQ(mirror_refusal("h264", false), "noviewer");
}

TEST(MirrorRules, FramePayloads) {
    std::vector<std::uint8_t> payload(9, 0);
    EXPECT_EQ(parse_phone_frame(payload), std::nullopt);
    EXPECT_EQ(parse_phone_frame({}), std::nullopt);
    payload.push_back(0x65);
    auto frame = parse_phone_frame(payload);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->keyframe);
    EXPECT_EQ(frame->payload.size(), 10u);  // passed on whole
    payload[0] = 3;
    EXPECT_TRUE(parse_phone_frame(payload)->keyframe);
    payload[0] = 2;
    EXPECT_FALSE(parse_phone_frame(payload)->keyframe);
}

TEST(MirrorRules, RotationModulo360) {
    EXPECT_EQ(shown_rotation(450), 90u);
    EXPECT_EQ(shown_rotation(360), 0u);
    EXPECT_EQ(shown_size(720, 960, 450), (ShownSize{960, 720}));
    EXPECT_EQ(shown_size(720, 960, 180), (ShownSize{720, 960}));
    EXPECT_EQ(shown_size(720, 960, 270), (ShownSize{960, 720}));
    EXPECT_EQ(shown_size(720, 960, 45), (ShownSize{720, 960}));
}

TEST(MirrorRules, OnlyControlMessagesReachThePhone) {
    const Msg control[] = {MirrorTouch{.action = "down", .x = 0, .y = 0},
                           MirrorScroll{.x = 0, .y = 0, .dx = 0, .dy = 1}, MirrorKey{.key = "back"},
                           MirrorText{.text = "a"}, MirrorKeyframe{}};
    for (const Msg& m : control)
        EXPECT_TRUE(check_mirror_control(m)) << variant(m);
    const Msg other[] = {MirrorBye{.reason = "closed"}, MirrorStop{}, Ping{}, Unknown{}};
    for (const Msg& m : other) {
        auto checked = check_mirror_control(m);
        ASSERT_FALSE(checked) << variant(m);
        EXPECT_EQ(checked.error().text(), "mensagem que não é de controle da tela do celular");
    }
}

TEST(MirrorRules, MergeTakesOnlyNewerOrMissingEntries) {
    PhoneScreenMap local = {
        {"p1", {.computer = "a", .monitor = 1, .at = 100}},
        {"p2", {.computer = "a", .monitor = 2, .at = 100}},
        {"p3", {.computer = "a", .monitor = 3, .at = 100}},
    };
    const PhoneScreenMap before = local;
    // Equal and older entries change nothing, and the sender's missing p3 is not a removal.
    EXPECT_FALSE(merge_phone_screens(local, {{"p1", {.computer = "b", .monitor = 9, .at = 100}},
                                             {"p2", {.computer = "b", .monitor = 9, .at = 50}}}));
    EXPECT_EQ(local, before);
    EXPECT_FALSE(merge_phone_screens(local, {}));

    EXPECT_TRUE(merge_phone_screens(local, {{"p1", {.computer = "b", .monitor = 9, .at = 101}},
                                            {"p4", {.computer = "b", .monitor = 0, .at = 0}}}));
    EXPECT_EQ(local.at("p1"), (PhoneScreen{.computer = "b", .monitor = 9, .at = 101}));
    EXPECT_EQ(local.at("p4"), (PhoneScreen{.computer = "b", .monitor = 0, .at = 0}));
    EXPECT_EQ(local.at("p3"), before.at("p3"));
    EXPECT_EQ(local.size(), 4u);
}
