// The mapping from resolved services to Found records, the advertisement, and the interface
// allow-list; no network is touched.
#include <gtest/gtest.h>

#include "discovery/discovery.hpp"
#include "support/support.hpp"

namespace d = kiv::discovery;
using kiv::test::ScopedEnv;

namespace {

const d::Ipv4 A{198, 18, 0, 1};
const d::Ipv4 B{198, 18, 0, 2};
const d::Ipv6 V6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

d::TxtEntry pair_entry(std::string key, std::string value) {
    return {std::move(key), std::move(value)};
}
d::TxtEntry bare(std::string key) {
    return {std::move(key), std::nullopt};
}

// A resolution with the four usual entries, one of them replaced or dropped by the case.
d::Resolved usual(std::vector<d::TxtEntry> txt, std::vector<d::Address> addresses = {A}) {
    return {std::move(txt), std::move(addresses), 4001};
}

d::Found found(std::string id, std::string name, bool pairing = false,
               std::optional<std::string> os = "linux", std::vector<d::Ipv4> addrs = {A}) {
    return {std::move(id), std::move(name), std::move(addrs), 4001, pairing, std::move(os)};
}

}  // namespace

TEST(DiscoveryMapping, ResolvedServiceBecomesFoundOrNothing) {
    const auto id = pair_entry("id", "abc");
    const auto name = pair_entry("name", "Ana");
    const auto os = pair_entry("os", "linux");
    struct Case {
        const char* what;
        d::Resolved resolved;
        std::optional<std::string> own_id;
        std::optional<d::Found> expected;
    } cases[] = {
        {"every entry", usual({id, name, pair_entry("pair", "1"), os}), std::nullopt,
         found("abc", "Ana", true)},
        {"no name", usual({id, os}), std::nullopt, found("abc", "?")},
        {"name without value", usual({id, bare("name"), os}), std::nullopt, found("abc", "")},
        {"name not UTF-8", usual({id, pair_entry("name", "a\xff"), os}), std::nullopt,
         found("abc", "")},
        {"pair true", usual({id, name, pair_entry("pair", "true"), os}), std::nullopt,
         found("abc", "Ana", false)},
        {"pair 01", usual({id, name, pair_entry("pair", "01"), os}), std::nullopt,
         found("abc", "Ana", false)},
        {"pair empty", usual({id, name, pair_entry("pair", ""), os}), std::nullopt,
         found("abc", "Ana", false)},
        {"pair without value", usual({id, name, bare("pair"), os}), std::nullopt,
         found("abc", "Ana", false)},
        {"no os", usual({id, name}), std::nullopt, found("abc", "Ana", false, std::nullopt)},
        {"os without value", usual({id, name, bare("os")}), std::nullopt,
         found("abc", "Ana", false, "")},
        {"IPv6 only", usual({id, name, os}, {V6}), std::nullopt, std::nullopt},
        {"no address", usual({id, name, os}, {}), std::nullopt, std::nullopt},
        {"two IPv4, one twice, and IPv6", usual({id, name, os}, {A, V6, B, A}), std::nullopt,
         found("abc", "Ana", false, "linux", {A, B})},
        {"no id", usual({name, os}), std::nullopt, std::nullopt},
        {"id without value", usual({bare("id"), name, os}), std::nullopt, found("", "Ana")},
        {"own id", usual({id, name, os}), "abc", std::nullopt},
        {"own id differs in case only", usual({id, name, os}), "ABC", found("abc", "Ana")},
        {"keys ignore case", usual({pair_entry("ID", "abc"), pair_entry("Name", "Ana"), os}),
         std::nullopt, found("abc", "Ana")},
        {"first of two entries wins",
         usual({id, name, pair_entry("name", "Bia"), pair_entry("id", "zzz"), os}), std::nullopt,
         found("abc", "Ana")},
    };
    for (const auto& c : cases) {
        auto own = c.own_id ? std::optional<std::string_view>(*c.own_id) : std::nullopt;
        auto got = d::found_from(c.resolved, own);
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got && c.expected) {
            EXPECT_EQ(*got, *c.expected)
                << c.what << ": " << d::debug_text(*got) << " != " << d::debug_text(*c.expected);
        }
    }
}

TEST(DiscoveryMapping, DebugTextListsMembersInOrder) {
    d::Found f{"ab\"c", "Ana\n", {A, B}, 4001, true, "linux"};
    EXPECT_EQ(d::debug_text(f),
              "Found { id: \"ab\\\"c\", name: \"Ana\\n\", addrs: [198.18.0.1, 198.18.0.2], "
              "port: 4001, pairing: true, os: Some(\"linux\") }");
    f.os.reset();
    EXPECT_NE(d::debug_text(f).find("os: None }"), std::string::npos);
}

TEST(DiscoveryAdvert, NamesModeShortIdentifierAndTxtOrder) {
    const std::string key(64, 'e');
    auto run = d::advert_for("0123456789abcdef" + key.substr(16), "Estação", 4001, false);
    EXPECT_EQ(run.instance, "run-01234567");
    EXPECT_EQ(run.host, "kiv-01234567.local");
    EXPECT_EQ(run.port, 4001);
    using Txt = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(run.txt, (Txt{{"id", "0123456789abcdef" + key.substr(16)},
                            {"name", "Estação"},
                            {"pair", "0"},
                            {"os", "linux"}}));

    auto pairing = d::advert_for("abc", "", 5000, true);  // a short key is used whole
    EXPECT_EQ(pairing.instance, "pair-abc");
    EXPECT_EQ(pairing.host, "kiv-abc.local");
    EXPECT_EQ(pairing.txt[2], (std::pair<std::string, std::string>{"pair", "1"}));
}

TEST(DiscoveryInterfaces, AllowListFromEnvironment) {
    {
        ScopedEnv unset("KIV_MDNS_INTERFACES", std::nullopt);
        EXPECT_EQ(d::interface_allow_list().value(), std::nullopt);
    }
    {
        ScopedEnv list("KIV_MDNS_INTERFACES", " eth0, veth1 ,,");
        EXPECT_EQ(d::interface_allow_list().value(), (std::vector<std::string>{"eth0", "veth1"}));
    }
    // Set but naming nothing must not silently fall back to every interface.
    ScopedEnv empty("KIV_MDNS_INTERFACES", " , ");
    EXPECT_EQ(d::interface_allow_list().error().text(),
              "KIV_MDNS_INTERFACES não nomeia nenhuma interface");
    struct {
        std::string name = "Ana";
        std::string public_key = "abc";
    } device;
    auto started = d::Discovery::start(device, 4001, false);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "KIV_MDNS_INTERFACES não nomeia nenhuma interface");
    EXPECT_FALSE(d::Discovery::browse_only());
}
