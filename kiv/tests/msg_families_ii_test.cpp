#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "channel/msg.hpp"
#include "support/support.hpp"

using namespace kiv::channel;

namespace {

struct Case {
    std::string_view in;
    // What serialize_msg writes for the message read, or the reading error after "!".
    std::string_view out;
};

void check(std::span<const Case> cases) {
    for (const Case& c : cases) {
        auto msg = deserialize_msg(std::string(c.in));
        if (c.out.starts_with('!')) {
            ASSERT_FALSE(msg) << c.in;
            EXPECT_EQ(msg.error().text(), c.out.substr(1)) << c.in;
            continue;
        }
        ASSERT_TRUE(msg) << c.in << ": " << msg.error().text();
        auto written = serialize_msg(*msg);
        ASSERT_TRUE(written) << c.in;
        std::string text(written->begin(), written->end());
        EXPECT_EQ(text, c.out) << c.in;
        // What is written reads back as the same message.
        auto again = deserialize_msg(text);
        ASSERT_TRUE(again) << text;
        EXPECT_EQ(*again, *msg) << text;
    }
}

}  // namespace

TEST(ArrangeMsg, FormsDefaultsAndErrors) {
    const Case cases[] = {
        {R"({"t":"Arrange","side":"left","offset":0.5,"at":1})",
         R"({"t":"Arrange","side":"left","offset":0.5,"at":1})"},
        {R"({"offset":1,"side":"top","t":"Arrange","extra":[1]})",
         R"({"t":"Arrange","side":"top","offset":1.0,"at":0})"},
        {R"({"t":"Arrange","side":"right","offset":0.25,"x":1.5,"y":null})",
         R"({"t":"Arrange","side":"right","offset":0.25,"x":1.5,"at":0})"},
        {R"(["Arrange","bottom",0.25])", R"({"t":"Arrange","side":"bottom","offset":0.25,"at":0})"},
        {R"(["Arrange","bottom",0.25,null,-2,9])",
         R"({"t":"Arrange","side":"bottom","offset":0.25,"y":-2.0,"at":9})"},
        {R"(["Arrange","right"])",
         "!invalid length 1, expected struct variant Msg::Arrange with 5 elements"},
        {R"(["Arrange","right",0,0,0,0,0])", "!invalid length 6, expected 5 elements in sequence"},
        {R"({"t":"Arrange","side":{"top":null},"offset":0})",
         R"({"t":"Arrange","side":"top","offset":0.0,"at":0})"},
        {R"({"t":"Arrange","side":{"left":{}},"offset":0})",
         R"({"t":"Arrange","side":"left","offset":0.0,"at":0})"},
        {R"({"t":"Arrange","side":"Left","offset":0})",
         "!unknown variant `Left`, expected one of `left`, `right`, `top`, `bottom`"},
        {R"({"t":"Arrange","side":{"up":null},"offset":0})",
         "!unknown variant `up`, expected one of `left`, `right`, `top`, `bottom`"},
        {R"({"t":"Arrange","side":{"top":1},"offset":0})",
         "!invalid type: integer `1`, expected unit"},
        {R"({"t":"Arrange","side":{},"offset":0})",
         "!invalid value: map, expected map with a single key"},
        {R"({"t":"Arrange","side":5,"offset":0})",
         "!invalid type: integer `5`, expected string or map"},
        {R"({"t":"Arrange","side":"left"})", "!missing field `offset`"},
        {R"({"t":"Arrange","offset":0.5})", "!missing field `side`"},
        {R"({"t":"Arrange","side":"left","offset":null})", "!invalid type: null, expected f64"},
        {R"({"t":"Arrange","side":"left","offset":0,"at":-1})",
         "!invalid value: integer `-1`, expected u64"},
    };
    check(cases);
}

TEST(ProbeMsg, FormsDefaultsAndErrors) {
    const Case cases[] = {
        {R"({"t":"ProbeBye","x":1})", R"({"t":"ProbeBye"})"},
        {R"({"t":"ProbeHello","token":"0011223344556677","udp_port":5000,"link":{"kind":"Local"}})",
         R"({"t":"ProbeHello","token":"0011223344556677","udp_port":5000,"link":{"kind":"Local","band_mhz":null,"channel":null,"width_mhz":null,"rssi_dbm":null,"rate_mbps":null}})"},
        {R"({"t":"ProbeReady","udp_port":1,"link":{}})",
         R"({"t":"ProbeReady","udp_port":1,"link":{"kind":"Unknown","band_mhz":null,"channel":null,"width_mhz":null,"rssi_dbm":null,"rate_mbps":null}})"},
        {R"(["ProbeReady",1,["Wifi",5000,36,80,-61,866]])",
         R"({"t":"ProbeReady","udp_port":1,"link":{"kind":"Wifi","band_mhz":5000,"channel":36,"width_mhz":80,"rssi_dbm":-61,"rate_mbps":866}})"},
        {R"(["ProbeReady",1,["Wired",null]])",
         R"({"t":"ProbeReady","udp_port":1,"link":{"kind":"Wired","band_mhz":null,"channel":null,"width_mhz":null,"rssi_dbm":null,"rate_mbps":null}})"},
        {R"(["ProbeReady",1,["Wired",1,2,3,4,5,6]])",
         "!invalid length 7, expected 6 elements in sequence"},
        {R"({"t":"ProbeReady","udp_port":1,"link":{"kind":"wifi"}})",
         R"({"t":"ProbeReady","udp_port":1,"link":{"kind":"Unknown","band_mhz":null,"channel":null,"width_mhz":null,"rssi_dbm":null,"rate_mbps":null}})"},
        {R"({"t":"ProbeReady","udp_port":1,"link":{"kind":"WiFi"}})",
         R"({"t":"ProbeReady","udp_port":1,"link":{"kind":"Unknown","band_mhz":null,"channel":null,"width_mhz":null,"rssi_dbm":null,"rate_mbps":null}})"},
        {R"({"t":"ProbeReady","udp_port":1,"link":{"kind":{"Wired":null}}})",
         R"({"t":"ProbeReady","udp_port":1,"link":{"kind":"Wired","band_mhz":null,"channel":null,"width_mhz":null,"rssi_dbm":null,"rate_mbps":null}})"},
        {R"({"t":"ProbeReady","udp_port":1,"link":{"kind":{"Fibre":{}}}})",
         R"({"t":"ProbeReady","udp_port":1,"link":{"kind":"Unknown","band_mhz":null,"channel":null,"width_mhz":null,"rssi_dbm":null,"rate_mbps":null}})"},
        {R"({"t":"ProbeReady","udp_port":1,"link":{"kind":null}})",
         "!invalid type: null, expected string or map"},
        {R"({"t":"ProbeReady","udp_port":1,"link":{"kind":{"Wired":1}}})",
         "!invalid type: integer `1`, expected unit"},
        {R"({"t":"ProbeReady","udp_port":1,"link":{"kind":{"Wired":null,"Wifi":null}}})",
         "!invalid value: map, expected map with a single key"},
        {R"({"t":"ProbeReady","udp_port":1,"link":{"band_mhz":-1}})",
         "!invalid value: integer `-1`, expected u32"},
        {R"({"t":"ProbeReady","udp_port":1,"link":{"kind":"Wired","kind":"Wired"}})",
         "!duplicate field `kind`"},
        {R"({"t":"ProbeReady","udp_port":1,"link":5})",
         "!invalid type: integer `5`, expected struct LinkInfo"},
        {R"({"t":"ProbeReady","udp_port":65536,"link":{}})",
         "!invalid value: integer `65536`, expected u16"},
        {R"(["ProbeTrain",1,2000,100,true])",
         R"({"t":"ProbeTrain","id":1,"kbps":2000,"ms":100,"from_initiator":true})"},
        {R"({"t":"ProbeTrain","id":1,"kbps":2000,"ms":100})", "!missing field `from_initiator`"},
        {R"(["ProbeTrain",1,2000,100])",
         "!invalid length 3, expected struct variant Msg::ProbeTrain with 4 elements"},
        {R"(["ProbeGo"])",
         "!invalid length 0, expected struct variant Msg::ProbeGo with 1 element"},
        {R"(["ProbeSent",7,4294967295])", R"({"t":"ProbeSent","id":7,"sent":4294967295})"},
        {R"({"t":"ProbeStats","id":7,"stats":{"span_ms":12}})",
         R"({"t":"ProbeStats","id":7,"stats":{"received":0,"span_ms":12.0,"jitter_ms":0.0,"max_gap_ms":0.0}})"},
        {R"(["ProbeStats",7,[3,1.5]])",
         R"({"t":"ProbeStats","id":7,"stats":{"received":3,"span_ms":1.5,"jitter_ms":0.0,"max_gap_ms":0.0}})"},
        {R"({"t":"ProbeStats","id":7,"stats":{"received":3.5}})",
         "!invalid type: floating point `3.5`, expected u32"},
        {R"({"t":"ProbeStats","id":7,"stats":{"jitter_ms":null}})",
         "!invalid type: null, expected f64"},
        {R"({"t":"ProbeStats","id":7,"stats":5})",
         "!invalid type: integer `5`, expected struct TrainStats"},
        {R"(["ProbeStats",7,[1,2,3,4,5]])", "!invalid length 5, expected 4 elements in sequence"},
    };
    check(cases);
}

TEST(ProbeMsg, NonFiniteStatsAreWrittenAsNull) {
    Msg msg = ProbeStats{.id = 1,
                         .stats = {.received = 2,
                                   .span_ms = std::numeric_limits<double>::infinity(),
                                   .jitter_ms = std::nan(""),
                                   .max_gap_ms = 0.5}};
    auto written = serialize_msg(msg);
    ASSERT_TRUE(written);
    EXPECT_EQ(
        std::string(written->begin(), written->end()),
        R"({"t":"ProbeStats","id":1,"stats":{"received":2,"span_ms":null,"jitter_ms":null,"max_gap_ms":0.5}})");
}

TEST(DeskMsg, FormsDefaultsAndErrors) {
    const std::string key(64, 'a');
    const Case cases[] = {
        {R"({"t":"StreamHello","key":"k","udp_port":1,"width":2,"height":3,"fps":4})",
         R"({"t":"StreamHello","key":"k","udp_port":1,"width":2,"height":3,"fps":4,"fullscreen":false})"},
        {R"(["StreamHello","k",1,2,3])",
         "!invalid length 4, expected struct variant Msg::StreamHello with 6 elements"},
        {R"(["StreamReady",9])", R"({"t":"StreamReady","udp_port":9})"},
        {R"({"t":"StreamBye","reason":1})", R"({"t":"StreamBye"})"},
        {R"(["DeskTime",1,0])", R"({"t":"DeskTime","t0":1,"t1":0})"},
        {R"(["DeskTime",1])",
         "!invalid length 1, expected struct variant Msg::DeskTime with 2 elements"},
        {R"({"t":"DeskOpen","monitor":0,"key":"k","udp_port":1,"max_kbps":60000,"fps":60})",
         R"({"t":"DeskOpen","monitor":0,"key":"k","udp_port":1,"max_kbps":60000,"fps":60,"codecs":["hevc"],"os":"macos","view":null})"},
        {R"({"t":"DeskOpen","monitor":0,"key":"k","udp_port":1,"max_kbps":1,"fps":1,"view":null,"codecs":[]})",
         R"({"t":"DeskOpen","monitor":0,"key":"k","udp_port":1,"max_kbps":1,"fps":1,"codecs":[],"os":"macos","view":null})"},
        {R"(["DeskOpen",1,"k",2,3,4])",
         R"({"t":"DeskOpen","monitor":1,"key":"k","udp_port":2,"max_kbps":3,"fps":4,"codecs":["hevc"],"os":"macos","view":null})"},
        {R"(["DeskOpen",1,"k",2,3,4,["h264","hevc"],"linux",[2560,1440]])",
         R"({"t":"DeskOpen","monitor":1,"key":"k","udp_port":2,"max_kbps":3,"fps":4,"codecs":["h264","hevc"],"os":"linux","view":[2560,1440]})"},
        {R"(["DeskOpen",1,"k",2,3])",
         "!invalid length 4, expected struct variant Msg::DeskOpen with 8 elements"},
        {R"(["DeskOpen",1,"k",2,3,4,[],"",null,0])",
         "!invalid length 9, expected 8 elements in sequence"},
        {R"(["DeskOpen",1,"k",2,3,4,[],"",[1,2,3]])",
         "!invalid length 3, expected 2 elements in sequence"},
        {R"(["DeskOpen",1,"k",2,3,4,[],"",[1]])", "!invalid length 1, expected a tuple of size 2"},
        {R"(["DeskOpen",1,"k",2,3,4,[],"",5])",
         "!invalid type: integer `5`, expected a tuple of size 2"},
        {R"(["DeskOpen",1,"k",2,3,4,[],"",[1,-2]])", "!invalid value: integer `-2`, expected u32"},
        {R"(["DeskOpen",1,"k",2,3,4,null])", "!invalid type: null, expected a sequence"},
        {R"(["DeskOpen",1,"k",2,3,4,[5]])", "!invalid type: integer `5`, expected a string"},
        {R"({"t":"DeskReady","udp_port":1,"width":2,"height":3,"area":[0,0,10,20],"monitors":1,"name":"n"})",
         R"({"t":"DeskReady","udp_port":1,"width":2,"height":3,"area":{"x":0,"y":0,"w":10,"h":20},"monitors":1,"name":"n","codec":"hevc"})"},
        {R"({"t":"DeskReady","udp_port":1,"width":2,"height":3,"monitors":1,"name":"n"})",
         "!missing field `area`"},
        {R"(["DeskReady",1,2,3,[0,0,1,1],1])",
         "!invalid length 5, expected struct variant Msg::DeskReady with 7 elements"},
        {R"({"t":"DeskSource","monitors":2})", R"({"t":"DeskSource","monitors":2,"port":0})"},
        {R"(["DeskSource",2,40000])", R"({"t":"DeskSource","monitors":2,"port":40000})"},
        {R"(["DeskSource"])",
         "!invalid length 0, expected struct variant Msg::DeskSource with 2 elements"},
        {R"(["DeskBye","fim"])", R"({"t":"DeskBye","reason":"fim"})"},
    };
    check(cases);
}

TEST(AudioMsg, FormsDefaultsAndErrors) {
    const Case cases[] = {
        {R"({"t":"AudioTake"})", R"({"t":"AudioTake","since":0})"},
        {R"(["AudioTake"])", R"({"t":"AudioTake","since":0})"},
        {R"(["AudioTake",18446744073709551615])",
         R"({"t":"AudioTake","since":18446744073709551615})"},
        {R"(["AudioCall"])", R"({"t":"AudioCall"})"},
        {R"({"t":"AudioCallback","x":null})", R"({"t":"AudioCallback"})"},
        {R"(["AudioListen","k",1,true])",
         R"({"t":"AudioListen","key":"k","udp_port":1,"mute":true})"},
        {R"({"t":"AudioListen","key":"k","udp_port":1})", "!missing field `mute`"},
        {R"(["AudioListen","k",1])",
         "!invalid length 2, expected struct variant Msg::AudioListen with 3 elements"},
        {R"(["AudioStart",1,48000,2,10,128])",
         R"({"t":"AudioStart","udp_port":1,"rate":48000,"channels":2,"frame_ms":10,"kbps":128})"},
        {R"(["AudioStart",1,48000,256,10,128])", "!invalid value: integer `256`, expected u8"},
        {R"(["AudioStart",1,48000,2,10])",
         "!invalid length 4, expected struct variant Msg::AudioStart with 5 elements"},
        {R"({"t":"AudioBye"})", "!missing field `reason`"},
        {R"(["AudioBye"])",
         "!invalid length 0, expected struct variant Msg::AudioBye with 1 element"},
    };
    check(cases);
}

TEST(MirrorMsg, FormsDefaultsAndErrors) {
    const Case cases[] = {
        {R"({"t":"MirrorHello","width":720,"height":960,"codec":"h264"})",
         R"({"t":"MirrorHello","width":720,"height":960,"codec":"h264","control":false,"rotation":0})"},
        {R"({"t":"MirrorOffer"})", R"({"t":"MirrorOffer","target":null})"},
        {R"(["MirrorOffer","Monitor 1 · Sala"])",
         R"({"t":"MirrorOffer","target":"Monitor 1 · Sala"})"},
        {R"(["MirrorOffer"])",
         "!invalid length 0, expected struct variant Msg::MirrorOffer with 1 element"},
        {R"({"t":"MirrorOffer","target":1})", "!invalid type: integer `1`, expected a string"},
        {R"({"t":"MirrorAsk","target":1})", R"({"t":"MirrorAsk"})"},
        {R"(["MirrorSize",720,960])",
         R"({"t":"MirrorSize","width":720,"height":960,"control":false,"rotation":0})"},
        {R"(["MirrorSize",720])",
         "!invalid length 1, expected struct variant Msg::MirrorSize with 4 elements"},
        {R"(["MirrorSize",-1,1])", "!invalid value: integer `-1`, expected u32"},
        {R"(["MirrorSize",4294967296,1])", "!invalid value: integer `4294967296`, expected u32"},
        {R"(["MirrorSize",1.5,1])", "!invalid type: floating point `1.5`, expected u32"},
        {R"(["MirrorSize",1,1,1])", "!invalid type: integer `1`, expected a boolean"},
        {R"(["MirrorSize",1,1,null])", "!invalid type: null, expected a boolean"},
        {R"(["MirrorTouch","down",1,0.5])",
         R"({"t":"MirrorTouch","action":"down","x":1.0,"y":0.5})"},
        {R"(["MirrorScroll",0.5,0.5,0,-3])",
         R"({"t":"MirrorScroll","x":0.5,"y":0.5,"dx":0.0,"dy":-3.0})"},
        {R"({"t":"MirrorKey"})", "!missing field `key`"},
        {R"(["MirrorText","olá 👋"])", R"({"t":"MirrorText","text":"olá 👋"})"},
        {R"({"t":"MirrorText","text":null})", "!invalid type: null, expected a string"},
        {R"(["MirrorKeyframe"])", R"({"t":"MirrorKeyframe"})"},
        {R"(["MirrorBye","closed"])", R"({"t":"MirrorBye","reason":"closed"})"},
        {R"({"t":"PhoneScreens","screens":{}})", R"({"t":"PhoneScreens","screens":{}})"},
        {R"({"t":"PhoneScreens","screens":{"b":{"computer":"c","at":5},"a":["d",2]}})",
         R"({"t":"PhoneScreens","screens":{"a":{"computer":"d","monitor":2,"at":0},"b":{"computer":"c","monitor":null,"at":5}}})"},
        {R"({"t":"PhoneScreens","screens":{"a":["x",1,1],"a":["y",2,2]}})",
         R"({"t":"PhoneScreens","screens":{"a":{"computer":"y","monitor":2,"at":2}}})"},
        {R"({"t":"PhoneScreens","screens":[]})", "!invalid type: sequence, expected a map"},
        {R"({"t":"PhoneScreens","screens":{"a":{"monitor":1}}})", "!missing field `computer`"},
        {R"({"t":"PhoneScreens","screens":{"a":["x"]}})",
         "!invalid length 1, expected struct PhoneScreen with 3 elements"},
        {R"({"t":"PhoneScreens"})", "!missing field `screens`"},
    };
    check(cases);
}

TEST(FamiliesII, DiagnosticTextHidesKeysAndTokens) {
    const std::string key = std::string(64, 'a');
    const std::string messages[] = {
        R"({"t":"DeskOpen","monitor":0,"key":")" + key + R"(","udp_port":1,"max_kbps":1,"fps":1})",
        R"({"t":"AudioListen","key":")" + key + R"(","udp_port":1,"mute":false})",
        R"({"t":"StreamHello","key":")" + key + R"(","udp_port":1,"width":1,"height":1,"fps":1})",
        R"({"t":"ProbeHello","token":")" + key.substr(0, 16) + R"(","udp_port":1,"link":{}})",
    };
    for (const std::string& text : messages) {
        auto msg = deserialize_msg(text);
        ASSERT_TRUE(msg) << text;
        std::string debug = msg_debug(*msg);
        EXPECT_EQ(debug.find("aaaaaaaaaaaaaaaa"), std::string::npos) << debug;
        EXPECT_NE(debug.find(": <oculto>"), std::string::npos) << debug;
        EXPECT_EQ(variant(*msg), text.substr(6, text.find('"', 6) - 6));
    }
}

TEST(FamiliesII, DecodeCommandRewritesTheNewVariants) {
    auto decoded = kiv::test::run({kiv::test::kiv_bin(), "msg", "decode"}, {},
                                  R"(["DeskOpen",1,"k",2,3,4,["h264"],"linux",[1920,1080]])");
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(
        decoded.out,
        R"({"t":"DeskOpen","monitor":1,"key":"k","udp_port":2,"max_kbps":3,"fps":4,"codecs":["h264"],"os":"linux","view":[1920,1080]})"
        "\n");
    auto refused = kiv::test::run({kiv::test::kiv_bin(), "msg", "decode"}, {},
                                  R"({"t":"Arrange","side":"Left","offset":0})");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              "unknown variant `Left`, expected one of `left`, `right`, `top`, `bottom`\n");
}
