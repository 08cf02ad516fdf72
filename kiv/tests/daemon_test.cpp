// The daemon's pieces in one process over loopback: the shared lookups, the accepting side with
// real handshakes, control-session registration, dialling, and the bound on unfinished
// handshakes. Every peer is a real channel with its own keys.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "channel/channel.hpp"
#include "daemon/accept.hpp"
#include "daemon/daemon.hpp"
#include "daemon/dial.hpp"
#include "daemon/maintain.hpp"
#include "daemon/refusals.hpp"
#include "daemon/session.hpp"
#include "events.hpp"
#include "net/tcp.hpp"
#include "peers.hpp"
#include "support/scripted_peer.hpp"
#include "support/support.hpp"

namespace kiv::daemon {
namespace {

using namespace std::chrono_literals;
using channel::Role;
using test::LogWatch;
using test::ScopedEnv;
using test::TempDir;

Timing quick() {
    Timing timing;
    timing.session_silence = 1500ms;
    timing.handshake_deadline = 800ms;
    timing.dial_timeout = 500ms;
    return timing;
}

// A home with this side's identity; its peer store is shared by every side of a test, so each
// finds the others it was paired with.
struct Fixture : ::testing::Test {
    TempDir home;
    ScopedEnv env{"KIV_HOME", home.path().string()};
    LogWatch log;

    identity::Identity make(const std::string& name) {
        auto made = identity::Identity::generate(home / (name + ".json"), name, std::nullopt);
        EXPECT_TRUE(made.has_value());
        return *made;
    }
    void pair(const identity::Identity& device, std::optional<std::string> os = "linux") {
        ASSERT_TRUE(identity::save_peer({device.public_key, device.name, os}));
    }
    StateRef state_of(const identity::Identity& device, Timing timing = quick()) {
        auto [sender, receiver] = chan::channel<IncomingClip>();
        clips_.push_back(std::move(receiver));
        return std::make_shared<State>(device, 0, std::move(sender), settings::Settings{},
                                       std::nullopt, std::nullopt, timing);
    }

  private:
    std::vector<chan::Receiver<IncomingClip>> clips_;
};

// A device dialling `daemon` through handle_connection running on its own thread.
struct Dialled {
    ChannelRef channel;
    std::thread server;
    ~Dialled() {
        if (channel)
            channel->shutdown();
        if (server.joinable())
            server.join();
    }
};

std::unique_ptr<Dialled> dial_into(const StateRef& daemon, const identity::Identity& device) {
    auto sockets = channel::loopback_pair();
    EXPECT_TRUE(sockets.has_value());
    auto dialled = std::make_unique<Dialled>();
    dialled->server = std::thread([daemon, socket = std::move(sockets->second)]() mutable {
        handle_connection(daemon, std::move(socket));
    });
    auto channel = channel::Channel::handshake(std::move(sockets->first), device.private_key, true);
    EXPECT_TRUE(channel.has_value());
    if (channel)
        dialled->channel = *channel;
    return dialled;
}

// --- lookups over the state ---

TEST_F(Fixture, PeerNameAndSortOrder) {
    auto ana = make("Ana");
    pair(ana);
    EXPECT_EQ(peer_name(ana.public_key), "Ana");
    EXPECT_EQ(peer_name(std::string(64, 'c')), "cccccccc");
    EXPECT_EQ(peer_name("abc"), "abc");

    const std::string zero = "0" + std::string(63, 'f'), bee = "b" + std::string(63, '0');
    EXPECT_TRUE(sorts_first(zero, bee));
    EXPECT_FALSE(sorts_first(bee, zero));
    EXPECT_TRUE(sorts_first("ab", "abc"));
    EXPECT_FALSE(sorts_first("abc", "abc"));
}

TEST_F(Fixture, PeerKindAndMonitorLabel) {
    auto own = make("Mesa"), phone = make("Fone"), mac = make("Mac");
    pair(phone, "android");
    pair(mac, std::nullopt);
    auto state = state_of(own);
    EXPECT_EQ(peer_kind(*state, phone.public_key), "phone");
    EXPECT_EQ(peer_kind(*state, mac.public_key), "unknown");
    state->peer_os.set({{mac.public_key, "macos"}});
    EXPECT_EQ(peer_kind(*state, mac.public_key), "computer");
    EXPECT_EQ(peer_kind(*state, std::string(64, '9')), "unknown");

    auto place = [&](std::string computer, std::optional<std::uint32_t> monitor) {
        state->settings.with([&](settings::Settings& s) {
            s.phone_screens[phone.public_key] = {std::move(computer), monitor, 1};
        });
        return monitor_label(*state, phone.public_key);
    };
    EXPECT_EQ(place(own.public_key, 2), "Monitor 2 · Mesa");
    EXPECT_EQ(place(own.public_key, std::nullopt), std::nullopt);
    EXPECT_EQ(place(mac.public_key, 2), std::nullopt);
    EXPECT_EQ(monitor_label(*state, std::string(64, '1')), std::nullopt);
}

TEST_F(Fixture, AudioCallAndTakeNeedASession) {
    auto state = state_of(make("Mesa"));
    auto hooks = audio_hooks(state);
    const std::string absent(64, 'e');
    ASSERT_FALSE(hooks.call(absent));
    EXPECT_EQ(hooks.call(absent).error().text(), "sem sessão");
    EXPECT_EQ(hooks.take(absent, 7).error().text(), "sem sessão");
    EXPECT_TRUE(hooks.peers().empty());
    EXPECT_EQ(hooks.connect(absent).error().text(), "o dispositivo não está na rede agora");
}

// --- accepting ---

TEST_F(Fixture, UnpairedDeviceIsRefusedBeforeHello) {
    auto state = state_of(make("Mesa"));
    auto stranger = make("Estranho");
    auto dialled = dial_into(state, stranger);
    ASSERT_TRUE(dialled->channel);
    auto answer = dialled->channel->recv();
    EXPECT_FALSE(answer.has_value()) << "the daemon said something to a stranger";
    EXPECT_TRUE(log.wait_for("conexão recebida descartada: dispositivo não pareado")) << log.all();
}

TEST_F(Fixture, GreetingsThatEndTheConnection) {
    auto state = state_of(make("Mesa"));
    auto bia = make("Bia");
    pair(bia);
    struct Case {
        std::string name;
        std::function<void(channel::Channel&)> greet;
        std::string line;
    };
    const Case cases[] = {
        {"Ping in place of Hello", [](channel::Channel& c) { (void)c.send(channel::Ping{}); },
         "conexão recebida descartada: esperava Hello, veio Ping"},
        {"Role Pair on the daemon port",
         [](channel::Channel& c) {
             (void)c.send(channel::Hello{"Bia", Role::Pair});
         },
         "conexão recebida descartada: pedido de pareamento fora do modo de pareamento"},
        {"Role Probe handed to the link measurement",
         [](channel::Channel& c) {
             (void)c.send(channel::Hello{"Bia", Role::Probe});
             (void)c.send(channel::Clipboard{"?"});
         },
         "a medição de rede com Bia falhou: esperava ProbeHello, veio Clipboard"},
    };
    for (const auto& c : cases) {
        auto dialled = dial_into(state, bia);
        ASSERT_TRUE(dialled->channel) << c.name;
        c.greet(*dialled->channel);
        auto hello = dialled->channel->recv_msg();
        ASSERT_TRUE(hello.has_value()) << c.name;
        EXPECT_EQ(std::get<channel::Hello>(*hello), (channel::Hello{"Mesa", Role::Daemon}));
        EXPECT_TRUE(log.wait_for(c.line)) << c.name << "\n" << log.all();
        EXPECT_FALSE(dialled->channel->recv().has_value()) << c.name << ": still open";
    }
}

TEST_F(Fixture, DeskFromAPeerThatIsNoSuperHostGetsDeskBye) {
    auto state = state_of(make("Mesa"));
    auto bia = make("Bia");
    pair(bia);
    auto dialled = dial_into(state, bia);
    ASSERT_TRUE(dialled->channel->hello("Bia", Role::Desk));
    auto bye = dialled->channel->recv_msg();
    ASSERT_TRUE(bye.has_value());
    EXPECT_EQ(std::get<channel::DeskBye>(*bye).reason,
              "este computador não está mandando as telas para você");
}

TEST_F(Fixture, SilentConnectionIsDroppedAtTheHandshakeDeadline) {
    auto state = state_of(make("Mesa"));
    auto sockets = channel::loopback_pair();
    ASSERT_TRUE(sockets);
    auto started = std::chrono::steady_clock::now();
    handle_connection(state, std::move(sockets->second));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(log.seen("conexão recebida descartada: " + std::string(channel::TIMED_OUT)))
        << log.all();
}

TEST(Refusals, RepeatsAreCountedAndSummedUpOncePerWindow) {
    Refusals refusals(10s);
    const auto start = Refusals::Clock::now();
    const std::string line = "conexão recebida descartada: dispositivo não pareado";
    EXPECT_EQ(refusals.refuse("198.18.0.7", "dispositivo não pareado", start), line);
    EXPECT_EQ(refusals.refuse("198.18.0.8", "dispositivo não pareado", start), line);
    EXPECT_EQ(refusals.refuse("198.18.0.7", "esperava\nHello", start),
              "conexão recebida descartada: esperava\\nHello");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(refusals.refuse("198.18.0.7", "dispositivo não pareado", start + 1s),
                  std::nullopt);
    EXPECT_TRUE(refusals.close_windows(start + 9s).empty());
    const std::vector<std::string> summary = {
        "conexão recebida descartada: mais 3 de 198.18.0.7 em 10 s: dispositivo não pareado"};
    EXPECT_EQ(refusals.close_windows(start + 10s), summary);
    // The next window counts on; once one passes without a refusal, the next is logged again.
    EXPECT_EQ(refusals.refuse("198.18.0.7", "dispositivo não pareado", start + 15s), std::nullopt);
    EXPECT_EQ(refusals.close_windows(start + 20s).size(), 1u);
    EXPECT_TRUE(refusals.close_windows(start + 30s).empty());
    EXPECT_EQ(refusals.refuse("198.18.0.7", "dispositivo não pareado", start + 31s), line);
}

TEST_F(Fixture, AFloodOfRefusedConnectionsBarelyGrowsTheLog) {
    Timing timing = quick();
    timing.refusal_window = 1s;
    auto state = state_of(make("Mesa"), timing);
    auto listener = net::listen_any();
    ASSERT_TRUE(listener);
    const int listening = listener->socket.fd();
    const std::uint16_t port = listener->port;
    std::thread acceptor([state, served = std::move(*listener)]() mutable {
        accept_loop(state, std::move(served));
    });

    // Strangers that connect and hang up at once: each is refused in its handshake.
    constexpr std::size_t FLOOD = 300;
    for (std::size_t i = 0; i < FLOOD; ++i) {
        auto stranger = net::dial({127, 0, 0, 1}, port, 1s);
        ASSERT_TRUE(stranger) << stranger.error().text();
    }
    // Every refusal is either a line of its own or counted in a summary.
    const std::regex summary(R"(conexão recebida descartada: mais (\d+) de 127\.0\.0\.1 .*)");
    std::size_t accounted = 0, bytes = 0;
    for (auto until = std::chrono::steady_clock::now() + 20s;
         accounted < FLOOD && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(100ms)) {
        accounted = bytes = 0;
        for (const auto& line : log.lines()) {
            std::smatch counted;
            if (!line.starts_with("conexão recebida descartada: "))
                continue;
            bytes += line.size() + 1;
            accounted += std::regex_match(line, counted, summary) ? std::stoul(counted[1]) : 1;
        }
    }
    ::shutdown(listening, SHUT_RDWR);
    acceptor.join();
    EXPECT_EQ(accounted, FLOOD) << log.all();
    // One line each would be some 60 bytes per refusal.
    EXPECT_LT(bytes, FLOOD * 6) << log.all();
}

TEST(Pending, OldestAndExpiredConnectionsAreShutDown) {
    auto table = std::make_shared<Pending>(2, 300ms);
    std::vector<std::pair<channel::Socket, channel::Socket>> connections;
    std::vector<Pending::Ticket> tickets;
    for (int i = 0; i < 3; ++i) {
        auto pair = channel::loopback_pair();
        ASSERT_TRUE(pair);
        auto ticket = Pending::add(table, pair->second.fd());
        ASSERT_TRUE(ticket);
        tickets.push_back(std::move(*ticket));
        connections.push_back(std::move(*pair));
    }
    auto ended = [&](int i) {
        std::uint8_t byte;
        return ::recv(connections[i].first.fd(), &byte, 1, MSG_DONTWAIT) == 0;
    };
    EXPECT_EQ(table->size(), 2u);
    EXPECT_TRUE(ended(0)) << "the oldest makes room for a new connection";
    EXPECT_FALSE(ended(1));
    tickets[2].release();  // greeted in time
    EXPECT_EQ(table->size(), 1u);
    auto left = table->expire(std::chrono::steady_clock::now() + 1s);
    EXPECT_EQ(left, std::nullopt);
    EXPECT_TRUE(ended(1));
    EXPECT_FALSE(ended(2));
}

// --- control sessions ---

TEST_F(Fixture, ControlSessionComesUpWithTheStoredNameAndEndsWhenSilent) {
    auto state = state_of(make("Mesa"));
    auto bia = make("Bia");
    pair(bia);
    auto dialled = dial_into(state, bia);
    auto greeting = dialled->channel->hello("Outro Nome", Role::Daemon);
    ASSERT_TRUE(greeting);
    EXPECT_TRUE(log.wait_for("conectado a Bia")) << log.all();
    auto intro = dialled->channel->recv_msg();
    ASSERT_TRUE(intro);
    EXPECT_EQ(std::get<channel::Intro>(*intro), (channel::Intro{"computer", "linux"}));
    EXPECT_EQ(session_list(*state).size(), 1u);

    // Pings keep nothing alive here: the peer itself stays silent.
    (void)dialled->channel->send(channel::Intro{"computer", "macos"});
    EXPECT_TRUE(log.wait_for("desconectado de Bia", 5s)) << log.all();
    EXPECT_TRUE(session_list(*state).empty());
    EXPECT_TRUE(state->peer_os.get().empty());
    ASSERT_EQ(identity::find_peer(bia.public_key)->os, "macos");
}

TEST_F(Fixture, NewerSessionReplacesUnlessTheOlderFollowsTheDialRule) {
    auto mesa = make("Mesa");
    auto bia = make("Bia");
    pair(bia);
    auto state = state_of(mesa, [] {
        auto t = quick();
        t.session_silence = 20s;
        return t;
    }());
    auto first = dial_into(state, bia);
    ASSERT_TRUE(first->channel->hello("Bia", Role::Daemon));
    ASSERT_TRUE(log.wait_for("conectado a Bia"));
    auto second = dial_into(state, bia);
    ASSERT_TRUE(second->channel->hello("Bia", Role::Daemon));

    // Both channels were dialled by Bia. When Bia is the one expected to dial, both follow the
    // rule and the newer wins; otherwise neither does, and the newer wins too.
    (void)first->channel->recv_msg();  // Intro
    auto old_end = first->channel->recv();
    while (old_end && std::holds_alternative<channel::Msg>(*old_end))
        old_end = first->channel->recv();
    EXPECT_FALSE(old_end.has_value()) << "the replaced session is still open";
    auto sessions = session_list(*state);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions[0].second->initiator());
    EXPECT_FALSE(log.seen("desconectado de Bia")) << log.all();

    second->channel->shutdown();
    EXPECT_TRUE(log.wait_for("desconectado de Bia"));
}

TEST_F(Fixture, DialledSessionWinsOverAnAcceptedOneWhenWeSortFirst) {
    auto a = make("A"), b = make("B");
    pair(a);
    pair(b);
    const auto& [low, high] =
        sorts_first(a.public_key, b.public_key) ? std::pair{a, b} : std::pair{b, a};
    auto low_state = state_of(low, [] {
        auto t = quick();
        t.session_silence = 20s;
        return t;
    }());
    auto high_state = state_of(high, low_state->timing);
    auto listener = net::listen_any();
    ASSERT_TRUE(listener);
    low_state->found.set(
        {{high.public_key,
          discovery::Found{
              high.public_key, high.name, {{127, 0, 0, 1}}, listener->port, false, "linux"}}});
    // The higher side accepts whatever comes in.
    std::vector<std::thread> accepted;
    std::atomic<bool> done{false};
    std::thread acceptor([&] {
        while (!done) {
            pollfd p{listener->socket.fd(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            int fd = ::accept4(listener->socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                accepted.emplace_back(
                    [&, fd] { handle_connection(high_state, channel::Socket(fd)); });
        }
    });
    try_connect(low_state, high.public_key);
    EXPECT_TRUE(log.wait_for("conectado a " + high.name)) << log.all();
    EXPECT_TRUE(log.wait_for("conectado a " + low.name)) << log.all();
    EXPECT_TRUE(low_state->connecting.get().empty());
    // A second dial finds the session and starts nothing.
    try_connect(low_state, high.public_key);
    EXPECT_TRUE(low_state->connecting.get().empty());

    // The higher side is in session before the lower one's announcement reaches it: a connection
    // of another role waits for the record. (It points at the higher side's own listener, so
    // the dial reaching a key other than the peer's shows it waited and went.)
    auto role_dial = std::async(std::launch::async,
                                [&] { return connect(*high_state, low.public_key, Role::Probe); });
    std::this_thread::sleep_for(100ms);
    high_state->found.set(
        {{low.public_key,
          discovery::Found{
              low.public_key, low.name, {{127, 0, 0, 1}}, listener->port, false, "linux"}}});
    auto dialled = role_dial.get();
    ASSERT_FALSE(dialled);
    EXPECT_EQ(dialled.error().text(), "o dispositivo respondeu com outra chave");

    // The higher side's own dial arrives later; the low side's dialled session survives it.
    auto late = dial_into(low_state, high);
    ASSERT_TRUE(late->channel->hello(high.name, Role::Daemon));
    EXPECT_FALSE(late->channel->recv().has_value()) << "the losing session was kept";
    auto kept = session_list(*low_state);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].second->initiator());

    // Pings reach the peer's session; shutting it ends both sides.
    maintenance_pass(low_state);
    session_list(*low_state)[0].second->shutdown();
    EXPECT_TRUE(log.wait_for("desconectado de " + high.name)) << log.all();
    EXPECT_TRUE(log.wait_for("desconectado de " + low.name)) << log.all();
    done = true;
    acceptor.join();
    for (auto& t : accepted)
        t.join();
}

// The test process keeps the default SIGPIPE action: a send without MSG_NOSIGNAL to a peer that
// is gone would end it here.
TEST_F(Fixture, PingToAVanishedPeerShutsItsSessionDownWithoutASignal) {
    auto mesa = make("Mesa"), bia = make("Bia");
    auto state = state_of(mesa);
    auto sockets = channel::loopback_pair();
    ASSERT_TRUE(sockets);
    auto accepting = std::async(std::launch::async, [&] {
        return channel::Channel::handshake(std::move(sockets->second), mesa.private_key, false);
    });
    auto vanishing = channel::Channel::handshake(std::move(sockets->first), bia.private_key, true);
    auto accepted = accepting.get();
    ASSERT_TRUE(vanishing && accepted);
    state->sessions.set({{bia.public_key, *accepted}});
    vanishing->reset();  // closed: the first ping draws a reset, the next one fails
    for (int pass = 0; pass < 3; ++pass) {
        maintenance_pass(state);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE((*accepted)->recv().has_value()) << "the session did not end";
}

TEST_F(Fixture, FoundRecordsAndDialFailures) {
    auto mesa = make("Mesa"), bia = make("Bia"), other = make("Outro");
    pair(bia);
    auto state = state_of(mesa);
    const discovery::Found pairing{bia.public_key, "Bia", {{127, 0, 0, 1}}, 1, true, "linux"};
    note_found(state, pairing);
    EXPECT_TRUE(state->found.get().empty()) << "a device in pairing mode is recorded";

    // Unpaired: recorded, never dialled.
    note_found(state, {other.public_key, "Outro", {{127, 0, 0, 1}}, 1, false, "linux"});
    EXPECT_EQ(state->found.get().size(), 1u);
    try_connect(state, other.public_key);
    EXPECT_TRUE(state->connecting.get().empty());

    // A device that answers with another key is dropped after that address.
    auto listener = net::listen_any();
    ASSERT_TRUE(listener);
    std::thread impostor([&] {
        pollfd p{listener->socket.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        channel::Socket socket(::accept4(listener->socket.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        (void)channel::Channel::handshake(std::move(socket), other.private_key, false);
    });
    state->found.set({{bia.public_key,
                       {bia.public_key, "Bia", {{127, 0, 0, 1}}, listener->port, false, "linux"}}});
    auto reached = connect(*state, bia.public_key, Role::Transfer);
    impostor.join();
    ASSERT_FALSE(reached);
    EXPECT_EQ(reached.error().text(), "o dispositivo respondeu com outra chave");

    // Nobody listening any more.
    listener->socket = channel::Socket();
    reached = connect(*state, bia.public_key, Role::Transfer);
    ASSERT_FALSE(reached);
    EXPECT_EQ(reached.error().text(), "não consegui conectar");
}

TEST(KivRun, ExitsWithTheErrorWhenStartFails) {
    TempDir home;
    auto finished = test::run({test::kiv_bin(), "run"},
                              {{"KIV_HOME", home.path().string()}, {"KIV_MDNS_INTERFACES", ","}});
    EXPECT_EQ(finished.exit_code, 1);
    EXPECT_NE(finished.out.find("KIV_MDNS_INTERFACES não nomeia nenhuma interface\n"),
              std::string::npos)
        << finished.out << finished.err;
    EXPECT_EQ(finished.out.find("kiv rodando"), std::string::npos);
    EXPECT_EQ(test::run({test::kiv_bin(), "run", "demais"}).exit_code, 2);
}

TEST(KivRun, UnreadableSettingsAndPeersAreNamedWithWhereTheirCopyIs) {
    TempDir home;
    test::write_file(home / "settings.json", "{");
    test::write_file(home / "peers.json", "[1]");
    // Start stops at discovery, after the files were looked at.
    const test::Env env{{"KIV_HOME", home.path().string()}, {"KIV_MDNS_INTERFACES", ","}};
    for (int start = 0; start < 2; ++start) {
        auto finished = test::run({test::kiv_bin(), "run"}, env);
        for (const std::string name : {"settings.json", "peers.json"}) {
            auto file = (home / name).string();
            EXPECT_NE(finished.out.find("não consegui ler " + file + "; guardei uma cópia em " +
                                        file + ".ilegivel\n"),
                      std::string::npos)
                << finished.out;
        }
    }
    EXPECT_EQ(test::read_file(home / "settings.json"), "{");
    EXPECT_EQ(test::read_file(home / "peers.json.ilegivel"), "[1]");
    EXPECT_FALSE(std::filesystem::exists(home / "peers.json.ilegivel.1")) << "copied twice";
}

TEST(KivRun, KeysThatDoNotMatchStopTheStartAndTheFileIsKept) {
    TempDir home;
    auto made = identity::Identity::generate(home / "identity.json", "Mesa", std::nullopt);
    ASSERT_TRUE(made);
    made->public_key = std::string(64, 'b');
    ASSERT_TRUE(identity::write_identity(home / "identity.json", *made));
    const std::string text = test::read_file(home / "identity.json");
    auto finished = test::run({test::kiv_bin(), "run"}, {{"KIV_HOME", home.path().string()}});
    EXPECT_EQ(finished.exit_code, 1);
    EXPECT_NE(finished.out.find("identity.json inválido: a chave pública não corresponde à chave "
                                "privada\n"),
              std::string::npos)
        << finished.out << finished.err;
    EXPECT_EQ(finished.out.find("kiv rodando"), std::string::npos);
    EXPECT_EQ(test::read_file(home / "identity.json"), text);
}

// The modules that bring large libraries come with the first desk, image window, update or
// support request: a running daemon that answered a request has mapped none of them.
TEST(KivRun, AnIdleDaemonMapsNoneOfTheModulesNorTheirLibraries) {
    TempDir home;
    const test::Env env{{"KIV_HOME", home.path().string()}, {"KIV_MDNS_INTERFACES", "lo"}};
    test::Child daemon({test::kiv_bin(), "run"}, env);
    ASSERT_TRUE(daemon.wait_for("kiv rodando")) << daemon.output();
    ASSERT_EQ(test::run({test::kiv_bin(), "status"}, env).exit_code, 0) << daemon.output();
    const std::string maps = test::read_file("/proc/" + std::to_string(daemon.pid()) + "/maps");
    ASSERT_NE(maps.find("/libkiv.so"), std::string::npos) << maps;
    for (const char* part :
         {"/libkiv_video.so", "/libkiv_https.so", "/libkiv_archive.so", "/libavcodec.so",
          "/libswscale.so", "/libyuv.so", "/libSDL2", "/libcurl.so", "/libarchive.so"})
        EXPECT_EQ(maps.find(part), std::string::npos) << part << " is loaded";
}

// An update swaps the bundle's folder under a running daemon: a module it loads afterwards still
// comes from the folder it started from, never the new one (whose modules do not fit it).
TEST(KivRun, AModuleLoadedAfterTheFolderWasSwappedComesFromTheRunningOne) {
    TempDir dir;
    const auto libraries = dir / "lib";
    std::filesystem::create_directories(libraries);
    for (const char* file : {"libkiv.so", "libkiv_https.so"})
        std::filesystem::copy_file(std::filesystem::path(KIV_HELPER_DIR) / file, libraries / file);
    const test::Env env{{"KIV_HOME", (dir / "home").string()},
                        {"KIV_MDNS_INTERFACES", "lo"},
                        {"LD_LIBRARY_PATH", libraries.string()},
                        {"KIV_UPDATE_URL", "https://127.0.0.1:1/atualizacoes"}};
    test::Child daemon({test::kiv_bin(), "run"}, env);
    ASSERT_TRUE(daemon.wait_for("kiv rodando")) << daemon.output();
    const std::string maps = test::read_file("/proc/" + std::to_string(daemon.pid()) + "/maps");
    ASSERT_NE(maps.find((libraries / "libkiv.so").string()), std::string::npos) << maps;

    std::filesystem::rename(libraries, dir / "lib.antiga");
    std::filesystem::create_directories(libraries);
    test::write_file(libraries / "libkiv_https.so", "de outra versão");
    const auto checked = test::run({test::kiv_bin(), "update", "check"}, env);
    const auto said = checked.out + checked.err;
    EXPECT_NE(checked.exit_code, 0);
    EXPECT_NE(said.find("sem resposta do site"), std::string::npos) << said;
    EXPECT_EQ(said.find("não consegui carregar o módulo"), std::string::npos) << said;
}

}  // namespace
}  // namespace kiv::daemon
