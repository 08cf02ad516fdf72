#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>

#include <cerrno>
#include <future>
#include <map>
#include <sstream>

#include "chan.hpp"
#include "events.hpp"
#include "net/link_info.hpp"
#include "net/respond.hpp"
#include "support/probe_initiator.hpp"
#include "support/support.hpp"

namespace net = kiv::net;
namespace ch = kiv::channel;
using kiv::test::Arrival;
using kiv::test::Initiator;
using namespace std::chrono_literals;

namespace {

net::IpAddr ip(const char* text) {
    in6_addr six{};
    if (inet_pton(AF_INET6, text, &six) == 1)
        return six;
    in_addr four{};
    EXPECT_EQ(inet_pton(AF_INET, text, &four), 1) << text;
    return four;
}

const net::IpAddr loopback = ip("127.0.0.1");

// The control connection as two in-process queues; the datagrams still travel over real UDP.
class QueueControl : public net::Control {
  public:
    QueueControl(net::IpAddr peer, net::IpAddr local) : peer_(peer), local_(local) {}

    void set_read_timeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }
    kiv::Result<ch::Incoming> recv() override {
        auto got = inbound_.second.recv_timeout(timeout_);
        if (!got)
            return kiv::fail(kiv::errno_text(EAGAIN));
        return *got;
    }
    kiv::Result<void> send(const ch::Msg& msg) override {
        if (!outbound_.first.send(msg))
            return kiv::fail(kiv::errno_text(EPIPE));
        return {};
    }
    kiv::Result<net::IpAddr> peer_ip() override { return peer_; }
    kiv::Result<net::IpAddr> local_ip() override { return local_; }

    // The measuring side's ends.
    Initiator::Send sender() {
        return [this](const ch::Msg& msg) -> kiv::Result<void> {
            inbound_.first.send(msg);
            return {};
        };
    }
    void send_bytes(ch::Bytes bytes) { inbound_.first.send(std::move(bytes)); }
    Initiator::Recv receiver() {
        return [this]() -> kiv::Result<ch::Incoming> {
            auto got = outbound_.second.recv_timeout(10s);
            if (!got)
                return kiv::fail("nada do respondedor");
            return ch::Incoming(*got);
        };
    }

  private:
    net::IpAddr peer_, local_;
    std::chrono::milliseconds timeout_{0};
    std::pair<kiv::chan::Sender<ch::Incoming>, kiv::chan::Receiver<ch::Incoming>> inbound_ =
        kiv::chan::channel<ch::Incoming>();
    std::pair<kiv::chan::Sender<ch::Msg>, kiv::chan::Receiver<ch::Msg>> outbound_ =
        kiv::chan::channel<ch::Msg>();
};

// One measurement: the responder on its own thread, the measuring side driven by the test.
struct Measurement {
    // `enter` runs first on the responder's thread (to move it into another network namespace).
    explicit Measurement(
        net::IpAddr peer = loopback, net::IpAddr local = loopback,
        std::chrono::milliseconds silence = 5s, std::function<void()> enter = [] {})
        : control(peer, local),
          initiator(control.sender(), control.receiver(), net::v4(local).value()) {
        responder = std::async(std::launch::async, [this, silence, enter] {
            enter();
            return net::respond(control, "Ana\n", silence);
        });
    }
    kiv::Result<void> finish() {
        EXPECT_EQ(responder.wait_for(5s), std::future_status::ready);
        return responder.get();
    }

    QueueControl control;
    Initiator initiator;
    std::future<kiv::Result<void>> responder;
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
    auto& initiator = m.initiator;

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
    auto stats = initiator.send_train(1, 20, 2ms);
    ASSERT_TRUE(stats) << stats.error().text();
    EXPECT_EQ(stats->id, 1u);
    EXPECT_EQ(stats->stats.received, 20u);
    EXPECT_GE(stats->stats.span_ms, 19 * 2.0);
    EXPECT_GE(stats->stats.max_gap_ms, 2.0);
    EXPECT_GE(stats->stats.jitter_ms, 0.0);
    EXPECT_GE(net::Clock::now() - asked, net::STATS_DELAY + 38ms);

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
    auto sent_span_us = train.back().header.sent_us - train.front().header.sent_us;
    EXPECT_NEAR(static_cast<double>(sent_span_us), 31 * 96000.0, 20000.0);
    EXPECT_GT(train.back().at - train.front().at, 2900ms);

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
    auto any = net::socket_address({0, 0, 0, 0}, m.initiator.responder_port());
    auto fresh = kiv::channel::Socket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(bind(fresh.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);

    auto lines = log_lines(bus);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "medindo a rede com Ana\\n..."), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "medição com Ana\\n encerrada"), lines.end());
}

TEST(Responder, StatsBeforeAnyTrainAndIgnoredMessages) {
    Measurement m;
    ASSERT_TRUE(m.initiator.hello());
    // Datagrams of train 0 count until a train is announced.
    m.initiator.send_datagram(net::Kind::Train, 0, 0, net::TRAIN_DATAGRAM);
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(m.initiator.send(ch::Ping{}));
    ASSERT_TRUE(m.initiator.send(ch::Unknown{}));
    ASSERT_TRUE(m.initiator.send(ch::ProbeSent{3, 10}));
    auto stats = m.initiator.recv();
    ASSERT_TRUE(stats);
    EXPECT_EQ(std::get<ch::ProbeStats>(*stats).id, 3u);
    EXPECT_EQ(std::get<ch::ProbeStats>(*stats).stats, (ch::TrainStats{1, 0, 0, 0}));
    ASSERT_TRUE(m.initiator.send(ch::ProbeBye{}));
    EXPECT_EQ(failure(m.finish()), "");
}

TEST(Responder, EndsWithAnErrorOnWhatItCannotServe) {
    const auto native = ip("2001:db8::1");
    const auto mapped = ip("::ffff:127.0.0.1");
    struct Case {
        const char* what;
        net::IpAddr peer;
        std::function<void(Measurement&)> act;
        std::string error;
    } cases[] = {
        {"raw bytes first", loopback,
         [](Measurement& m) {
             m.control.send_bytes({1, 2});
         },
         "esperava mensagem de controle"},
        {"another message first", loopback,
         [](Measurement& m) { (void)m.initiator.send(ch::Ping{}); },
         "esperava ProbeHello, veio Ping"},
        {"15 digits", loopback,
         [](Measurement& m) { (void)m.initiator.send(hello_with("0123456789abcde", 9)); },
         "segredo de medição inválido"},
        {"17 digits", loopback,
         [](Measurement& m) { (void)m.initiator.send(hello_with("0123456789abcdef0", 9)); },
         "segredo de medição inválido"},
        {"not hexadecimal", loopback,
         [](Measurement& m) { (void)m.initiator.send(hello_with("0123456789abcdeZ", 9)); },
         "segredo de medição inválido"},
        {"native IPv6 peer", native,
         [](Measurement& m) { (void)m.initiator.send(hello_with(m.initiator.token(), 9)); },
         "a medição só funciona em IPv4"},
        {"second ProbeHello", mapped,
         [](Measurement& m) {
             ASSERT_TRUE(m.initiator.hello());
             (void)m.initiator.send(hello_with(m.initiator.token(), 9));
         },
         "mensagem inesperada na medição: ProbeHello"},
        {"raw bytes later", loopback,
         [](Measurement& m) {
             ASSERT_TRUE(m.initiator.hello());
             m.control.send_bytes({});
         },
         "esperava mensagem de controle"},
        {"silence", loopback, [](Measurement& m) { ASSERT_TRUE(m.initiator.hello()); },
         kiv::errno_text(EAGAIN)},
    };
    for (auto& c : cases) {
        Measurement m(c.peer, loopback, 300ms);
        c.act(m);
        EXPECT_EQ(failure(m.finish()), c.error) << c.what;
    }
}

namespace {

// Two hosts on one Ethernet segment, each a network namespace, held by scripts/netns for the
// life of the object; closing its standard input makes the script remove them.
class TestHosts {
  public:
    TestHosts() : holder_({KIV_SOURCE_DIR "/scripts/netns", "hold", "2"}) {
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

net::Ipv4 address(const std::string& text) {
    net::Ipv4 ip{};
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), ip.data()), 1) << text;
    return ip;
}

}  // namespace

TEST(Responder, WholeMeasurementBetweenTwoNamespaces) {
    if (!kiv::test::is_root())
        GTEST_SKIP() << "network namespaces need root";
    TestHosts hosts;
    ASSERT_TRUE(hosts.ready());
    auto responder_host = hosts["KIV_NETNS_1"];
    auto responder_ip = address(hosts["KIV_NETNS_ADDR_1"]);
    auto initiator_ip = address(hosts["KIV_NETNS_ADDR_2"]);
    std::thread initiator_host([&] {
        enter_namespace(hosts["KIV_NETNS_2"]);
        Measurement m(net::ip_addr(initiator_ip), net::ip_addr(responder_ip), 5s,
                      [&] { enter_namespace(responder_host); });
        measure_everything(m, net::bare_link(ch::LinkKind::Wired));
    });
    initiator_host.join();
    // From the responder's host: an address no route leads to has an unknown link.
    std::thread responder_side([&] {
        enter_namespace(responder_host);
        EXPECT_EQ(net::link_info(ip("10.1.2.3")), net::bare_link(ch::LinkKind::Unknown));
        EXPECT_EQ(net::link_info(net::ip_addr(responder_ip)), net::bare_link(ch::LinkKind::Local));
    });
    responder_side.join();
}
