// The copied and dragged set transfer over a real channel pair: limits, item names, byte errors,
// pictures, walks and cancellation, each refusal checked for its answer and for what stays on
// disk.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <string>
#include <vector>

#include "channel/channel.hpp"
#include "clipsync/clipsync.hpp"
#include "png/png.hpp"
#include "sha256.hpp"
#include "support/channel_pair.hpp"
#include "support/support.hpp"
#include "text.hpp"

namespace {

namespace cs = kiv::clipsync;
namespace ch = kiv::channel;
using kiv::clipboard::Content;
using kiv::test::TempDir;
using Step = std::variant<ch::Msg, std::string>;

struct Home {
    TempDir dir;
    kiv::test::ScopedEnv home{"KIV_HOME", dir.path().string()};
    kiv::test::ScopedEnv tmp{"TMPDIR", dir.path().string()};
    std::filesystem::path clipboard() const { return dir.path() / "clipboard"; }
    // The set folders under the clipboard folder.
    std::size_t set_count() const {
        std::error_code ignored;
        if (!std::filesystem::exists(clipboard()))
            return 0;
        auto it = std::filesystem::directory_iterator(clipboard(), ignored);
        return static_cast<std::size_t>(std::distance(it, std::filesystem::directory_iterator()));
    }
};

// What a scripted sender heard back after its steps, and what the receiver made of them.
struct Outcome {
    std::optional<ch::FileAck> ack;
    kiv::Result<Content> received;
};

Outcome run_script(const std::vector<Step>& steps, bool drop = false) {
    auto [sender, receiver] = kiv::test::channel_pair();
    auto reception = std::async(std::launch::async, [&, receiver = receiver] {
        if (!drop)
            return cs::receive(*receiver);
        auto paths = cs::receive_drop(*receiver);
        if (!paths)
            return kiv::Result<Content>(std::unexpected(paths.error()));
        return kiv::Result<Content>(Content{kiv::clipboard::Files{*paths}});
    });
    for (const auto& step : steps) {
        if (const auto* message = std::get_if<ch::Msg>(&step)) {
            (void)sender->send(*message);
        } else {
            const auto& bytes = std::get<std::string>(step);
            (void)sender->send_raw(
                ch::KIND_BYTES,
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        }
    }
    Outcome outcome{std::nullopt, reception.get()};
    sender->set_read_timeout(std::chrono::seconds(2));
    if (auto answer = sender->recv_msg(); answer && std::holds_alternative<ch::FileAck>(*answer))
        outcome.ack = std::get<ch::FileAck>(*answer);
    return outcome;
}

ch::Msg offer(std::vector<kiv::clipsync::ClipItem> items, bool image = false) {
    return ch::ClipOffer{image, std::move(items)};
}

ch::Msg end_of(const std::string& bytes) {
    return ch::FileEnd{kiv::sha256_hex(bytes)};
}

// One item "name" holding `bytes`, sent whole.
std::vector<Step> one_item(const std::string& name, const std::string& bytes) {
    std::vector<Step> steps{offer({{name, bytes.size()}})};
    if (!bytes.empty())
        steps.emplace_back(bytes);
    steps.emplace_back(end_of(bytes));
    return steps;
}

void expect_refused(const Outcome& outcome, const std::string& detail, const std::string& error) {
    ASSERT_TRUE(outcome.ack);
    EXPECT_FALSE(outcome.ack->ok);
    EXPECT_EQ(outcome.ack->detail, detail);
    ASSERT_FALSE(outcome.received);
    EXPECT_EQ(outcome.received.error().text(), error);
}

TEST(SetReceive, RefusesOffersBeyondTheLimits) {
    Home home;
    kiv::test::ScopedEnv cap("KIV_CLIPBOARD_MAX_MB", "1");
    const std::string over = "conjunto acima do limite deste dispositivo";
    std::vector<cs::ClipItem> many(2001, cs::ClipItem{"f", 0});
    struct Case {
        std::vector<cs::ClipItem> items;
        std::string error;
    };
    std::vector<Case> cases{
        {{}, "conjunto copiado acima do limite (0 itens, 0 MB)"},
        {many, "conjunto copiado acima do limite (2001 itens, 0 MB)"},
        {{{"a", cs::MIB + 1}}, "conjunto copiado acima do limite (1 itens, 1 MB)"},
        {{{"a", UINT64_MAX}, {"b", 5}},
         fmt::format("conjunto copiado acima do limite (2 itens, {} MB)", UINT64_MAX / cs::MIB)},
    };
    for (const auto& c : cases) {
        expect_refused(run_script({offer(c.items)}), over, c.error);
        EXPECT_EQ(home.set_count(), 0u);
    }
    auto exactly = run_script(one_item("a", std::string(cs::MIB, 'x')));
    ASSERT_TRUE(exactly.received) << exactly.received.error().text();
    EXPECT_TRUE(exactly.ack && exactly.ack->ok);

    std::vector<Step> most{offer(std::vector<cs::ClipItem>(2000, cs::ClipItem{"f", 0}))};
    for (int i = 0; i < 2000; ++i)
        most.emplace_back(end_of(""));
    EXPECT_TRUE(run_script(most).received);
}

TEST(SetReceive, MaxBytesReadsTheSetting) {
    std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases{
        {std::nullopt, 200 * cs::MIB},
        {"abc", 200 * cs::MIB},
        {"1", cs::MIB},
        {"+3", 3 * cs::MIB},
        {"0", 0},
        {" 1", 200 * cs::MIB},
        {"99999999999999999", UINT64_MAX},
        {"99999999999999999999999", 200 * cs::MIB},
    };
    for (const auto& [setting, bytes] : cases) {
        kiv::test::ScopedEnv env("KIV_CLIPBOARD_MAX_MB", setting);
        EXPECT_EQ(cs::max_bytes(), bytes) << setting.value_or("(none)");
    }
}

TEST(SetReceive, ChecksAndCleansItemNames) {
    Home home;
    std::vector<std::string> refused_names{
        "a/../b", "/etc/x", "a//b", "c:x", "a/", "", std::string("a\0b", 3)};
    for (const auto& name : refused_names) {
        auto refused = "nome de arquivo recusado: " + kiv::text::escape_control(name);
        expect_refused(run_script(one_item(name, "x")), refused, refused);
        EXPECT_EQ(home.set_count(), 0u);
    }
    std::vector<std::pair<std::string, std::string>> stored{
        {"a\\b", "a/b"}, {"con.txt", "_con.txt"}, {"notes. ", "notes"}};
    for (const auto& [name, path] : stored) {
        auto outcome = run_script(one_item(name, "conteúdo"));
        ASSERT_TRUE(outcome.received) << name;
        const auto& top = std::get<kiv::clipboard::Files>(outcome.received->value).paths;
        ASSERT_EQ(top.size(), 1u);
        EXPECT_EQ(kiv::test::read_file(top.front().parent_path() / path), "conteúdo") << name;
    }
    EXPECT_EQ(home.set_count(), 1u);
}

TEST(SetReceive, RefusesBrokenItemBytes) {
    Home home;
    auto upper = kiv::sha256_hex("abc");
    std::ranges::transform(upper, upper.begin(), ::toupper);
    struct Case {
        std::vector<Step> steps;
        std::string error;
    };
    std::vector<Case> cases{
        {{offer({{"a", 2}}), std::string("abc"), end_of("abc")},
         "o remetente enviou mais dados do que anunciou"},
        {{offer({{"a", 3}}), std::string("ab"), end_of("ab")}, "item incompleto: 2 de 3 bytes"},
        {{offer({{"a", 3}}), std::string("abc"), ch::Msg(ch::FileEnd{upper})},
         "a verificação de integridade falhou"},
        {{offer({{"a", 3}}), ch::Msg(ch::FileAck{true, ""})}, "mensagem inesperada: FileAck"},
        {{offer({{"a", 1}, {"b", 1}}, true)}, "uma imagem vem como um item só"},
    };
    for (const auto& c : cases) {
        expect_refused(run_script(c.steps), c.error, c.error);
        EXPECT_EQ(home.set_count(), 0u) << c.error;
    }
    auto foreign = run_script({ch::Msg(ch::FileEnd{"x"})});
    EXPECT_FALSE(foreign.ack);
    ASSERT_FALSE(foreign.received);
    EXPECT_EQ(foreign.received.error().text(), "esperava ClipOffer, veio FileEnd");
}

TEST(SetReceive, RefusesAPictureLargerThanTheCapBeforeDecoding) {
    Home home;
    kiv::test::ScopedEnv cap("KIV_CLIPBOARD_MAX_MB", "1");
    std::vector<std::uint8_t> rgba(600 * 600 * 4, 7);
    auto encoded = kiv::png::encode(600, 600, rgba);
    ASSERT_TRUE(encoded);
    std::string bytes(encoded->begin(), encoded->end());
    std::vector<Step> steps{offer({{"imagem.png", bytes.size()}}, true), bytes, end_of(bytes)};
    expect_refused(run_script(steps), "imagem grande demais", "imagem grande demais");
}

// Sends a prepared set from one end while the other receives it.
struct Sent {
    kiv::Result<void> sent;
    kiv::Result<Content> received;
};

Sent transfer(
    const cs::Prepared& prepared, const std::function<bool()>& keep_going = [] { return true; }) {
    auto [sender, receiver] = kiv::test::channel_pair();
    auto reception =
        std::async(std::launch::async, [receiver = receiver] { return cs::receive(*receiver); });
    auto sent = cs::send(*sender, prepared, keep_going);
    return {sent, reception.get()};
}

TEST(SetTransfer, FilesArriveDepthFirstWithoutEmptyFolders) {
    Home home;
    TempDir source;
    std::filesystem::create_directories(source / "folder/sub/deeper");
    std::filesystem::create_directories(source / "folder/empty");
    kiv::test::write_file(source / "folder/b.txt", "bê");
    kiv::test::write_file(source / "folder/a.txt", std::string(150000, 'a'));
    kiv::test::write_file(source / "folder/sub/deeper/z", "");
    kiv::test::write_file(source / "one file", "um");
    std::filesystem::create_symlink(source / "folder", source / "folder/sub/loop");

    auto prepared =
        cs::prepare(Content{kiv::clipboard::Files{{source / "folder", source / "one file"}}});
    ASSERT_TRUE(prepared) << prepared.error().text();
    std::vector<std::string> names;
    for (const auto& [path, item] : std::get<cs::Files>(*prepared).items)
        names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{"folder/a.txt", "folder/b.txt",
                                               "folder/sub/deeper/z", "one file"}));

    auto result = transfer(*prepared);
    ASSERT_TRUE(result.sent) << result.sent.error().text();
    ASSERT_TRUE(result.received);
    const auto& top = std::get<kiv::clipboard::Files>(result.received->value).paths;
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].filename(), "folder");
    EXPECT_EQ(top[0].parent_path().parent_path(), home.clipboard());
    EXPECT_EQ(kiv::test::read_file(top[0] / "a.txt"), std::string(150000, 'a'));
    EXPECT_EQ(kiv::test::read_file(top[0] / "sub/deeper/z"), "");
    EXPECT_FALSE(std::filesystem::exists(top[0] / "empty"));
    EXPECT_EQ(kiv::test::read_file(top[1]), "um");

    auto again = transfer(*prepared);
    ASSERT_TRUE(again.received);
    EXPECT_EQ(home.set_count(), 1u);
}

TEST(SetTransfer, TwoItemsWithOneNameListTheEntryOnce) {
    Home home;
    auto outcome = run_script({offer({{"x", 1}, {"x", 2}}), std::string("1"), end_of("1"),
                               std::string("22"), end_of("22")});
    ASSERT_TRUE(outcome.received);
    const auto& top = std::get<kiv::clipboard::Files>(outcome.received->value).paths;
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(kiv::test::read_file(top[0]), "22");
}

TEST(SetTransfer, PicturesRoundTripAndLandAsAFileOnDrop) {
    Home home;
    kiv::clipboard::Image image{320, 200, std::vector<std::uint8_t>(320 * 200 * 4)};
    for (std::size_t i = 0; i < image.rgba.size(); ++i)
        image.rgba[i] = static_cast<std::uint8_t>(i * 31 / 7);
    auto prepared = cs::prepare(Content{image});
    ASSERT_TRUE(prepared);
    auto result = transfer(*prepared);
    ASSERT_TRUE(result.sent) << result.sent.error().text();
    ASSERT_TRUE(result.received);
    EXPECT_EQ(std::get<kiv::clipboard::Image>(result.received->value), image);

    const auto& png = std::get<cs::Png>(*prepared).bytes;
    std::string bytes(png.begin(), png.end());
    std::vector<Step> steps{offer({{"imagem.png", bytes.size()}}, true), bytes, end_of(bytes)};
    auto dropped = run_script(steps, true);
    ASSERT_TRUE(dropped.received) << dropped.received.error().text();
    const auto& paths = std::get<kiv::clipboard::Files>(dropped.received->value).paths;
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].filename(), "imagem.png");
    EXPECT_EQ(paths[0].parent_path().parent_path().filename(),
              fmt::format("kiv-arrastados-{}", ::getuid()));
    EXPECT_EQ(kiv::test::read_file(paths[0]), bytes);
    EXPECT_EQ(std::filesystem::status(paths[0].parent_path().parent_path()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST(SetTransfer, SenderStopsWhenAskedAndReceiverKeepsNothing) {
    Home home;
    TempDir source;
    kiv::test::write_file(source / "big", std::string(300000, 'b'));
    auto prepared = cs::prepare(Content{kiv::clipboard::Files{{source / "big"}}});
    ASSERT_TRUE(prepared);
    int asked = 0;
    auto [sender, receiver] = kiv::test::channel_pair();
    auto reception = std::async(std::launch::async, [receiver = receiver] {
        return cs::receive(*receiver, std::chrono::milliseconds(500));
    });
    auto sent = cs::send(*sender, *prepared, [&] { return ++asked <= 2; });
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), "outra coisa foi copiada; envio cancelado");
    sender->shutdown();
    EXPECT_FALSE(reception.get());
    EXPECT_EQ(home.set_count(), 0u);
}

TEST(SetReceive, ASilentSenderTimesOutAndLeavesNothing) {
    Home home;
    auto [sender, receiver] = kiv::test::channel_pair();
    ASSERT_TRUE(sender->send(offer({{"a", 10}})));
    ASSERT_TRUE(sender->send_raw(ch::KIND_BYTES, std::vector<std::uint8_t>{1, 2, 3}));
    auto received = cs::receive(*receiver, std::chrono::milliseconds(300));
    EXPECT_FALSE(received);
    EXPECT_EQ(home.set_count(), 0u);
    auto answer = sender->recv_msg();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(std::holds_alternative<ch::FileAck>(*answer));
    EXPECT_FALSE(std::get<ch::FileAck>(*answer).ok);
}

TEST(SetPlan, RefusesWhatCannotBeSent) {
    TempDir source;
    std::filesystem::create_directories(source / "many");
    for (int i = 0; i < 2001; ++i)
        kiv::test::write_file(source / "many" / std::to_string(i), "");
    kiv::test::write_file(source / "mib", std::string(cs::MIB, 'm'));
    kiv::test::write_file(source / "one", "1");
    std::filesystem::create_directories(source / "empty");
    struct Case {
        std::vector<std::filesystem::path> paths;
        std::uint64_t cap;
        std::string error;
    };
    std::vector<Case> cases{
        {{source / "many"},
         cs::MIB,
         "mais de 2000 arquivos copiados; use `kiv send` para conjuntos grandes"},
        {{source / "mib", source / "one"},
         cs::MIB,
         "os arquivos copiados somam 1 MB, acima do limite de 1 MB para a área de transferência; "
         "use `kiv send`"},
        {{source / "empty"}, cs::MIB, "nenhum arquivo para enviar"},
        {{"/"}, cs::MIB, "caminho sem nome"},
        {{source / "missing"}, cs::MIB, "lendo " + (source / "missing").string()},
    };
    for (const auto& c : cases) {
        auto planned = cs::plan(c.paths, c.cap);
        ASSERT_FALSE(planned) << c.error;
        EXPECT_EQ(planned.error().text(), c.error);
    }
    std::filesystem::remove(source / "many/2000");
    EXPECT_TRUE(cs::plan({source / "many"}, cs::MIB));
    EXPECT_TRUE(cs::plan({source / "mib"}, cs::MIB));
    auto text = cs::prepare(Content{kiv::clipboard::Text{"x"}});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(), "texto vai pela sessão, não por aqui");
    auto odd = cs::prepare(Content{kiv::clipboard::Image{2, 2, {1}}});
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().text(), "imagem com tamanho inconsistente");
}

}  // namespace
