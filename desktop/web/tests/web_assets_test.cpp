// The embedded pages without a display: resolution of request paths, the bytes served against
// the source files, the policy of HTML responses, assembly failures, and the bridge's messages.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "assets.hpp"
#include "bridge_message.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "pages.hpp"
#include "support/support.hpp"

namespace tessaloom::web {
namespace {

namespace fs = std::filesystem;

Assets embedded() {
    auto assets = Assets::assemble_embedded();
    EXPECT_TRUE(assets) << assets.error().text();
    return std::move(*assets);
}

std::string hash_source(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char text[64];
    EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(text)) + "'";
}

TEST(WebAssets, RequestPathsResolveWithinTheTable) {
    auto assets = embedded();
    auto keys = assets.keys();
    // The phone and drag pages may not be written yet; the index stands in for them then.
    auto page = [&](std::string key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end() ? key : "/index.html";
    };
    struct Case {
        std::string path, key;
    };
    const std::vector<Case> cases{
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/celular", page("/celular.html")},
        {"/celular/", page("/celular.html")},
        {"/arrasto", page("/arrasto.html")},
        {"/main/", "/index.html"},
        {"/%63elular.html", page("/celular.html")},
        {"/../etc/passwd", "/index.html"},
        {"%2e%2e/", "/index.html"},
        {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
        {"/nope", "/index.html"},
        {"/index.html%00", "/index.html"},
        {"/%00", "/index.html"},
        {"/celular%00.html", "/index.html"},
        {"/%zz", "/index.html"},
        {"/%", "/index.html"},
        {"/%6", "/index.html"},
        {"/%%63elular", "/index.html"},
        {"//", "/index.html"},
        {std::string(100000, '/'), "/index.html"},
        {"/" + std::string(70000, 'a'), "/index.html"},
        {"/index.html?secao=ajuda", "/index.html"},
    };
    for (const auto& c : cases) {
        auto key = assets.resolve(c.path);
        EXPECT_EQ(key, c.key) << "path " << c.path.substr(0, 40);
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end());
    }
    // Every key is served as itself.
    for (auto key : keys)
        EXPECT_EQ(assets.resolve(key), key);
}

TEST(WebAssets, CandidatesAreTriedInOrder) {
    // A table of our own keys over real compressed bytes: resolution looks at keys only.
    const auto& index = embedded_assets()[0];
    const std::vector<EmbeddedAsset> table{
        {"/index.html", index.brotli, index.size}, {"/a/index.html", index.brotli, index.size},
        {"/b", index.brotli, index.size},          {"/b.html", index.brotli, index.size},
        {"/c.html", index.brotli, index.size},
    };
    auto assets = Assets::assemble(table, {});
    ASSERT_TRUE(assets) << assets.error().text();
    EXPECT_EQ(assets->resolve("/a"), "/a/index.html");
    EXPECT_EQ(assets->resolve("/a/"), "/a/index.html");
    EXPECT_EQ(assets->resolve("/b"), "/b");
    EXPECT_EQ(assets->resolve("/c"), "/c.html");
    EXPECT_EQ(assets->resolve("/d"), "/index.html");
}

TEST(WebAssets, ServedBytesEqualTheSourceFiles) {
    auto assets = embedded();
    std::set<std::string> sources;
    for (const auto& entry : fs::recursive_directory_iterator(TESSALOOM_UI_DIR)) {
        if (!entry.is_regular_file())
            continue;
        auto key = "/" + entry.path().lexically_relative(TESSALOOM_UI_DIR).generic_string();
        sources.insert(key);
        auto bytes = assets.get(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, kiv::test::read_file(entry.path())) << key;
        EXPECT_EQ(assets.serve(key).bytes, *bytes) << key;
    }
    auto keys = assets.keys();
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), sources);
    EXPECT_FALSE(assets.get("/nope"));
}

TEST(WebAssets, HtmlResponsesCarryThePolicyWithEveryScriptHash) {
    auto assets = embedded();
    std::vector<std::string> hashes;
    for (const auto& entry : fs::recursive_directory_iterator(TESSALOOM_UI_DIR)) {
        if (entry.path().extension() == ".js")
            hashes.push_back(hash_source(kiv::test::read_file(entry.path())));
    }
    ASSERT_FALSE(hashes.empty());
    for (auto key : assets.keys()) {
        auto response = assets.serve(key);
        if (!key.ends_with(".html")) {
            EXPECT_FALSE(response.policy) << key;
            continue;
        }
        EXPECT_EQ(response.media_type, "text/html; charset=utf-8");
        ASSERT_TRUE(response.policy) << key;
        const auto& policy = *response.policy;
        for (const auto& hash : hashes)
            EXPECT_NE(policy.find(hash), std::string::npos) << hash;
        EXPECT_NE(policy.find("default-src 'self';"), std::string::npos);
        EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos);
        EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
        EXPECT_NE(policy.find("img-src 'self' data:;"), std::string::npos);
        EXPECT_NE(policy.find("font-src 'self';"), std::string::npos);
        EXPECT_TRUE(policy.ends_with("connect-src tessaloom-ui:")) << policy;
        EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
        EXPECT_EQ(policy.find("ipc:"), std::string::npos);
        EXPECT_EQ(policy.find("http"), std::string::npos);
    }
}

TEST(WebAssets, MediaTypesFollowTheExtension) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/index.html", "text/html; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/app.css", "text/css; charset=utf-8"},
        {"/fonts/outfit-latin.woff2", "font/woff2"},
        {"/x.svg", "image/svg+xml"},
        {"/x.png", "image/png"},
        {"/x", "application/octet-stream"},
        {"/html", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases)
        EXPECT_EQ(media_type(key), type) << key;
}

TEST(WebAssets, AssemblyRefusesATableWithoutIndexOrWithABrokenAsset) {
    const auto& index = embedded_assets()[0];
    const std::vector<EmbeddedAsset> no_index{{"/app.js", index.brotli, index.size}};
    auto missing = Assets::assemble(no_index, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "o conteúdo embutido não tem \"/index.html\"");

    const std::vector<EmbeddedAsset> truncated{
        {"/index.html", index.brotli, index.size},
        {"/app.js", index.brotli.first(index.brotli.size() / 2), index.size}};
    auto broken = Assets::assemble(truncated, {});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), "o conteúdo embutido não se descomprime /app.js");

    const std::vector<EmbeddedAsset> wrong_size{{"/index.html", index.brotli, index.size + 1}};
    EXPECT_FALSE(Assets::assemble(wrong_size, {}));
}

TEST(WebAssets, PercentDecodingKeepsBadEscapes) {
    EXPECT_EQ(percent_decode("/%63elular"), "/celular");
    EXPECT_EQ(percent_decode("%2E%2e"), "..");
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
    EXPECT_EQ(percent_decode("%zz%4%"), "%zz%4%");
    EXPECT_EQ(percent_decode("%C3%A7"), "ç");
}

TEST(BridgeMessages, ReadStrictlyWithTheirRejectionTexts) {
    struct Case {
        std::string text;
        bool test_hooks;
        std::string error;  // empty: accepted
    };
    const std::string invalid = "mensagem da ponte inválida: ";
    const std::vector<Case> cases{
        {R"({"kind":"invoke","cmd":"estado","args":{}})", false, ""},
        {R"({"args":{"a":[1]},"cmd":"x","kind":"invoke"})", false, ""},
        {R"({"kind":"builtin","op":"window.hide","args":{}})", false, ""},
        {R"({"kind":"builtin","op":"window.startDragging","args":{}})", false, ""},
        {R"({"kind":"builtin","op":"window.toggleMaximize","args":{}})", false, ""},
        {R"({"kind":"builtin","op":"dialog.ask","args":{"message":"m"}})", false, ""},
        {R"({"kind":"builtin","op":"window.setTitle","args":{}})", false,
         "operação `window.setTitle` não permitida"},
        {R"({"kind":"builtin","op":"window.close","args":{}})", false,
         "operação `window.close` não permitida"},
        {R"({"kind":"builtin","op":"test.emit","args":{}})", false,
         "operação `test.emit` não permitida"},
        {R"({"kind":"builtin","op":"test.emit","args":{}})", true, ""},
        {R"({"kind":"builtin","op":"test.push","args":{}})", true, ""},
        {R"({"kind":"builtin","op":"test.waiting","args":{}})", true, ""},
        {"5", false, invalid + "não é um objeto JSON"},
        {"[]", false, invalid + "não é um objeto JSON"},
        {"não é JSON", false, invalid + "não é um objeto JSON"},
        {"", false, invalid + "não é um objeto JSON"},
        {R"({"kind":"outro","args":{}})", false, invalid + "tipo desconhecido"},
        {R"({"kind":5,"args":{}})", false, invalid + "tipo desconhecido"},
        {R"({"args":{}})", false, invalid + "tipo desconhecido"},
        {R"({"kind":"invoke","cmd":"x","args":5})", false, invalid + "args precisa ser um objeto"},
        {R"({"kind":"invoke","cmd":"x","args":[]})", false, invalid + "args precisa ser um objeto"},
        {R"({"kind":"invoke","cmd":"x"})", false, invalid + "args precisa ser um objeto"},
        {R"({"kind":"invoke","cmd":7,"args":{}})", false, invalid + "cmd precisa ser um texto"},
        {R"({"kind":"builtin","args":{}})", false, invalid + "op precisa ser um texto"},
        {std::string(200, '[') + std::string(200, ']'), false, invalid + "não é um objeto JSON"},
    };
    for (const auto& c : cases) {
        auto message = read_bridge_message(c.text, c.test_hooks);
        if (c.error.empty()) {
            EXPECT_TRUE(message) << c.text << ": " << message.error().text();
        } else {
            ASSERT_FALSE(message) << c.text;
            EXPECT_EQ(message.error().text(), c.error) << c.text;
        }
    }
    auto invoke =
        read_bridge_message(R"({"kind":"invoke","cmd":"abrir","args":{"janela":"main"}})", false);
    ASSERT_TRUE(invoke);
    EXPECT_EQ(std::get<Invoke>(*invoke).cmd, "abrir");
    EXPECT_EQ(kiv::json::write(std::get<Invoke>(*invoke).args), R"({"janela":"main"})");
}

TEST(BridgeMessages, AskAndChannelArguments) {
    auto parse = [](std::string_view text) { return *kiv::json::parse(text); };
    auto ask = read_ask(parse(
        R"({"message":"Esquecer?","okLabel":"Esquecer","cancelLabel":"Cancelar","kind":"warning"})"));
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->ok_label, "Esquecer");
    EXPECT_EQ(ask->cancel_label, "Cancelar");
    EXPECT_EQ(ask->title, "Tessaloom");
    auto plain = read_ask(parse(R"({"message":"m"})"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->ok_label, "Ok");
    EXPECT_FALSE(plain->cancel_label);
    EXPECT_FALSE(read_ask(parse(R"({"message":5})")));

    EXPECT_EQ(channel_id(parse(R"({"__tl_canal":3})")), 3u);
    for (auto bad : {R"({"__tl_canal":-1})", R"({"__tl_canal":"3"})", R"({"__tl_canal":1.5})",
                     R"({"__tl_canal":3,"x":1})", "3", "null", "{}"})
        EXPECT_FALSE(channel_id(parse(bad))) << bad;
}

TEST(WebPagesConfig, OnlyOurOriginIsOurPage) {
    for (auto uri : {"tessaloom-ui://app/index.html#main", "tessaloom-ui://app/",
                     "tessaloom-ui://app/celular.html#abc"})
        EXPECT_TRUE(is_our_page(uri)) << uri;
    for (auto uri : {"tessaloom-ui://app", "tessaloom-ui://app.evil/x", "tessaloom-ui://apps/",
                     "tessaloom://pair?v=1", "http://app/index.html", "about:blank", "",
                     "file:///etc/passwd", "TESSALOOM-UI://app/"})
        EXPECT_FALSE(is_our_page(uri)) << uri;
    EXPECT_EQ(page_uri("index.html#main"), "tessaloom-ui://app/index.html#main");
}

TEST(WebPagesConfig, PreferredLanguagesFollowTheInterfaceLanguage) {
    EXPECT_EQ(preferred_languages(0), (std::vector<std::string>{"pt-BR", "pt"}));
    EXPECT_EQ(preferred_languages(1), (std::vector<std::string>{"en-US", "en"}));
    EXPECT_EQ(preferred_languages(2), (std::vector<std::string>{"es"}));
}

TEST(WebPagesConfig, OptionsFromTheEnvironment) {
    kiv::test::TempDir dir;
    kiv::test::ScopedEnv home("KIV_HOME", dir.path().string());
    kiv::test::ScopedEnv script("TESSALOOM_TEST_SCRIPT", std::nullopt);
    {
        kiv::test::ScopedEnv debug("KIV_DEBUG", std::nullopt);
        auto options = options_from_environment(2);
        EXPECT_EQ(options.data_dir, dir.path() / "web");
        EXPECT_EQ(options.languages, preferred_languages(2));
        EXPECT_FALSE(options.inspector);
        EXPECT_FALSE(options.test_script);
        EXPECT_FALSE(test_hooks_enabled(options));
    }
    kiv::test::ScopedEnv debug("KIV_DEBUG", "1");
    EXPECT_TRUE(options_from_environment(0).inspector);
#ifdef KIV_TEST_HOOKS
    kiv::test::write_file(dir / "roteiro.js", "1;");
    kiv::test::ScopedEnv with_script("TESSALOOM_TEST_SCRIPT", (dir / "roteiro.js").string());
    auto options = options_from_environment(0);
    EXPECT_EQ(options.test_script, "1;");
    EXPECT_TRUE(test_hooks_enabled(options));
    kiv::test::ScopedEnv missing("TESSALOOM_TEST_SCRIPT", (dir / "nenhum.js").string());
    EXPECT_FALSE(options_from_environment(0).test_script);
#endif
}

}  // namespace
}  // namespace tessaloom::web
