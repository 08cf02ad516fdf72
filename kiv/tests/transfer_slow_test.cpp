// `kiv send` between two `kiv run` daemons on test hosts, through the sender's daemon and with no
// daemon on the sending side; a sender killed mid-transfer and a peer that is off.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <random>

#include "sha256.hpp"
#include "support/live_device.hpp"
#include "support/netns.hpp"
#include "support/support.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::settings::Edge;
using kiv::test::Child;
using kiv::test::Device;
using kiv::test::eventually;
using kiv::test::NetHosts;

constexpr std::size_t MIB = 1024 * 1024;

std::string random_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937_64 random(size);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        auto word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

std::string last_line(const std::string& text) {
    auto end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return "";
    auto start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1) + 1);
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code absent;
    for (const auto& entry : std::filesystem::directory_iterator(folder, absent))
        names.push_back(entry.path().filename().string());
    return names;
}

// Ana and Bia, paired; Bia's received files land in a folder of her home.
struct Pair {
    NetHosts hosts{2};
    Device ana{"Ana", "maquina-ana", {{0, 0, 1920, 1080}}};
    Device bia{"Bia", "maquina-bia", {{0, 0, 1280, 1024}}};
    std::filesystem::path received = bia.home / "recebidos";

    Pair() {
        ana.pair_with(bia, {Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
        bia.pair_with(ana, {Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
        bia.extra_env["KIV_DOWNLOADS"] = received.string();
    }
    std::unique_ptr<Child> run(Device& device, int host) {
        return std::make_unique<Child>(hosts.in(host, {kiv::test::kiv_bin(), "run"}), device.env());
    }
    // `kiv send` as Ana, inside her host.
    kiv::test::Finished send(const std::string& peer, const std::filesystem::path& file) {
        return kiv::test::run(hosts.in(1, {kiv::test::kiv_bin(), "send", peer, file.string()}),
                              ana.env());
    }
    std::filesystem::path file(const std::string& name, std::size_t size) {
        auto path = ana.home / name;
        kiv::test::write_file(path, random_bytes(size));
        return path;
    }
};

// Sends each file and checks what arrived, byte for byte, and what Bia's daemon reported.
void send_and_check(Pair& pair, const std::vector<std::filesystem::path>& files,
                    const Child& bia_events) {
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto sent = pair.send("Bia", file);
        ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
        auto saved = pair.received / file.filename();
        EXPECT_EQ(last_line(sent.out), saved.string());
        EXPECT_EQ(kiv::sha256_hex(kiv::test::read_file(saved)),
                  kiv::sha256_hex(kiv::test::read_file(file)));
        EXPECT_TRUE(bia_events.wait_for(
            fmt::format(R"({{"kind":"fileReceived","from":"Ana","path":"{}"}})", saved.string())))
            << bia_events.output();
    }
}

TEST(TransferLive, SendsThroughTheDaemonAndWithoutOne) {
    Pair pair;
    KIV_REQUIRE_NET_HOSTS(pair.hosts);
    std::vector<std::filesystem::path> files{pair.file("vazio.txt", 0),
                                             pair.file("grande.bin", 64 * MIB)};
    auto bia_run = pair.run(pair.bia, 2);
    auto ana_run = pair.run(pair.ana, 1);
    ASSERT_TRUE(ana_run->wait_for("conectado a Bia\n", 30s)) << ana_run->output();
    Child bia_events({kiv::test::kiv_bin(), "events"}, pair.bia.env());
    ASSERT_TRUE(streaming(pair.bia, bia_events)) << bia_events.output();

    send_and_check(pair, files, bia_events);
    EXPECT_TRUE(bia_run->wait_for(
        fmt::format("← arquivo salvo em {}", (pair.received / "grande.bin").string())));
    EXPECT_TRUE(ana_run->wait_for(
        fmt::format("→ entregue em {} (", (pair.received / "grande.bin").string())));
    EXPECT_TRUE(ana_run->wait_for(" MB/s)\n")) << ana_run->output();

    // No daemon on Ana: `kiv send` finds Bia on the network by part of her name.
    ana_run.reset();
    std::filesystem::remove_all(pair.received);
    send_and_check(pair, files, bia_events);
    auto by_part = pair.send("bi", files.front());
    EXPECT_EQ(by_part.exit_code, 0) << by_part.err;
    EXPECT_EQ(last_line(by_part.out), (pair.received / "vazio (1).txt").string());
}

TEST(TransferLive, SenderKilledMidwayLeavesNothing) {
    Pair pair;
    KIV_REQUIRE_NET_HOSTS(pair.hosts);
    auto big = pair.ana.home / "enorme.bin";
    // Sparse, and as large as the receiving disk allows twice over: the receiver refuses a file
    // that would not fit, and the transfer must still be running when the sender dies.
    auto free_bytes = std::filesystem::space(pair.bia.home.path()).available;
    auto size = std::min<std::uintmax_t>(8192 * MIB, free_bytes / 2);
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(size) - 1);
        out.put('\0');
    }
    auto bia_run = pair.run(pair.bia, 2);
    auto ana_run = pair.run(pair.ana, 1);
    ASSERT_TRUE(ana_run->wait_for("conectado a Bia\n", 30s)) << ana_run->output();
    Child send(pair.hosts.in(1, {kiv::test::kiv_bin(), "send", "Bia", big.string()}),
               pair.ana.env());
    ASSERT_TRUE(bia_run->wait_for("← recebendo ")) << bia_run->output();
    ana_run->signal(SIGKILL);
    EXPECT_TRUE(bia_run->wait_for("falha ao receber arquivo de Ana: ")) << bia_run->output();
    EXPECT_EQ(send.wait(), 1);
    EXPECT_EQ(entries(pair.received), std::vector<std::string>{});
}

TEST(TransferLive, PeerThatIsOffFails) {
    Pair pair;
    KIV_REQUIRE_NET_HOSTS(pair.hosts);
    auto file = pair.file("nota.txt", 10);
    auto alone = pair.send("Bia", file);
    EXPECT_EQ(alone.exit_code, 1);
    EXPECT_EQ(alone.err,
              "nenhum dispositivo pareado encontrado na rede (ele está rodando `kiv run`?)\n");

    auto ana_run = pair.run(pair.ana, 1);
    ASSERT_TRUE(eventually([&] { return pair.ana.kiv({"status"}).exit_code == 0; }));
    auto via_daemon = pair.send("Bia", file);
    EXPECT_EQ(via_daemon.exit_code, 1);
    EXPECT_EQ(via_daemon.err, "o dispositivo não está na rede agora\n");

    auto folder = pair.send("Bia", pair.ana.home.path());
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_EQ(folder.err,
              fmt::format("abrindo {}: Is a directory\n", pair.ana.home.path().string()));
}

}  // namespace
