// Support requests without the network: the checks of address and message, the kind and language
// rules, the system text, the body against a golden text, the log excerpt and its cleaning, the
// service address and the reading of the answers.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "shell/support.hpp"
#include "support/support.hpp"

namespace tessaloom {
namespace {

TEST(Support, AddressRules) {
    struct Case {
        std::string address;
        bool ok;
    };
    const Case cases[] = {
        {"a@b.co", true},
        {"@b.co", false},
        {"ab.co", false},
        {"a@b@c.co", false},
        {"a b@c.co", false},
        {"a@bco", false},
        {"a@.b.co", false},
        {"a@b.co.", false},
        {"a@b..co", false},
        {"a\tb@c.co", false},
        {std::string(250, 'a') + "@b.co", false},
        {std::string(249, 'a') + "@b.co", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(support_address_ok(c.address), c.ok) << c.address;
}

TEST(Support, AddressIsCheckedBeforeTheMessage) {
    const std::pair<Pedido, std::string> cases[] = {
        {{"bug", "x", "   ", "pt", false}, "invalid_email: e-mail inválido"},
        {{"bug", " a@b.co ", " \u3000 ", "pt", false}, "validation_error: mensagem vazia"},
    };
    for (const auto& [pedido, error] : cases) {
        auto sent = send_support_ticket(pedido);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().text(), error);
    }
}

TEST(Support, KindAndLanguage) {
    EXPECT_EQ(support_kind("Bug"), "other");
    EXPECT_EQ(support_kind("refund"), "refund");
    EXPECT_EQ(support_kind("x"), "other");
    const std::pair<std::string, std::string> languages[] = {
        {"ES", "es"}, {"pt-BR", "pt"}, {"", "en"}, {"fr", "en"}, {"p", "en"}};
    for (const auto& [idioma, lang] : languages)
        EXPECT_EQ(support_language(idioma), lang) << idioma;
}

TEST(Support, SystemTextFromOsRelease) {
    EXPECT_EQ(support_system_text("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "x64"),
              "Debian GNU/Linux 12 x64");
    EXPECT_EQ(support_system_text("NAME=Arch\n", "arm64"), "Arch arm64");
    EXPECT_EQ(support_system_text(std::nullopt, "x64"), "Linux x64");
    EXPECT_EQ(support_system_text("NAME=" + std::string(100, 'z'), "x64").size(), 80u);
}

TEST(Support, BodyIsSortedAndIndented) {
    Pedido pedido{"question", "  a@b.co ", std::string(9000, 'e') + "\u00e9", "pt-BR", true};
    auto body = support_body(pedido, "0.4.1", "Debian 12 x64", "linha 1\nlinha 2");
    std::string golden =
        "{\n"
        "  \"app_version\": \"0.4.1\",\n"
        "  \"channel\": \"app\",\n"
        "  \"email\": \"a@b.co\",\n"
        "  \"kind\": \"question\",\n"
        "  \"lang\": \"pt\",\n"
        "  \"log\": \"linha 1\\nlinha 2\",\n"
        "  \"message\": \"" +
        std::string(8000, 'e') +
        "\",\n"
        "  \"os\": \"Debian 12 x64\",\n"
        "  \"product\": \"tessaloom\",\n"
        "  \"website\": \"\"\n"
        "}";
    EXPECT_EQ(body, golden);
    auto no_log = support_body(pedido, "0.4.1", "x", std::nullopt);
    EXPECT_EQ(no_log.find("\"log\""), std::string::npos);
}

TEST(Support, MessageIsCutInCharacters) {
    std::string accented;
    for (int i = 0; i < 9000; ++i)
        accented += "\u00e7";
    Pedido pedido{"bug", "a@b.co", accented, "en", false};
    auto body = support_body(pedido, "1", "x", std::nullopt);
    std::string kept;
    for (int i = 0; i < 8000; ++i)
        kept += "\u00e7";
    EXPECT_NE(body.find("\"" + kept + "\""), std::string::npos);
}

TEST(Support, Cleaning) {
    const std::string id(64, 'a');
    const std::pair<std::string, std::string> cases[] = {
        {"chave " + id + " fim", "chave [oculto] fim"},
        {"em /srv/casa/x", "em ~/x"},
        {"lido de /home/maria", "lido de ~"},
        {"lido de /HOME/maria/a.txt", "lido de ~/a.txt"},
        {"/Users//x", "/Users//x"},
        {"C:\\Users\\joao\\doc", "~\\doc"},
        {"/home/ma\tria/x", "~/x"},
        {"h " + std::string(23, 'f') + " fim", "h " + std::string(23, 'f') + " fim"},
        {"h " + std::string(24, 'F') + " fim", "h [código] fim"},
        {"ghijklmnopqrstuvwxyzghijklmnop", "ghijklmnopqrstuvwxyzghijklmnop"},
        {"token eyJhbGciOiJIUzI1 ok", "token [código] ok"},
        {"eyJhbGciOiJ", "eyJhbGciOiJ"},
        {"/var/log/abcdefghijklmnopqrst123.x", "[código]"},
        {"a.abcdefghijkl.ABCDEFGHIJK", "a.abcdefghijkl.ABCDEFGHIJK"},
    };
    for (const auto& [text, cleaned] : cases)
        EXPECT_EQ(clean_log_text(text, id, "/srv/casa"), cleaned) << text;
    EXPECT_EQ(clean_log_text("/ab e /ab", id, "/ab"), "/ab e /ab");  // under 4 bytes
}

std::string numbered_lines(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i)
        out += "linha " + std::to_string(i) + "\n";
    return out;
}

TEST(Support, ExcerptBounds) {
    kiv::test::TempDir dir;
    auto log = dir / "kiv.log";
    auto excerpt = [&](const std::string& text) {
        kiv::test::write_file(log, text);
        return support_log_excerpt(log, std::nullopt, std::nullopt);
    };
    // Four-byte characters keep 64 KiB under the excerpt's 20000 characters.
    std::string exact = "primeira\nxx";
    for (int i = 0; i < 16381; ++i)
        exact += "\U0001F600";
    exact += "\n";
    ASSERT_EQ(exact.size(), 65536u);
    EXPECT_TRUE(excerpt(exact)->starts_with("primeira\nxx"));
    EXPECT_TRUE(excerpt("a" + exact)->starts_with("xx\U0001F600"));
    auto last = excerpt(numbered_lines(300));
    EXPECT_TRUE(last->starts_with("linha 101\n"));
    EXPECT_TRUE(last->ends_with("linha 300"));
    EXPECT_FALSE(excerpt(" \n\t\n"));
    EXPECT_FALSE(support_log_excerpt(dir / "nenhum.log", std::nullopt, std::nullopt));
}

TEST(Support, ServiceAddress) {
    {
        kiv::test::ScopedEnv blanks{"TESSALOOM_SUPORTE_URL", "   "};
        EXPECT_EQ(support_url(),
                  std::string(TESSALOOM_SUPORTE_BASE) + "/api/public/v1/support/tickets");
    }
    kiv::test::ScopedEnv set{"TESSALOOM_SUPORTE_URL", "https://x.example///"};
    EXPECT_EQ(support_url(), "https://x.example/api/public/v1/support/tickets");
    EXPECT_TRUE(std::string_view(TESSALOOM_SUPORTE_BASE).ends_with(".example"));
}

TEST(Support, Answers) {
    struct Case {
        long status;
        std::string body;
        std::string outcome;
    };
    const Case cases[] = {
        {201, R"({"ack_sent":true})", R"({"numero":null,"confirmacao":true})"},
        {200, "não é JSON", R"({"numero":null,"confirmacao":false})"},
        {200, R"({"ticket":{"number":42},"ack_sent":"sim"})",
         R"({"numero":42,"confirmacao":false})"},
        {200, R"({"ticket":{"number":"42"}})", R"({"numero":null,"confirmacao":false})"},
        {200, R"({"ticket":{"number":-1}})", R"({"numero":null,"confirmacao":false})"},
        {200, R"({"ticket":{"number":4.0}})", R"({"numero":null,"confirmacao":false})"},
        {404, "", "product_not_found: "},
        {422, "[]", "validation_error: "},
        {429, "", "rate_limited: "},
        {302, "", "error: "},
        {500, R"({"error":{"code":"quebrou","message":"tente depois"}})", "quebrou: tente depois"},
    };
    for (const auto& c : cases) {
        auto read = read_support_answer(c.status, c.body);
        EXPECT_EQ(read ? support_receipt_json(*read) : read.error().text(), c.outcome) << c.body;
    }
}

TEST(Support, RequestRecordForms) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"tipo":"bug","email":"a@b.co","mensagem":"m","idioma":"pt","registro":true})", ""},
        {R"(["bug","a@b.co","m","pt",false])", ""},
        {R"({"tipo":"bug","mensagem":"m"})", "missing field `email`"},
        {R"(["bug"])", "invalid length 1, expected struct Pedido with 5 elements"},
        {R"("x")", "invalid type: string \"x\", expected struct Pedido"},
        {R"({"tipo":"bug","email":"a@b.co","mensagem":"m","idioma":"pt","registro":1})",
         "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& [text, error] : cases) {
        auto read = kiv::json::decode<Pedido>(text);
        EXPECT_EQ(read ? "" : read.error().text(), error) << text;
    }
}

}  // namespace
}  // namespace tessaloom
