// A `kiv run` daemon on a test host and a paired peer scripted from another host: what the
// daemon refuses to take in, and that the peer hears why.
#include <gtest/gtest.h>

#include <regex>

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
    const std::vector<clipsync::ClipItem> items{{"a.bin", SIZE}};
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

}  // namespace
}  // namespace kiv
