// The signed manifest: strict base64url, Ed25519 (RFC 8032 vectors, points off the curve), the
// verification order and texts, the content checks and the version rule.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "hex.hpp"
#include "support/signer.hpp"
#include "update/base64url.hpp"
#include "update/ed25519.hpp"
#include "update/manifest.hpp"

namespace {

using kiv::test::Signer;
using namespace kiv::update;

std::vector<std::uint8_t> bytes(std::string_view hex_text) {
    return kiv::hex::decode(hex_text).value();
}

std::string b64(std::string_view text) {
    return base64url_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(Base64url, AcceptsOnlyTheCanonicalUrlSafeText) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {{"", true},      {"AA", true},   {"AAA", true},   {"-_8", true},
                 {"AA==", false}, {"A+8", false}, {"A/8", false},  {"AB", false},
                 {"A", false},    {" AA", false}, {"AAA\n", false}};
    for (const auto& c : cases)
        EXPECT_EQ(base64url_decode(c.text).has_value(), c.ok) << c.text;
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64url_decode(base64url_encode(all)).value(), all);
}

TEST(Ed25519, Rfc8032Vectors) {
    struct Vector {
        std::string key, message, signature;
    } vectors[] = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701"
         "c"
         "f9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d"
         "0"
         "f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f7609"
         "8"
         "4dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& v : vectors) {
        auto key = bytes(v.key);
        auto message = bytes(v.message);
        auto signature = bytes(v.signature);
        EXPECT_TRUE(is_curve_point(key));
        EXPECT_TRUE(ed25519_verify(key, message, signature)) << v.key;
        signature[10] ^= 1;
        EXPECT_FALSE(ed25519_verify(key, message, signature)) << v.key;
    }
}

TEST(Ed25519, KeysOffTheCurveAreNotPoints) {
    // y = p (not canonical) and the first small y whose x^2 has no square root.
    auto p = bytes("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    EXPECT_FALSE(is_curve_point(p));
    std::vector<std::uint8_t> off(32, 0);
    for (std::uint8_t y = 2; y < 100; ++y) {
        off[0] = y;
        if (!is_curve_point(off))
            break;
    }
    ASSERT_FALSE(is_curve_point(off));
    EXPECT_EQ(verify("{}", base64url_encode(off)).error().text(), "manifesto ilegível");
    const std::string envelope = R"({"dados":"e30","assinatura":")" + std::string(86, 'A') + "\"}";
    EXPECT_EQ(verify(envelope, base64url_encode(off)).error().text(), "chave pública inválida");
    EXPECT_EQ(verify(envelope, base64url_encode(std::vector<std::uint8_t>(31, 9))).error().text(),
              "chave pública inválida");
}

constexpr std::string_view GOOD_FILE =
    R"({"nome":"tessaloom-1.2.0-linux.tar.gz","url":"https://x/a","tamanho":10,"sha256":")"
    "ABCDEFabcdef0123456789012345678901234567890123456789012345678901\"}";

std::string manifest_json(std::string_view versao = "1.2.0", std::string_view file = GOOD_FILE,
                          std::string_view extra = "") {
    return fmt::format(
        R"({{"produto":"tessaloom","versao":"{}"{},"pacotes":{{"linux":{{"arquivos":[{}]}}}}}})",
        versao, extra, file);
}

TEST(Verify, SignedManifestIsReadWithItsDefaults) {
    Signer signer;
    auto manifest = verify(signer.envelope(manifest_json()), signer.public_key());
    ASSERT_TRUE(manifest) << manifest.error().chain();
    EXPECT_EQ(manifest->versao, "1.2.0");
    EXPECT_FALSE(manifest->urgente);
    EXPECT_EQ(manifest->baixar, default_download_page());
    EXPECT_EQ(manifest->pacotes.at("linux").arquivos.at(0).tamanho, 10u);
    // Array forms, unknown members and a key given twice in a map.
    auto arrays = R"(["tessaloom","1.3","d",true,{"pt":"a","pt":"b"},"https://b","zz",)"
                  R"({"linux":[[["f.tar.gz","https://x",1,")" +
                  std::string(64, 'a') + R"(",9]]]}])";
    manifest = verify(signer.envelope(arrays), signer.public_key());
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().chain(),
              "dados do manifesto inválidos: invalid type: string \"zz\", expected a map");
    const std::string fine =
        R"({"x":1,"produto":"tessaloom","versao":"1.3","notas":{"pt":"a","pt":"b"},)"
        R"("pacotes":{"linux":[[["f.tar.gz","https://x",1,")" +
        std::string(64, 'a') + R"("]]]}})";
    manifest = verify(signer.envelope(fine), signer.public_key());
    ASSERT_TRUE(manifest) << manifest.error().chain();
    EXPECT_EQ(manifest->notas.at("pt"), "b");
}

TEST(Verify, RefusesInTheOrderOfItsChecks) {
    Signer signer, other;
    const auto key = signer.public_key();
    const auto dados = b64(manifest_json());
    auto envelope = [&](std::string_view d, std::string_view s) {
        return fmt::format(R"({{"dados":"{}","assinatura":"{}"}})", d, s);
    };
    const auto signature = signer.sign(dados);
    struct Case {
        std::string text, key, expected;
    } cases[] = {
        {"[", key, "manifesto ilegível"},
        {R"({"dados":"x"})", key, "manifesto ilegível: missing field `assinatura`"},
        {envelope(dados, signature) + "x", key, "manifesto ilegível"},
        {envelope(dados, signature), key + "=", ""},
        {envelope(dados, signature + "="), key, "assinatura ilegível"},
        {envelope(dados, base64url_encode(std::vector<std::uint8_t>(63))), key,
         "assinatura com tamanho errado"},
        {envelope(dados, base64url_encode(std::vector<std::uint8_t>(65))), key,
         "assinatura com tamanho errado"},
        {envelope(dados, signature), other.public_key(), "assinatura do manifesto não confere"},
        {envelope(dados + "A", signer.sign(dados + "A")), key, ""},
        {envelope(b64("{}"), signer.sign(b64("{}"))), key,
         "dados do manifesto inválidos: missing field `produto`"},
    };
    for (const auto& c : cases) {
        auto result = verify(c.text, c.key);
        ASSERT_FALSE(result) << c.text;
        EXPECT_TRUE(result.error().chain().starts_with(c.expected))
            << c.text << " -> " << result.error().chain();
    }
    // A trailing newline on the signature is trimmed; spaces around `dados` count only when
    // they were signed.
    EXPECT_TRUE(verify(envelope(dados, signature + "\\n"), key));
    EXPECT_TRUE(verify(envelope(" " + dados + " ", signer.sign(" " + dados + " ")), key));
    EXPECT_FALSE(verify(envelope(" " + dados + " ", signature), key));
}

TEST(Verify, ContentChecks) {
    Signer signer;
    auto file = [](std::string_view nome, std::uint64_t tamanho, std::string_view sha) {
        return fmt::format(R"({{"nome":"{}","url":"https://x","tamanho":{},"sha256":"{}"}})", nome,
                           tamanho, sha);
    };
    const std::string sha(64, 'a');
    struct Case {
        std::string manifest, expected;
    } cases[] = {
        {R"({"produto":"Tessaloom","versao":"1","pacotes":{}})",
         "manifesto de outro produto: Tessaloom"},
        {manifest_json("0.0.0"), "versão inválida no manifesto: 0.0.0"},
        {manifest_json("v"), "versão inválida no manifesto: v"},
        {manifest_json("abc"), "versão inválida no manifesto: abc"},
        {manifest_json("../x"), "versão inválida no manifesto: ../x"},
        {manifest_json("0.0.1"), ""},
        {manifest_json("1", file("a", 0, sha)), "tamanho recusado para a"},
        {manifest_json("1", file("a", 314572801, sha)), "tamanho recusado para a"},
        {manifest_json("1", file("a", 314572800, sha)), ""},
        {manifest_json("1", file("a", 1, sha.substr(1))), "sha256 inválido para a"},
        {manifest_json("1", file("a", 1, sha.substr(1) + "g")), "sha256 inválido para a"},
        {manifest_json("1", file(".zip", 1, sha)), "nome de arquivo recusado: \".zip\""},
        {manifest_json("1", file("a b.zip", 1, sha)), "nome de arquivo recusado: \"a b.zip\""},
        {manifest_json("1", file("x/y.zip", 1, sha)), "nome de arquivo recusado: \"x/y.zip\""},
        {manifest_json("1", file("a\\u0001", 1, sha)), "nome de arquivo recusado: \"a\\u0001\""},
        {manifest_json("1", file("Tessaloom-1.2.zip", 1, sha)), ""},
        {manifest_json("1", file("a..b", 1, sha)), ""},
        {R"({"produto":"tessaloom","versao":"1","pacotes":{"a":{"arquivos":[]},"b":{"arquivos":[)" +
             file("f", 1, sha) + "]}}}",
         "pacote vazio para a"},
        {R"({"produto":"tessaloom","versao":"1","pacotes":{}})", ""},
    };
    for (const auto& c : cases) {
        auto result = verify(signer.envelope(c.manifest), signer.public_key());
        if (c.expected.empty()) {
            EXPECT_TRUE(result) << c.manifest << " -> " << result.error().chain();
        } else {
            EXPECT_EQ(result ? std::string("aceito") : result.error().chain(), c.expected)
                << c.manifest;
        }
    }
}

TEST(Version, ParseAndNewerRule) {
    struct Case {
        std::string text;
        Version version;
    } cases[] = {{"1.2.3", {1, 2, 3}}, {"vv1.2.3", {1, 2, 3}},
                 {" 1.2 ", {1, 2, 0}}, {"1.10.0-beta", {1, 10, 0}},
                 {"1.x.5", {1, 0, 5}}, {"1.2.3.4", {1, 2, 3}},
                 {"", {0, 0, 0}},      {"abc", {0, 0, 0}},
                 {"V1", {0, 0, 0}},    {"99999999999999999999.1", {0, 1, 0}}};
    for (const auto& c : cases)
        EXPECT_EQ(parse_version(c.text), c.version) << c.text;
    EXPECT_TRUE(is_newer("1.10.0", "1.9.9"));
    EXPECT_FALSE(is_newer("1.2", "1.2.0"));
    EXPECT_FALSE(is_newer("1.2.0", "1.3"));
}

}  // namespace
