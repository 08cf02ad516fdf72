// Support requests against a local HTTPS server on 127.0.0.1 (the update tests' server, its CA
// made by openssl): what the service receives, how each answer reads, and the failures of the
// exchange.
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "shell/support.hpp"
#include "support/update_fixture.hpp"

namespace tessaloom {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view TICKETS = "api/public/v1/support/tickets";

class SupportExchange : public ::testing::Test {
  protected:
    kiv::test::UpdateWorld world;
    std::shared_ptr<void> inside = world.enter();

    // The service under /CASE answers `answer` ("STATUS\nBODY").
    std::string serve(const std::string& name, const std::string& answer) {
        kiv::test::write_file(world.served() / name / TICKETS / "resposta", answer);
        return world.base_url() + "/" + name + "/";
    }
    std::string received(const std::string& name) {
        return kiv::test::read_file(world.served() / name / TICKETS / "pedido");
    }
    kiv::Result<Recibo> send(const std::string& base, bool registro = false) {
        kiv::test::ScopedEnv url{"TESSALOOM_SUPORTE_URL", base};
        return send_support_ticket({"bug", " a@b.co ", "Não conecta", "pt-BR", registro});
    }
};

TEST_F(SupportExchange, TheServiceReceivesTheBodyAndAnswersAReceipt) {
    auto base = serve("ok", R"(201
{"ticket":{"number":77},"ack_sent":true})");
    auto sent = send(base);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(support_receipt_json(*sent), R"({"numero":77,"confirmacao":true})");
    auto body = kiv::json::parse(received("ok"));
    ASSERT_TRUE(body);
    EXPECT_EQ(*body->find("email")->get<std::string>(), "a@b.co");
    EXPECT_EQ(*body->find("lang")->get<std::string>(), "pt");
    EXPECT_EQ(*body->find("message")->get<std::string>(), "Não conecta");
}

TEST_F(SupportExchange, ErrorStatusesReadAsTheirCodes) {
    const std::pair<std::string, std::string> cases[] = {
        {"404\n", "product_not_found: "},
        {"429\n", "rate_limited: "},
        {"500\n{\"error\":{\"code\":\"falhou\",\"message\":\"agora não\"}}", "falhou: agora não"},
    };
    int n = 0;
    for (const auto& [answer, error] : cases) {
        auto sent = send(serve("erro" + std::to_string(n++), answer));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().text(), error);
    }
}

TEST_F(SupportExchange, AnAnswerOverOneMebibyteCountsAsNotJson) {
    auto base =
        serve("longo", "200\n{\"ack_sent\":true,\"x\":\"" + std::string(1 << 20, 'a') + "\"}");
    auto sent = send(base);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(support_receipt_json(*sent), R"({"numero":null,"confirmacao":false})");
}

TEST_F(SupportExchange, NoAnswerOrPlainHttpIsOffline) {
    auto started = std::chrono::steady_clock::now();
    auto silent = send(world.base_url() + "/silent");
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().text().starts_with("offline: ")) << silent.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

    auto base = serve("claro", "201\n{}");
    auto plain = send("http" + base.substr(5));
    ASSERT_FALSE(plain);
    EXPECT_TRUE(plain.error().text().starts_with("offline: ")) << plain.error().text();
    EXPECT_FALSE(std::filesystem::exists(world.served() / "claro" / TICKETS / "pedido"));
}

}  // namespace
}  // namespace tessaloom
