#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>

#include <cerrno>
#include <future>
#include <map>
#include <sstream>

#include "events.hpp"
#include "net/link_info.hpp"
#include "net/respond.hpp"
#include "noise/noise.hpp"
#include "support/probe_initiator.hpp"
#include "support/support.hpp"

namespace net = kiv::net;
namespace ch = kiv::channel;
using kiv::test::Arrival;
using kiv::test::Initiator;
using kiv::test::ip;
using namespace std::chrono_literals;

namespace {

std::string hex(kiv::noise::ByteView bytes) {
    std::string text;
    for (auto byte : bytes)
        text += fmt::format("{:02x}", byte);
    return text;
}

std::shared_ptr<ch::Channel> handshake(ch::Socket socket, bool dialler) {
    auto keys = kiv::noise::generate_keypair();
    EXPECT_TRUE(keys);
    auto channel =
        ch::Channel::handshake(std::move(socket), hex(keys->private_key.view()), dialler);
    EXPECT_TRUE(channel) << channel.error().text();
    return channel ? *channel : nullptr;
}

sockaddr_storage socket_address(const std::string& ip_text, std::uint16_t port) {
    sockaddr_storage address{};
    auto* six = reinterpret_cast<sockaddr_in6*>(&address);
    auto* four = reinterpret_cast<sockaddr_in*>(&address);
    if (inet_pton(AF_INET6, ip_text.c_str(), &six->sin6_addr) == 1) {
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(port);
    } else {
        EXPECT_EQ(inet_pton(AF_INET, ip_text.c_str(), &four->sin_addr), 1) << ip_text;
        four->sin_family = AF_INET;
        four->sin_port = htons(port);
    }
    return address;
}

// A TCP listener on a port chosen by the system; on "::" it takes IPv4 too, as IPv4-mapped.
std::pair<ch::Socket, std::uint16_t> listen_tcp(const std::string& ip_text) {
    auto address = socket_address(ip_text, 0);
    ch::Socket listener(socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int off = 0;
    if (address.ss_family == AF_INET6)
        setsockopt(listener.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(listener.fd(), 1), 0);
    EXPECT_EQ(getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    // The port sits at the same offset in both families.
    return {std::move(listener), ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)};
}

ch::Socket dial_tcp(const std::string& ip_text, std::uint16_t port) {
    auto address = socket_address(ip_text, port);
    ch::Socket dialled(socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(connect(dialled.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << kiv::errno_text(errno);
    return dialled;
}

// One measurement over a real channel: the responder accepts on `listen_at` on its own thread
// (which first runs `enter`, to move into another network namespace) and the measuring side,
// on the caller's thread, dials `dial_to`.
struct Measurement {
    explicit Measurement(
        const std::string& listen_at = "127.0.0.1", const std::string& dial_to = "127.0.0.1",
        std::chrono::milliseconds silence = 5s, std::function<void()> enter = [] {}) {
        std::promise<std::uint16_t> port;
        auto listening = port.get_future();
        responder = std::async(
            std::launch::async, [port = std::move(port), listen_at, silence, enter]() mutable {
                enter();
                auto [listener, listen_port] = listen_tcp(listen_at);
                port.set_value(listen_port);
                ch::Socket accepted(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
                auto accepted_channel = handshake(std::move(accepted), false);
                if (!accepted_channel)
                    return kiv::Result<void>(kiv::fail("sem canal"));
                return net::respond(*accepted_channel, "Ana\n", silence);
            });
        channel = handshake(dial_tcp(dial_to, listening.get()), true);
        auto responder_ip = net::v4(ip(dial_to.c_str())).value_or(net::Ipv4{127, 0, 0, 1});
        initiator =
            std::make_unique<Initiator>([this](const ch::Msg& msg) { return channel->send(msg); },
                                        [this] { return channel->recv(); }, responder_ip);
    }
    kiv::Result<void> finish() {
        EXPECT_EQ(responder.wait_for(5s), std::future_status::ready);
        return responder.get();
    }

    std::future<kiv::Result<void>> responder;
    std::shared_ptr<ch::Channel> channel;
    std::unique_ptr<Initiator> initiator;
};

std::string failure(kiv::Result<void> result) {
    return result ? "" : result.error().text();
}

ch::ProbeHello hello_with(std::string token, std::uint16_t port) {
    ch::ProbeHello hello;
    hello.token = std::move(token);
    hello.udp_port = port;
    return hello;
}

std::vector<std::string> log_lines(kiv::chan::Receiver<kiv::events::Event>& bus) {
    std::vector<std::string> lines;
    while (auto event = bus.recv_timeout(100ms))
        if (auto* log = std::get_if<kiv::events::Log>(&*event))
            lines.push_back(log->text);
    return lines;
}

// The measuring side's whole sequence, checking each answer of the responder.
void measure_everything(Measurement& m, const ch::LinkInfo& responder_link) {
    auto& initiator = *m.initiator;

    auto ready = initiator.hello();
    ASSERT_TRUE(ready) << ready.error().text();
    EXPECT_NE(ready->udp_port, 0);
    EXPECT_EQ(ready->link, responder_link);
    ASSERT_TRUE(initiator.await(net::Kind::Opening, 3));
    for (const auto& opening : initiator.arrivals(net::Kind::Opening))
        EXPECT_EQ(opening.header.train, 0u);

    // Towards the responder: foreign and stale datagrams are not counted.
    initiator.send_datagram(net::Kind::Train, 1, 0, net::TRAIN_DATAGRAM, true);
    initiator.send_datagram(net::Kind::Train, 99, 0, net::TRAIN_DATAGRAM);
    auto asked = net::Clock::now();
    auto stats = initiator.send_train(1, 20, 10ms);
    ASSERT_TRUE(stats) << stats.error().text();
    EXPECT_EQ(stats->id, 1u);
    EXPECT_EQ(stats->stats.received, 20u);
    // Sent over at least 190 ms; arrivals are stamped when the listen thread gets to them, so a
    // first datagram read late shortens the span seen there, though not by half.
    EXPECT_GE(stats->stats.span_ms, 19 * 10.0 / 2);
    EXPECT_GE(stats->stats.max_gap_ms, 10.0 / 2);
    EXPECT_GE(stats->stats.jitter_ms, 0.0);
    EXPECT_GE(net::Clock::now() - asked, net::STATS_DELAY + 190ms);

    // Towards us: the paced train's count and spacing.
    auto sent = initiator.request_train(7, 100, 3000);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(sent->id, 7u);
    EXPECT_EQ(sent->sent, 32u);
    ASSERT_TRUE(initiator.await(net::Kind::Train, 32));
    auto train = initiator.arrivals(net::Kind::Train);
    for (std::uint32_t i = 0; i < train.size(); ++i) {
        EXPECT_EQ(train[i].header.train, 7u);
        EXPECT_EQ(train[i].header.sequence, i);
    }
    // Pacing never runs early; a loaded machine may only make it late.
    auto sent_span_us = train.back().header.sent_us - train.front().header.sent_us;
    EXPECT_GE(static_cast<double>(sent_span_us), 31 * 96000.0 - 2000.0);
    EXPECT_LE(static_cast<double>(sent_span_us), 31 * 96000.0 + 500000.0);
    EXPECT_GT(train.back().at - train.front().at, 2500ms);

    // Ping echoes carry back what the ping carried.
    for (std::uint32_t i = 0; i < 3; ++i)
        initiator.send_datagram(net::Kind::Ping, 5, i, 100);
    ASSERT_TRUE(initiator.await(net::Kind::Echo, 3));
    auto echoes = initiator.arrivals(net::Kind::Echo);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(echoes[i].header.train, 5u);
        EXPECT_EQ(echoes[i].header.sequence, i);
    }

    ASSERT_TRUE(initiator.send(ch::ProbeBye{}));
    EXPECT_EQ(failure(m.finish()), "");
}

}  // namespace

TEST(Responder, WholeMeasurementOverLoopback) {
    auto bus = kiv::events::subscribe();
    Measurement m;
    measure_everything(m, net::bare_link(ch::LinkKind::Local));
    // The listen thread has let go of the endpoint: its port is free again.
    auto any = net::socket_address({0, 0, 0, 0}, m.initiator->responder_port());
    auto fresh = kiv::channel::Socket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(bind(fresh.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);

    auto lines = log_lines(bus);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "medindo a rede com Ana\\n..."), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "medição com Ana\\n encerrada"), lines.end());
}

TEST(Responder, StatsBeforeAnyTrainAndIgnoredMessages) {
    Measurement m;
    ASSERT_TRUE(m.initiator->hello());
    // Datagrams of train 0 count until a train is announced.
    m.initiator->send_datagram(net::Kind::Train, 0, 0, net::TRAIN_DATAGRAM);
    // The listen thread reads datagrams in order: the echo of a later ping shows it counted it.
    m.initiator->send_datagram(net::Kind::Ping, 0, 0, net::SMALL_DATAGRAM);
    ASSERT_TRUE(m.initiator->await(net::Kind::Echo, 1));
    ASSERT_TRUE(m.initiator->send(ch::Ping{}));
    ASSERT_TRUE(m.initiator->send(ch::Unknown{}));
    ASSERT_TRUE(m.initiator->send(ch::ProbeSent{3, 10}));
    auto stats = m.initiator->recv();
    ASSERT_TRUE(stats);
    EXPECT_EQ(std::get<ch::ProbeStats>(*stats).id, 3u);
    EXPECT_EQ(std::get<ch::ProbeStats>(*stats).stats, (ch::TrainStats{1, 0, 0, 0}));
    ASSERT_TRUE(m.initiator->send(ch::ProbeBye{}));
    EXPECT_EQ(failure(m.finish()), "");
}

TEST(Responder, EndsWithAnErrorOnWhatItCannotServe) {
    struct Case {
        const char* what;
        const char* listen_at;
        const char* dial_to;
        std::function<void(Measurement&)> act;
        std::string error;
    } cases[] = {
        {"raw bytes first", "127.0.0.1", "127.0.0.1",
         [](Measurement& m) {
             (void)m.channel->send_raw(ch::KIND_BYTES, std::vector<std::uint8_t>{1, 2});
         },
         "esperava mensagem de controle"},
        {"another message first", "127.0.0.1", "127.0.0.1",
         [](Measurement& m) { (void)m.initiator->send(ch::Ping{}); },
         "esperava ProbeHello, veio Ping"},
        {"15 digits", "127.0.0.1", "127.0.0.1",
         [](Measurement& m) { (void)m.initiator->send(hello_with("0123456789abcde", 9)); },
         "segredo de medição inválido"},
        {"17 digits", "127.0.0.1", "127.0.0.1",
         [](Measurement& m) { (void)m.initiator->send(hello_with("0123456789abcdef0", 9)); },
         "segredo de medição inválido"},
        {"not hexadecimal", "127.0.0.1", "127.0.0.1",
         [](Measurement& m) { (void)m.initiator->send(hello_with("0123456789abcdeZ", 9)); },
         "segredo de medição inválido"},
        {"native IPv6 peer", "::1", "::1",
         [](Measurement& m) { (void)m.initiator->send(hello_with(m.initiator->token(), 9)); },
         "a medição só funciona em IPv4"},
        {"IPv4-mapped peer, then a second ProbeHello", "::", "127.0.0.1",
         [](Measurement& m) {
             ASSERT_TRUE(m.initiator->hello());
             (void)m.initiator->send(hello_with(m.initiator->token(), 9));
         },
         "mensagem inesperada na medição: ProbeHello"},
        {"raw bytes later", "127.0.0.1", "127.0.0.1",
         [](Measurement& m) {
             ASSERT_TRUE(m.initiator->hello());
             (void)m.channel->send_raw(ch::KIND_BYTES, {});
         },
         "esperava mensagem de controle"},
        {"silence", "127.0.0.1", "127.0.0.1",
         [](Measurement& m) { ASSERT_TRUE(m.initiator->hello()); }, std::string(ch::TIMED_OUT)},
    };
    for (auto& c : cases) {
        Measurement m(c.listen_at, c.dial_to, 300ms);
        c.act(m);
        EXPECT_EQ(failure(m.finish()), c.error) << c.what;
    }
}

namespace {

// Two hosts on one Ethernet segment, each a network namespace, held by scripts/netns for the
// life of the object; closing its standard input makes the script remove them.
class TestHosts {
  public:
    TestHosts() : holder_({KIV_SOURCE_DIR "/scripts/netns", "hold", "2"}, {}, SIGTERM) {
        ready_ = holder_.wait_for("ready\n", 30s);
        std::istringstream lines(holder_.output());
        std::string line;
        while (std::getline(lines, line))
            if (auto equals = line.find('='); equals != std::string::npos)
                variables_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    ~TestHosts() {
        holder_.close_stdin();
        holder_.wait();
    }
    bool ready() const { return ready_; }
    std::string operator[](const std::string& name) const {
        auto found = variables_.find(name);
        return found == variables_.end() ? "" : found->second;
    }

  private:
    kiv::test::Child holder_;
    bool ready_ = false;
    std::map<std::string, std::string> variables_;
};

// Moves the calling thread, and threads it starts later, into a namespace.
void enter_namespace(const std::string& name) {
    kiv::channel::Socket ns(open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(ns.fd(), 0) << name;
    ASSERT_EQ(setns(ns.fd(), CLONE_NEWNET), 0) << kiv::errno_text(errno);
}

}  // namespace

TEST(Responder, WholeMeasurementBetweenTwoNamespaces) {
    if (!kiv::test::is_root())
        GTEST_SKIP() << "network namespaces need root";
    TestHosts hosts;
    ASSERT_TRUE(hosts.ready());
    auto responder_host = hosts["KIV_NETNS_1"];
    auto responder_ip = hosts["KIV_NETNS_ADDR_1"];
    std::thread initiator_host([&] {
        enter_namespace(hosts["KIV_NETNS_2"]);
        Measurement m(responder_ip, responder_ip, 5s, [&] { enter_namespace(responder_host); });
        measure_everything(m, net::bare_link(ch::LinkKind::Wired));
    });
    initiator_host.join();
    // From the responder's host: an address no route leads to has an unknown link.
    std::thread responder_side([&] {
        enter_namespace(responder_host);
        EXPECT_EQ(net::link_info(ip("10.1.2.3")), net::bare_link(ch::LinkKind::Unknown));
        EXPECT_EQ(net::link_info(ip(responder_ip.c_str())), net::bare_link(ch::LinkKind::Local));
    });
    responder_side.join();
}
