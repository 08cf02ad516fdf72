// The strict JSON reader and writer, and the declarative record layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "support/support.hpp"

namespace kiv::json {
namespace {

TEST(JsonReader, KeepsMemberOrderDuplicatesAndNumberClasses) {
    auto v = parse(R"( {"b":1,"a":-2,"b":1.5,"c":18446744073709551615,"d":-9223372036854775808,
                        "e":18446744073709551616,"f":1e2,"g":"\u00e9\ud83d\ude00\/"} )");
    ASSERT_TRUE(v) << v.error().text();
    const auto& members = *v->get<Object>();
    ASSERT_EQ(members.size(), 8u);
    EXPECT_EQ(members[0].key, "b");
    EXPECT_EQ(members[2].key, "b");
    EXPECT_EQ(members[0].value, Value(std::uint64_t{1}));
    EXPECT_EQ(members[1].value, Value(std::int64_t{-2}));
    EXPECT_EQ(members[2].value, Value(1.5));
    EXPECT_EQ(members[3].value, Value(std::uint64_t{18446744073709551615u}));
    EXPECT_EQ(members[4].value, Value(std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(members[5].value, Value(BigInteger{"18446744073709551616", 18446744073709551616.0}));
    EXPECT_EQ(members[6].value, Value(100.0));
    EXPECT_EQ(members[7].value, Value("\u00e9\U0001F600/"));
    // An integer beyond 64 bits is written back as it stood.
    EXPECT_EQ(json::write(*parse("[-18446744073709551616000,-0]")),
              "[-18446744073709551616000,-0.0]");
}

TEST(JsonReader, SyntaxFaultsCarryTheirPosition) {
    struct Case {
        std::string text, error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1\n,2 3]", "expected `,` or `]` at line 2 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"nul1", "expected ident at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().text(), c.error) << c.text;
    }
}

TEST(JsonReader, NestsAtMost127Levels) {
    EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
    auto deep = parse(std::string(128, '[') + std::string(128, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
    EXPECT_FALSE(parse(std::string(100000, '[')));
}

TEST(JsonReader, TinyNumbersBecomeZero) {
    EXPECT_EQ(*parse("1e-400"), Value(0.0));
    EXPECT_EQ(*parse("0.00000e999"), Value(0.0));
}

nlohmann::json to_oracle(const Value& v) {
    struct Convert {
        nlohmann::json operator()(Null) const { return nullptr; }
        nlohmann::json operator()(bool b) const { return b; }
        nlohmann::json operator()(std::uint64_t n) const { return n; }
        nlohmann::json operator()(std::int64_t n) const { return n; }
        nlohmann::json operator()(double d) const { return d; }
        nlohmann::json operator()(const BigInteger& n) const { return n.value; }
        nlohmann::json operator()(const std::string& s) const { return s; }
        nlohmann::json operator()(const Array& a) const {
            auto out = nlohmann::json::array();
            for (const auto& e : a)
                out.push_back(to_oracle(e));
            return out;
        }
        nlohmann::json operator()(const Object& o) const {
            auto out = nlohmann::json::object();
            for (const auto& m : o)
                out[m.key] = to_oracle(m.value);
            return out;
        }
    };
    return std::visit(Convert{}, v.data);
}

// y_ files must be accepted (and read as the oracle reads them, and written back to text that
// reads the same), n_ files refused; i_ files may go either way but must come back.
TEST(JsonReader, ConformanceSuite) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(KIV_TESTDATA) / "json-test-suite" / "test_parsing";
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        std::string text = test::read_file(entry.path());
        auto value = parse(text);
        ++seen;
        if (name.starts_with("y_")) {
            ASSERT_TRUE(value) << name << ": " << value.error().text();
            EXPECT_EQ(to_oracle(*value), nlohmann::json::parse(text)) << name;
            for (Style style : {Style::Compact, Style::Indented}) {
                auto again = parse(write(*value, style));
                ASSERT_TRUE(again) << name;
                EXPECT_EQ(*again, *value) << name;
            }
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(value) << name;
        }
    }
    EXPECT_GT(seen, 300);
}

TEST(JsonWriter, CompactAndIndentedForms) {
    auto v = parse(R"({"a":[1,-2,{}],"b":{"c":[]},"d":"x\u0001\u007f\"\\\n","e":null})");
    ASSERT_TRUE(v);
    EXPECT_EQ(write(*v), R"({"a":[1,-2,{}],"b":{"c":[]},"d":"x\u0001)"
                         "\x7f"
                         R"(\"\\\n","e":null})");
    EXPECT_EQ(write(*v, Style::Indented),
              "{\n  \"a\": [\n    1,\n    -2,\n    {}\n  ],\n  \"b\": {\n    \"c\": []\n  },\n"
              "  \"d\": \"x\\u0001\x7f\\\"\\\\\\n\",\n  \"e\": null\n}");
}

TEST(JsonWriter, FloatsAreShortestAndKeepAFraction) {
    struct Case {
        double d;
        std::string text;
    };
    const Case cases[] = {{1512.0, "1512.0"},
                          {0.1, "0.1"},
                          {-0.0, "-0.0"},
                          {1.5e300, "1.5e+300"},
                          {1e-7, "1e-07"},
                          {std::numeric_limits<double>::infinity(), "null"},
                          {std::numeric_limits<double>::quiet_NaN(), "null"}};
    for (const auto& c : cases) {
        EXPECT_EQ(format_double(c.d), c.text);
        if (std::isfinite(c.d)) {
            EXPECT_EQ(*parse(c.text), Value(c.d));
        }
    }
    EXPECT_EQ(format_float(0.1f), "0.1");
    EXPECT_EQ(format_float(1.0f), "1.0");
    EXPECT_EQ(*encode(0.1f), "0.1");
    for (double d : {0.30000000000000004, 5e-324, 1.7976931348623157e308, 123456789.125}) {
        EXPECT_EQ(*parse(format_double(d)), Value(d));
    }
}

// A configuration-file-like record with every kind of field.
enum class Side { Left, Right };

struct Inner {
    std::int32_t a = 0;
    std::string b;
    bool operator==(const Inner&) const = default;
};

struct Sample {
    std::string name;
    std::uint16_t port = 0;
    std::vector<Inner> inner;
    std::vector<std::uint32_t> numbers;
    std::optional<double> x;
    std::optional<std::string> target;
    Side side = Side::Right;
    std::string key;
    std::map<std::string, Inner> map;
    bool operator==(const Sample&) const = default;
};

}  // namespace

template <>
struct Names<Side> {
    static constexpr std::array<std::string_view, 2> names{"left", "right"};
};

template <>
struct Record<Inner> {
    static constexpr std::string_view name = "Inner";
    static constexpr auto fields = std::tuple{required("a", &Inner::a), required("b", &Inner::b)};
};

template <>
struct Record<Sample> {
    static constexpr std::string_view name = "Sample";
    static constexpr auto fields = std::tuple{
        required("name", &Sample::name),
        required("port", &Sample::port),
        defaulted("inner", &Sample::inner),
        defaulted("numbers", &Sample::numbers).omitted_when_empty(),
        optional("x", &Sample::x).omitted_when_empty(),
        optional("target", &Sample::target),
        defaulted("side", &Sample::side),
        defaulted("key", &Sample::key).redacted(),
        defaulted("map", &Sample::map),
    };
};

namespace {

TEST(JsonRecord, WritesMembersInDeclarationOrderAndLeavesOutEmptyOnes) {
    Sample s;
    s.name = "n";
    s.port = 7;
    s.inner = {{1, "x"}};
    s.side = Side::Left;
    s.key = "k";
    EXPECT_EQ(*encode(s),
              R"({"name":"n","port":7,"inner":[{"a":1,"b":"x"}],"target":null,"side":"left",)"
              R"("key":"k","map":{}})");
    s.numbers = {3};
    s.x = 2;
    s.map["p"] = {2, "y"};
    EXPECT_EQ(*encode(s, Style::Indented),
              "{\n  \"name\": \"n\",\n  \"port\": 7,\n  \"inner\": [\n    {\n      \"a\": 1,\n"
              "      \"b\": \"x\"\n    }\n  ],\n  \"numbers\": [\n    3\n  ],\n  \"x\": 2.0,\n"
              "  \"target\": null,\n  \"side\": \"left\",\n  \"key\": \"k\",\n  \"map\": {\n"
              "    \"p\": {\n      \"a\": 2,\n      \"b\": \"y\"\n    }\n  }\n}");
    auto back = decode<Sample>(*encode(s, Style::Indented));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, s);
}

TEST(JsonRecord, ReadsDefaultsAndBothForms) {
    auto s = decode<Sample>(R"({"zz":[1,{"q":2}],"port":1,"name":"a","zz":0})");
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->side, Side::Right);
    EXPECT_FALSE(s->x);
    EXPECT_TRUE(s->inner.empty());
    auto a = decode<Sample>(R"(["a",1,[[5,"e"]],[],null,"t"])");
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->inner, (std::vector<Inner>{Inner{5, "e"}}));
    EXPECT_EQ(a->target, "t");
}

TEST(JsonRecord, RefusesWithTheProtocolTexts) {
    struct Case {
        std::string text, error;
    };
    const Case cases[] = {
        {R"({"name":"a"})", "missing field `port`"},
        {R"({"name":"a","port":1,"name":"b"})", "duplicate field `name`"},
        {R"({"name":"a","port":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"name":"a","port":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"name":"a","port":1.5})", "invalid type: floating point `1.5`, expected u16"},
        {R"({"name":5,"port":1})", "invalid type: integer `5`, expected a string"},
        {R"({"name":"a","port":1,"inner":{}})", "invalid type: map, expected a sequence"},
        {R"({"name":"a","port":1,"inner":[7]})",
         "invalid type: integer `7`, expected struct Inner"},
        {R"({"name":"a","port":1,"inner":[[1]]})",
         "invalid length 1, expected struct Inner with 2 elements"},
        {R"({"name":"a","port":1,"inner":[[1,"b",3]]})",
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"name":"a","port":1,"x":"1"})", "invalid type: string \"1\", expected f64"},
        {R"({"name":"a","port":1,"side":"Left"})",
         "unknown variant `Left`, expected `left` or `right`"},
        // A name from the other side cannot break the error's line.
        {R"({"name":"a","port":1,"side":"\nLeft"})",
         "unknown variant `\\nLeft`, expected `left` or `right`"},
        {R"({"name":"a","port":1,"side":{"left":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"name":"a","port":1,"side":{}})",
         "invalid value: map, expected map with a single key"},
        {R"({"name":"a","port":1,"side":true})",
         "invalid type: boolean `true`, expected string or map"},
        {R"(["a"])", "invalid length 1, expected struct Sample with 9 elements"},
        {R"(["a",1,[],[],null])", "invalid length 5, expected struct Sample with 9 elements"},
        {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto s = decode<Sample>(c.text);
        ASSERT_FALSE(s) << c.text;
        EXPECT_EQ(s.error().text(), c.error) << c.text;
    }
    EXPECT_EQ(decode<Sample>(R"({"name":"a","port":1,"side":{"left":{}}})")->side, Side::Left);
    EXPECT_EQ(decode<Sample>(R"({"name":"a","port":1,"side":{"left":null}})")->side, Side::Left);
}

TEST(JsonRecord, DebugTextHidesRedactedFields) {
    Sample s;
    s.name = "n\n";
    s.port = 7;
    s.inner = {{1, "x"}};
    s.x = 1;
    s.key = "secret";
    EXPECT_EQ(debug(s),
              "Sample { name: \"n\\n\", port: 7, inner: [Inner { a: 1, b: \"x\" }], numbers: [], "
              "x: Some(1.0), target: None, side: right, key: <oculto>, map: {} }");
}

}  // namespace
}  // namespace kiv::json
