// Peer messages: the envelope, its error texts, every variant in both forms, input events, and
// the checks on offered sets.
#include <gtest/gtest.h>

#include <set>

#include "channel/msg.hpp"
#include "clipsync/clip_item.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/support.hpp"

namespace kiv::channel {
namespace {

using input::InputEvent;

std::string written(const Msg& msg) {
    auto text = serialize_msg(msg);
    EXPECT_TRUE(text) << text.error().text();
    return text.value_or("");
}

std::string refusal(std::string_view text) {
    auto msg = deserialize_msg(text);
    if (msg)
        return "accepted as " + msg_debug(*msg);
    return msg.error().text();
}

TEST(MsgWrite, CompactTagFirstDeclarationOrder) {
    struct Case {
        Msg msg;
        std::string text;
    };
    const Case cases[] = {
        {Ping{}, R"({"t":"Ping"})"},
        {Unknown{}, R"({"t":"Unknown"})"},
        {Hello{"Mesa \"1\"\n", Role::Clipboard},
         R"({"t":"Hello","name":"Mesa \"1\"\n","role":"Clipboard"})"},
        {FileAck{true, "/x"}, R"({"t":"FileAck","ok":true,"detail":"/x"})"},
        {DragDrop{}, R"({"t":"DragDrop"})"},
        {Screen{1512, 982, {Rect{0, 0, 1512, 982}}, {}},
         R"({"t":"Screen","w":1512.0,"h":982.0,"monitors":[{"x":0,"y":0,"w":1512,"h":982}]})"},
        {Screen{0, 0, {}, {1, 2}},
         R"({"t":"Screen","w":0.0,"h":0.0,"monitors":[],"numbers":[1,2]})"},
        {Input{InputEvent{InputEvent::Leave{}}}, R"({"t":"Input","event":"Leave"})"},
        {Input{InputEvent{InputEvent::Move{1.5, 2, -3, 0}}},
         R"({"t":"Input","event":{"Move":{"x":1.5,"y":2.0,"dx":-3.0,"dy":0.0}}})"},
        {Input{InputEvent{InputEvent::Move{std::numeric_limits<double>::infinity(), 0, 0, 0}}},
         R"({"t":"Input","event":{"Move":{"x":null,"y":0.0,"dx":0.0,"dy":0.0}}})"},
        {Input{InputEvent{InputEvent::Scroll{-120, 240}}},
         R"({"t":"Input","event":{"Scroll":{"dx":-120,"dy":240}}})"},
        {ClipOffer{true, {{"imagem.png", 42}}},
         R"({"t":"ClipOffer","image":true,"items":[{"name":"imagem.png","size":42}]})"},
        {Intro{"computer", "linux"}, R"({"t":"Intro","kind":"computer","os":"linux"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written(c.msg), c.text);
}

TEST(MsgWrite, LocalInputEventsRefuseToBeWritten) {
    const std::pair<InputEvent, std::string> cases[] = {
        {InputEvent{InputEvent::DragOut{{"/tmp/a"}}}, "DragOut"},
        {InputEvent{InputEvent::DragBackAsk{}}, "DragBackAsk"},
        {InputEvent{InputEvent::DragBackDrop{}}, "DragBackDrop"},
    };
    for (const auto& [event, name] : cases) {
        auto text = serialize_msg(Input{event});
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().text(),
                  "the enum variant InputEvent::" + name + " cannot be serialized");
    }
}

TEST(MsgRead, EnvelopeRules) {
    EXPECT_EQ(msg_debug(*deserialize_msg(R"( {"a":[1,{"b":null}],"t":"Ping"} )")), "Ping");
    EXPECT_EQ(variant(*deserialize_msg(R"({"t":"ping","x":1})")), "Unknown");
    EXPECT_EQ(variant(*deserialize_msg(R"({"t":"Unknown"})")), "Unknown");
    EXPECT_EQ(written(*deserialize_msg(R"({"t":"Nope","x":1})")), R"({"t":"Unknown"})");
    EXPECT_EQ(variant(*deserialize_msg(R"(["Ping"])")), "Ping");
    EXPECT_EQ(*deserialize_msg(R"(["Clipboard","oi"])"), Msg(Clipboard{"oi"}));
    EXPECT_EQ(*deserialize_msg(R"({"t":"Hello","name":"a","role":"Pair","x":1,"x":2})"),
              Msg(Hello{"a", Role::Pair}));
    EXPECT_EQ(*deserialize_msg(R"({"t":"Hello","name":"a","role":{"Desk":{}}})"),
              Msg(Hello{"a", Role::Desk}));
    EXPECT_EQ(*deserialize_msg(R"({"t":"Screen","w":1920,"h":1080})"),
              Msg(Screen{1920.0, 1080.0, {}, {}}));
    EXPECT_EQ(*deserialize_msg(R"({"t":"Screen","w":1,"h":2,"monitors":[[-1,2,3,4]]})"),
              Msg(Screen{1, 2, {Rect{-1, 2, 3, 4}}, {}}));
    EXPECT_EQ(*deserialize_msg(R"({"t":"ClipOffer","image":false,"items":[["a/b",7]]})"),
              Msg(ClipOffer{false, {{"a/b", 7}}}));
    EXPECT_EQ(*deserialize_msg(R"({"t":"MirrorOffer"})"), Msg(MirrorOffer{}));
    std::string payload = R"({"t":"FileEnd","sha256":"ab"})";
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    EXPECT_EQ(*deserialize_msg(bytes), Msg(FileEnd{"ab"}));
}

TEST(MsgRead, RefusalTexts) {
    struct Case {
        std::string text, error;
    };
    const std::string roles =
        "one of `Daemon`, `Transfer`, `Pair`, `Probe`, `Stream`, `Clipboard`, `Drop`, `Mirror`, "
        "`Audio`, `Desk`";
    const std::string kinds = "one of `Enter`, `Leave`, `Move`, `Button`, `Scroll`, `Key`";
    const Case cases[] = {
        // Found while walking the text: with a position.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "missing field `t` at line 1 column 2"},
        {"[]", "missing field `t` at line 1 column 2"},
        {"{\"a\":1,\n\"b\":2}", "missing field `t` at line 2 column 6"},
        {R"({"t":"Ping","t":"Ping"})", "duplicate field `t` at line 1 column 15"},
        {R"({"t":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 6"},
        {R"({"t":[1]})", "invalid type: sequence, expected variant identifier at line 1 column 5"},
        {R"([true])",
         "invalid type: boolean `true`, expected variant identifier at line 1 column 5"},
        {"5", "invalid type: integer `5`, expected internally tagged enum Msg at line 1 column 1"},
        {R"("Ping")",
         "invalid type: string \"Ping\", expected internally tagged enum Msg at line 1 column 6"},
        {"null", "invalid type: null, expected internally tagged enum Msg at line 1 column 4"},
        {R"({"t":"Ping"} {})", "trailing characters at line 1 column 14"},
        {R"({"t":"Ping","a":[1,]})", "trailing comma at line 1 column 20"},
        {"[\"Ping\"," + std::string(127, '[') + std::string(127, ']') + "]",
         "recursion limit exceeded at line 1 column 135"},
        {"{\"a\":" + std::string(127, '[') + std::string(127, ']') + ",\"t\":\"Ping\"}",
         "recursion limit exceeded at line 1 column 132"},
        // Found in the fields: no position.
        {R"({"t":"Hello","name":"a"} x)", "missing field `role`"},
        {R"({"t":"Hello","role":"Daemon"})", "missing field `name`"},
        {R"({"t":"Hello","name":"a","role":"daemon"})",
         "unknown variant `daemon`, expected " + roles},
        {R"({"t":"Hello","name":"a","role":{}})",
         "invalid value: map, expected map with a single key"},
        {R"({"t":"Hello","name":"a","role":{"Daemon":1}})",
         "invalid type: integer `1`, expected unit"},
        {R"({"t":"Hello","name":"a","role":5})",
         "invalid type: integer `5`, expected string or map"},
        {R"({"t":"Clipboard","text":"a","text":"b"})", "duplicate field `text`"},
        {R"(["Ping",1])", "invalid length 1, expected 0 elements in sequence"},
        {"[\"Ping\"," + std::string(126, '[') + std::string(126, ']') + "]",
         "invalid length 1, expected 0 elements in sequence"},
        {R"(["Unknown!",1,2])", "invalid length 2, expected 0 elements in sequence"},
        {R"(["Clipboard"])",
         "invalid length 0, expected struct variant Msg::Clipboard with 1 element"},
        {R"(["FileAck",true])",
         "invalid length 1, expected struct variant Msg::FileAck with 2 elements"},
        {R"(["Clipboard","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"t":"DragPlaced","count":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"t":"DragPlaced","count":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"t":"StreamReady","udp_port":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"t":"PairConfirm","ok":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"t":"Screen","w":null,"h":1})", "invalid type: null, expected f64"},
        {R"({"t":"Screen","h":1})", "missing field `w`"},
        {R"({"t":"Screen","w":1,"h":1,"monitors":[{"x":0,"y":0,"w":2147483648,"h":0}]})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"t":"Screen","w":1,"h":1,"monitors":[{"x":0,"y":0,"w":1}]})", "missing field `h`"},
        {R"({"t":"Screen","w":1,"h":1,"monitors":["a"]})",
         "invalid type: string \"a\", expected struct Rect"},
        {R"({"t":"ClipOffer","image":false,"items":{}})", "invalid type: map, expected a sequence"},
        {R"({"t":"ClipOffer","image":false,"items":[5]})",
         "invalid type: integer `5`, expected struct ClipItem"},
        {R"({"t":"ClipOffer","image":false,"items":[["a"]]})",
         "invalid length 1, expected struct ClipItem with 2 elements"},
        {R"({"t":"DragStart","items":[{"name":"a"}]})", "missing field `size`"},
        {R"({"t":"FileStart","name":"a"})", "missing field `size`"},
        {R"({"t":"Intro","kind":"phone"})", "missing field `os`"},
        // Input events.
        {R"({"t":"Input"})", "missing field `event`"},
        {R"({"t":"Input","event":5})", "invalid type: integer `5`, expected string or map"},
        {R"({"t":"Input","event":"Move"})", "invalid type: unit variant, expected struct variant"},
        {R"({"t":"Input","event":"enter"})", "unknown variant `enter`, expected " + kinds},
        {R"({"t":"Input","event":"DragOut"})", "unknown variant `DragOut`, expected " + kinds},
        {R"({"t":"Input","event":{"DragBackAsk":null}})",
         "unknown variant `DragBackAsk`, expected " + kinds},
        {R"({"t":"Input","event":{}})", "invalid value: map, expected map with a single key"},
        {R"({"t":"Input","event":{"Enter":{"x":1,"y":2},"Leave":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"t":"Input","event":{"Leave":0}})", "invalid type: integer `0`, expected unit"},
        {R"({"t":"Input","event":{"Move":null}})", "invalid type: null, expected struct variant"},
        {R"({"t":"Input","event":{"Move":[1,2,3]}})",
         "invalid length 3, expected struct variant InputEvent::Move with 4 elements"},
        {R"({"t":"Input","event":{"Move":[1,2,3,4,5]}})",
         "invalid length 5, expected 4 elements in sequence"},
        {R"({"t":"Input","event":{"Move":{"x":1,"y":2,"dx":3}}})", "missing field `dy`"},
        {R"({"t":"Input","event":{"Key":{"hid":4,"down":true,"hid":5}}})", "duplicate field `hid`"},
        {R"({"t":"Input","event":{"Button":{"button":256,"down":true}}})",
         "invalid value: integer `256`, expected u8"},
        {R"({"t":"Input","event":{"Scroll":{"dx":2147483648,"dy":0}}})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"t":"Input","event":{"Key":{"hid":4,"down":1}}})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"t":"Input","event":{"Move":{"x":null,"y":0,"dx":0,"dy":0}}})",
         "invalid type: null, expected f64"},
        {R"(["Input",{"Enter":[1]}])",
         "invalid length 1, expected struct variant InputEvent::Enter with 2 elements"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.text), c.error) << c.text;
}

// An integer beyond 64 bits is still an integer: integer fields of every width refuse it as out
// of range, naming it as written; float fields take its nearest value.
TEST(MsgRead, IntegersBeyondSixtyFourBits) {
    const std::string big = "18446744073709551616";
    const std::string low = "-9223372036854775809";
    const std::pair<std::string, std::string> refused[] = {
        {R"({"t":"Arrange","side":"left","offset":0,"at":)" + big + "}",
         "invalid value: integer `" + big + "`, expected u64"},
        {R"(["Arrange","left",0,null,null,)" + low + "]",
         "invalid value: integer `" + low + "`, expected u64"},
        {R"({"t":"DragPlaced","count":)" + big + "}",
         "invalid value: integer `" + big + "`, expected u32"},
        {R"({"t":"StreamReady","udp_port":-)" + big + "}",
         "invalid value: integer `-" + big + "`, expected u16"},
        {R"({"t":"Input","event":{"Button":{"button":)" + big + R"(0,"down":true}}})",
         "invalid value: integer `" + big + "0`, expected u8"},
        {R"({"t":"Input","event":{"Scroll":{"dx":)" + low + R"(,"dy":0}}})",
         "invalid value: integer `" + low + "`, expected i32"},
        {R"({"t":"Clipboard","text":)" + big + "}",
         "invalid type: integer `" + big + "`, expected a string"},
    };
    for (const auto& [text, error] : refused)
        EXPECT_EQ(refusal(text), error) << text;
    EXPECT_EQ(*deserialize_msg(R"({"t":"Arrange","side":"left","offset":)" + big + "}"),
              Msg(Arrange{settings::Edge::Left, 18446744073709551616.0, {}, {}, 0}));
    EXPECT_EQ(*deserialize_msg(R"({"t":"Screen","w":)" + low + R"(,"h":1})"),
              Msg(Screen{-9223372036854775809.0, 1, {}, {}}));
}

TEST(MsgRead, InputEventForms) {
    struct Case {
        std::string event;
        InputEvent expected;
    };
    const Case cases[] = {
        {R"("Leave")", {InputEvent::Leave{}}},
        {R"({"Leave":null})", {InputEvent::Leave{}}},
        {R"({"Leave":{}})", {InputEvent::Leave{}}},
        {R"({"Move":[1,2,3,4]})", {InputEvent::Move{1, 2, 3, 4}}},
        {R"({"Move":{"dy":4,"dz":9,"x":1,"y":2,"dx":3}})", {InputEvent::Move{1, 2, 3, 4}}},
        {R"({"Enter":{"x":1e3,"y":-2.5}})", {InputEvent::Enter{1000, -2.5}}},
        {R"({"Button":{"button":3,"down":false}})", {InputEvent::Button{3, false}}},
        {R"({"Scroll":[0,0]})", {InputEvent::Scroll{0, 0}}},
        {R"({"Key":{"hid":224,"down":true}})", {InputEvent::Key{224, true}}},
    };
    for (const auto& c : cases) {
        auto msg = deserialize_msg(R"({"t":"Input","event":)" + c.event + "}");
        ASSERT_TRUE(msg) << c.event << ": " << msg.error().text();
        EXPECT_EQ(*msg, Msg(Input{c.expected})) << c.event;
    }
}

// One value of every variant, with fields that are not their defaults.
std::vector<Msg> samples() {
    return {
        Hello{"mesa", Role::Desk},
        Ping{},
        Clipboard{"texto \u00e9 \"x\"\n\x01"},
        FileStart{"a.txt", 18446744073709551615u},
        FileEnd{std::string(64, 'a')},
        FileAck{false, "falhou"},
        PairConfirm{true},
        Screen{1512, 982.5, {Rect{-1920, 0, 1920, 1080}, Rect{0, 0, 1512, 982}}, {2, 1}},
        Input{InputEvent{InputEvent::Enter{10.25, -3}}},
        Input{InputEvent{InputEvent::Leave{}}},
        Input{InputEvent{InputEvent::Move{1, 2, 0.1, -0.2}}},
        Input{InputEvent{InputEvent::Button{2, true}}},
        Input{InputEvent{InputEvent::Scroll{-2147483647 - 1, 2147483647}}},
        Input{InputEvent{InputEvent::Key{231, false}}},
        ProbeHello{"0011223344556677", 40000, LinkInfo{LinkKind::Wifi, 5000, 36, 80, -61, 866}},
        ProbeReady{40001, LinkInfo{LinkKind::Local, {}, {}, {}, {}, {}}},
        ProbeTrain{1, 2, 3, true},
        ProbeGo{4},
        ProbeSent{5, 6},
        ProbeStats{7, TrainStats{100, 12.5, 0.25, 3}},
        ProbeBye{},
        StreamHello{std::string(64, 'f'), 5000, 1920, 1080, 60, true},
        StreamReady{5001},
        StreamBye{},
        ClipOffer{false, {{"pasta/a.txt", 1}, {"pasta/b", 0}}},
        Arrange{settings::Edge::Bottom, 1.5, -0.5, 2, 1700000000000},
        DragStart{{{"x", 3}}},
        DragDrop{},
        DragCancel{},
        DragPlaced{4294967295u},
        DragAsk{},
        MirrorOffer{"abc"},
        MirrorAsk{},
        MirrorStop{},
        MirrorHello{1080, 2400, "h264", true, 90},
        MirrorReady{},
        MirrorSize{2400, 1080, true, 270},
        MirrorTouch{"down", 0.5, 0.25},
        MirrorScroll{1, 2, 3, 4},
        MirrorKey{"back"},
        MirrorText{"ol\u00e1"},
        MirrorKeyframe{},
        MirrorBye{"fim"},
        PhoneScreens{{{"a", {"mesa", 2, 5}}, {"b", {"", {}, 0}}}},
        AudioListen{std::string(64, 'b'), 6000, true},
        AudioStart{6001, 48000, 2, 10, 128},
        AudioBye{"tchau"},
        AudioCall{},
        AudioCallback{},
        AudioTake{123},
        DeskTime{1, 2},
        DeskOpen{0,
                 std::string(64, 'c'),
                 7000,
                 20000,
                 60,
                 {"hevc", "h264"},
                 "linux",
                 PixelSize{2560, 1440}},
        DeskReady{7001, 1920, 1080, Rect{0, 0, 1920, 1080}, 2, "tela", "h264"},
        SuperHost{true},
        DeskSource{3, 9000},
        DeskBye{"adeus"},
        Intro{"phone", "android"},
        Unknown{},
    };
}

// The array form of a written message: the tag, then the members' values in order.
std::string array_form(const std::string& object_text) {
    auto object = json::parse(object_text);
    json::Array elements;
    for (const auto& member : *object->get<json::Object>())
        elements.push_back(member.value);
    return json::write(json::Value(std::move(elements)));
}

TEST(MsgRoundTrip, EveryVariantInObjectAndArrayForm) {
    std::set<std::size_t> covered;
    for (const auto& msg : samples()) {
        covered.insert(msg.index());
        std::string text = written(msg);
        auto back = deserialize_msg(text);
        ASSERT_TRUE(back) << text << ": " << back.error().text();
        EXPECT_EQ(*back, msg) << text;
        auto from_array = deserialize_msg(array_form(text));
        ASSERT_TRUE(from_array) << array_form(text) << ": " << from_array.error().text();
        EXPECT_EQ(*from_array, msg) << array_form(text);
        auto indented = deserialize_msg(json::write(*json::parse(text), json::Style::Indented));
        ASSERT_TRUE(indented);
        EXPECT_EQ(*indented, msg);
        EXPECT_EQ(variant(msg), std::string(*json::parse(text)->find("t")->get<std::string>()));
    }
    EXPECT_EQ(covered.size(), std::variant_size_v<Msg>);
}

TEST(MsgDebug, ShowsFieldsAndHidesSessionKeys) {
    EXPECT_EQ(msg_debug(Hello{"a\"b", Role::Daemon}), R"(Hello { name: "a\"b", role: Daemon })");
    EXPECT_EQ(msg_debug(Ping{}), "Ping");
    EXPECT_EQ(msg_debug(Input{InputEvent{InputEvent::Move{1, 2, 0, 0}}}),
              "Input { event: Move { x: 1.0, y: 2.0, dx: 0.0, dy: 0.0 } }");
    EXPECT_EQ(msg_debug(Input{InputEvent{InputEvent::Leave{}}}), "Input { event: Leave }");
    EXPECT_EQ(msg_debug(ClipOffer{true, {{"imagem.png", 1}}}),
              R"(ClipOffer { image: true, items: [ClipItem { name: "imagem.png", size: 1 }] })");
    EXPECT_EQ(
        msg_debug(Screen{1, 2, {Rect{0, 0, 1, 2}}, {}}),
        "Screen { w: 1.0, h: 2.0, monitors: [Rect { x: 0, y: 0, w: 1, h: 2 }], numbers: [] }");
    const std::string key(64, 'e');
    const Msg secrets[] = {
        StreamHello{key, 1, 2, 3, 4, false},
        AudioListen{key, 1, false},
        DeskOpen{0, key, 1, 2, 3, {"hevc"}, "macos", {}},
    };
    for (const auto& msg : secrets) {
        EXPECT_EQ(msg_debug(msg).find(key), std::string::npos) << msg_debug(msg);
        EXPECT_NE(msg_debug(msg).find("key: <oculto>"), std::string::npos) << msg_debug(msg);
        EXPECT_NE(written(msg).find(key), std::string::npos);
        EXPECT_EQ(variant(msg), msg_debug(msg).substr(0, msg_debug(msg).find(' ')));
    }
}

TEST(ClipSet, LimitsAndNames) {
    using clipsync::ClipItem;
    const std::string too_large = "conjunto acima do limite deste dispositivo";
    EXPECT_TRUE(clipsync::check_set_limits({{"a", 10}, {"b", 10}}, 20));
    EXPECT_EQ(clipsync::check_set_limits({{"a", 10}, {"b", 11}}, 20).error().text(), too_large);
    EXPECT_EQ(clipsync::check_set_limits({}, 20).error().text(), too_large);
    EXPECT_EQ(clipsync::check_set_limits({{"a", ~0ull}, {"b", 2}}, ~0ull).error().text(),
              too_large);
    EXPECT_TRUE(clipsync::check_set_limits(std::vector<ClipItem>(2000, {"a", 0}), 0));
    EXPECT_FALSE(clipsync::check_set_limits(std::vector<ClipItem>(2001, {"a", 0}), 0));
    EXPECT_TRUE(clipsync::check_image_set({{"imagem.png", 1}}));
    EXPECT_EQ(clipsync::check_image_set({{"a", 1}, {"b", 1}}).error().text(),
              "uma imagem vem como um item só");

    EXPECT_EQ(*clipsync::item_components("pasta\\sub/a.txt"),
              (std::vector<std::string>{"pasta", "sub", "a.txt"}));
    EXPECT_EQ(*clipsync::item_components("..a/b.c"), (std::vector<std::string>{"..a", "b.c"}));
    for (const std::string& bad :
         std::vector<std::string>{"", "a//b", "/a", "a/", "./a", "a/../b", "..", "c:x", "C:\\x",
                                  std::string("a\0b", 3)}) {
        auto refused = clipsync::item_components(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_TRUE(refused.error().text().starts_with("nome de arquivo recusado: ")) << bad;
    }
    EXPECT_EQ(clipsync::item_components("a/..").error().text(), "nome de arquivo recusado: a/..");
}

TEST(MsgCommand, DecodeAndDebugReadStandardInput) {
    auto decoded =
        test::run({test::kiv_bin(), "msg", "decode"}, {}, R"( ["Hello","mesa","Daemon"] )");
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(decoded.out, "{\"t\":\"Hello\",\"name\":\"mesa\",\"role\":\"Daemon\"}\n");
    auto shown = test::run({test::kiv_bin(), "msg", "debug"}, {},
                           R"({"t":"AudioListen","key":"segredo","udp_port":1,"mute":false})");
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_EQ(shown.out, "AudioListen { key: <oculto>, udp_port: 1, mute: false }\n");
    auto refused = test::run({test::kiv_bin(), "msg", "decode"}, {}, "{}");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "missing field `t` at line 1 column 2\n");
}

}  // namespace
}  // namespace kiv::channel
