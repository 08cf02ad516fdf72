// A `kiv run` daemon on a test host and a paired peer scripted from another host: what the
// daemon refuses to take in, and that the peer hears why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "channel/channel.hpp"
#include "daemon/state.hpp"
#include "settings.hpp"
#include "sha256.hpp"
#include "support/dial_from_host.hpp"
#include "support/netns.hpp"
#include "support/paired.hpp"
#include "support/support.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using channel::Role;

// Mesa runs the daemon on host 1; Ana is paired with it and scripted from host 2.
struct Hosted {
    test::NetHosts hosts{2};
    test::PairedDevice mesa{"Mesa", "maquina-mesa"};
    test::PairedDevice ana{"Ana", "maquina-ana"};
    std::filesystem::path received = mesa.home / "recebidos";
    std::unique_ptr<test::Child> daemon;
    std::uint16_t port = 0;

    Hosted() {
        mesa.trust(ana);
        ana.trust(mesa);
    }
    void start(const settings::Settings& settings, test::Env extra = {}) {
        {
            test::ScopedEnv env("KIV_HOME", mesa.home.path().string());
            ASSERT_TRUE(settings::Settings::save(settings));
        }
        extra["KIV_DOWNLOADS"] = received.string();
        extra["TMPDIR"] = (mesa.home / "tmp").string();
        std::filesystem::create_directories(mesa.home / "tmp");
        daemon = mesa.run(hosts, 1, extra);
        ASSERT_TRUE(daemon->wait_for("na porta ", 10s)) << daemon->output();
        std::smatch match;
        const std::string started = daemon->output();
        ASSERT_TRUE(std::regex_search(started, match, std::regex("na porta (\\d+)")));
        port = static_cast<std::uint16_t>(std::stoi(match[1]));
    }
    // Ana's side of one connection, in a child process inside host 2.
    int as_ana(const std::function<int(channel::Channel&)>& script, Role role) {
        return test::run_forked([&] {
                   auto channel =
                       test::dial_from_host(hosts.name(2), hosts.address(1), port, ana, role);
                   return channel ? script(*channel) : 100;
               })
            .exit_code;
    }
};

// Streams one item of `size` bytes as every sender does (everything, then one wait for the
// answer); 0 when the answer is FileAck false with `reason`.
int send_item(channel::Channel& channel, const channel::Msg& announce, std::size_t size,
              const std::string& reason) {
    if (!channel.send(announce))
        return 10;
    const std::vector<std::uint8_t> chunk(60000, 'x');
    Sha256 hash;
    for (std::size_t sent = 0; sent < size; sent += chunk.size()) {
        auto piece = std::span(chunk).first(std::min(chunk.size(), size - sent));
        hash.update(piece);
        if (!channel.send_raw(channel::KIND_BYTES, piece))
            return 11;
    }
    if (!channel.send(channel::FileEnd{hash.hex()}))
        return 12;
    auto answer = channel.recv_msg();
    if (!answer)
        return 13;
    return *answer == channel::Msg(channel::FileAck{false, reason}) ? 0 : 14;
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code absent;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, absent);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file())
            found.push_back(it->path());
    }
    return found;
}

TEST(DaemonRefusals, PausedNothingGoesInOrOutAndTheSenderHearsWhy) {
    Hosted h;
    KIV_REQUIRE_NET_HOSTS(h.hosts);
    settings::Settings paused;
    paused.paused = true;
    h.start(paused);

    // More than the socket buffers hold, so the sender is still writing when it is refused.
    constexpr std::size_t SIZE = 4 * 1024 * 1024;
    const std::vector<channel::ClipItem> items{{"a.bin", SIZE}};
    struct Case {
        Role role;
        channel::Msg announce;
        std::string line;
    };
    const Case cases[] = {
        {Role::Transfer, channel::FileStart{"a.bin", SIZE}, "o arquivo de Ana foi recusado: "},
        {Role::Clipboard, channel::ClipOffer{false, items}, "o que Ana copiou foi recusado: "},
        {Role::Drop, channel::ClipOffer{false, items},
         "os arquivos arrastados de Ana foram recusados: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::Names<Role>::names[static_cast<std::size_t>(c.role)]);
        EXPECT_EQ(h.as_ana(
                      [&](channel::Channel& channel) {
                          return send_item(channel, c.announce, SIZE, daemon::PAUSED);
                      },
                      c.role),
                  0)
            << h.daemon->output();
        EXPECT_TRUE(h.daemon->wait_for(c.line + daemon::PAUSED + "\n", 5s)) << h.daemon->output();
    }
    EXPECT_TRUE(files_under(h.received).empty());
    EXPECT_TRUE(files_under(h.mesa.home / "tmp").empty());
    EXPECT_TRUE(files_under(h.mesa.home / "clipboard").empty());

    // Nor does anything go out: `kiv send` says why.
    auto file = h.mesa.home / "para-ana.txt";
    test::write_file(file, "oi");
    auto sent = h.mesa.command({"send", "Ana", file.string()});
    EXPECT_NE(sent.exit_code, 0);
    EXPECT_NE(sent.err.find(std::string("não enviado: ") + daemon::PAUSED), std::string::npos)
        << sent.err;
}

// Opens up to `count` connections as `device` and keeps those the daemon greeted.
std::vector<std::shared_ptr<channel::Channel>> open_idle(const Hosted& h,
                                                         const test::PairedDevice& device,
                                                         int count) {
    std::vector<std::shared_ptr<channel::Channel>> open;
    for (int i = 0; i < count; ++i) {
        if (auto channel = test::dial_as(h.hosts.address(1), h.port, device, Role::Transfer))
            open.push_back(std::move(channel));
    }
    return open;
}

// Idle connections hold a thread each until their time-out: one peer gets a bounded number,
// all peers together a bounded number, and a place that is given back can be taken again.
TEST(DaemonRefusals, IdleConnectionsAreBoundedPerPeerAndInAll) {
    Hosted h;
    test::PairedDevice bia{"Bia", "maquina-bia"};
    h.mesa.trust(bia);
    KIV_REQUIRE_NET_HOSTS(h.hosts);
    h.start(settings::Settings{}, {{"KIV_TEST_MAX_CONNECTIONS", "24"}});

    auto run = test::run_forked([&] {
        const int ns = ::open(("/run/netns/" + h.hosts.name(2)).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0)
            return 100;
        auto ana_open = open_idle(h, h.ana, 40);
        auto bia_open = open_idle(h, bia, 40);
        std::printf("ana=%zu bia=%zu\n", ana_open.size(), bia_open.size());
        // One of Ana's goes: its place is free again once the daemon has seen it go.
        if (!ana_open.empty())
            ana_open.pop_back();
        bool again = false;
        for (int tries = 0; tries < 100 && !again; ++tries) {
            again = !open_idle(h, bia, 1).empty();
            if (!again)
                std::this_thread::sleep_for(50ms);
        }
        std::printf("again=%d\n", again ? 1 : 0);
        return 0;
    });
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find("ana=16 bia=8\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("again=1\n"), std::string::npos) << run.out;

    // Each reason is logged once as it starts; repeats are only counted for the summary.
    const std::string out = h.daemon->output();
    auto lines_with = [&](const std::string& text) {
        std::size_t count = 0;
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(lines_with("conexão recebida descartada: Ana já tem 16 conexões abertas\n"), 1u)
        << out;
    EXPECT_EQ(lines_with("conexão recebida descartada: já há 24 conexões abertas\n"), 1u) << out;
}

}  // namespace
}  // namespace kiv
