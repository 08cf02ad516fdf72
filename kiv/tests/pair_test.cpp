// Pairing inside one process over loopback: two real pairings (each with its own listener,
// accept and dial threads) find each other through a stand-in for discovery that the test
// feeds, so every outcome, the tie-break, crossed connections and silent connectors are
// exercised without mDNS. Live pairing between processes is in pair_slow_test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "channel/channel.hpp"
#include "events.hpp"
#include "pair/connect.hpp"
#include "pair/pair.hpp"
#include "peers.hpp"
#include "support/fake_search.hpp"
#include "support/support.hpp"

namespace p = kiv::pair;
using kiv::channel::Channel;
using kiv::channel::Socket;
using kiv::identity::Identity;
using kiv::pair::Step;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

Identity make_identity(const kiv::test::TempDir& dir, const std::string& name) {
    auto made = Identity::generate(dir / (name + ".json"), name, std::nullopt);
    EXPECT_TRUE(made.has_value());
    return *made;
}

// Two identities, the first one's identifier sorting first.
std::pair<Identity, Identity> ordered(Identity a, Identity b) {
    if (p::sorts_first(b.public_key, a.public_key))
        std::swap(a, b);
    return {std::move(a), std::move(b)};
}

using kiv::test::FakeSearch;

// One device running pair_with on its own thread, recording its steps.
class Device {
  public:
    Device(Identity identity, p::Confirm confirm, p::Timing timing = {},
           std::chrono::milliseconds timeout = 20s)
        : identity_(std::move(identity)) {
        p::Options options{timing, search_.starter()};
        outcome_ = std::async(std::launch::async, [this, confirm, options, timeout] {
            return p::pair_with(
                identity_, confirm,
                [this](const Step& step) {
                    std::lock_guard guard(lock_);
                    steps_.push_back(step);
                },
                cancel_, timeout, options);
        });
    }
    ~Device() {
        if (outcome_.valid())
            outcome_.wait();
    }

    const Identity& identity() const { return identity_; }
    std::uint16_t port() { return search_.port(); }
    FakeSearch& search() { return search_; }
    void cancel() { cancel_.store(true); }
    kiv::Result<kiv::identity::Peer> outcome() { return outcome_.get(); }
    std::vector<Step> steps() {
        std::lock_guard guard(lock_);
        return steps_;
    }
    // What another device finds when this one advertises in pairing mode.
    kiv::discovery::Found advert(bool pairing = true) {
        return {identity_.public_key, identity_.name, {{127, 0, 0, 1}}, port(), pairing, "linux"};
    }

  private:
    Identity identity_;
    FakeSearch search_;
    std::atomic<bool> cancel_{false};
    std::mutex lock_;
    std::vector<Step> steps_;
    std::future<kiv::Result<kiv::identity::Peer>> outcome_;
};

p::Confirm answer(bool yes) {
    return [yes](const p::Candidate&) { return yes; };
}

void introduce(Device& a, Device& b) {
    auto seen_by_b = a.advert();
    auto seen_by_a = b.advert();
    a.search().tell(seen_by_a);
    b.search().tell(seen_by_b);
}

Step failed(std::string_view reason) {
    return Step{Step::Failed{std::string(reason)}};
}

std::string code_of(const std::vector<Step>& steps) {
    for (const auto& step : steps) {
        if (auto* found = std::get_if<Step::Found>(&step.value))
            return found->code;
    }
    return {};
}

// Connects to a local port (a device that will stay silent, or a hand-written peer).
Socket dial_local(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    return Socket(fd);
}

bool closed_by_peer(Channel& channel) {
    channel.set_read_timeout(2s);
    auto got = channel.recv();
    return !got.has_value();
}

class PairTest : public ::testing::Test {
  protected:
    kiv::test::TempDir dir;
    kiv::test::ScopedEnv home{"KIV_HOME", dir.path().string()};
    std::pair<Identity, Identity> ids =
        ordered(make_identity(dir, "Ana"), make_identity(dir, "Bia"));
    Identity& first = ids.first;    // sorts first: dials at once
    Identity& second = ids.second;  // waits before dialling
};

}  // namespace

TEST(StepJson, EveryStepAsOneCompactObject) {
    const std::pair<Step, std::string> cases[] = {
        {Step{Step::Searching{50123}}, R"({"step":"searching","port":50123})"},
        {Step{Step::Found{"Bia \"M\"", "000 007"}},
         R"({"step":"found","name":"Bia \"M\"","code":"000 007"})"},
        {Step{Step::Waiting{"Bia"}}, R"({"step":"waiting","name":"Bia"})"},
        {Step{Step::Done{"Estação"}}, R"({"step":"done","name":"Estação"})"},
        {failed(p::REFUSED_THERE),
         R"({"step":"failed","reason":"o outro dispositivo recusou o pareamento"})"},
    };
    for (const auto& [step, json] : cases)
        EXPECT_EQ(p::step_to_json(step), json);
}

TEST_F(PairTest, BothAcceptEachStoresTheOther) {
    auto changes = kiv::events::subscribe();
    Device a(first, answer(true)), b(second, answer(true));
    introduce(a, b);
    auto paired_a = a.outcome(), paired_b = b.outcome();
    ASSERT_TRUE(paired_a.has_value()) << paired_a.error().text();
    ASSERT_TRUE(paired_b.has_value()) << paired_b.error().text();
    EXPECT_EQ(*paired_a, (kiv::identity::Peer{second.public_key, second.name, std::nullopt}));
    EXPECT_EQ(*paired_b, (kiv::identity::Peer{first.public_key, first.name, std::nullopt}));
    auto code = code_of(a.steps());
    EXPECT_EQ(a.steps(), (std::vector<Step>{
                             Step{Step::Searching{a.port()}}, Step{Step::Found{second.name, code}},
                             Step{Step::Waiting{second.name}}, Step{Step::Done{second.name}}}));
    EXPECT_EQ(b.steps(), (std::vector<Step>{
                             Step{Step::Searching{b.port()}}, Step{Step::Found{first.name, code}},
                             Step{Step::Waiting{first.name}}, Step{Step::Done{first.name}}}));
    EXPECT_NE(a.port(), 0);
    // Both sides share one store here: each stored the other.
    EXPECT_TRUE(kiv::identity::find_peer(first.public_key));
    EXPECT_TRUE(kiv::identity::find_peer(second.public_key));
    int changed = 0;
    while (auto event = changes.try_recv())
        changed += std::holds_alternative<kiv::events::Changed>(*event);
    EXPECT_EQ(changed, 2);
    EXPECT_TRUE(a.search().stopped() && b.search().stopped());
}

TEST_F(PairTest, RefusalOnEitherSideStoresNothing) {
    for (bool first_accepts : {false, true}) {
        SCOPED_TRACE(first_accepts ? "second refuses" : "first refuses");
        Device a(first, answer(first_accepts)), b(second, answer(!first_accepts));
        introduce(a, b);
        Device& refusing = first_accepts ? b : a;
        Device& accepting = first_accepts ? a : b;
        EXPECT_FALSE(refusing.outcome().has_value());
        EXPECT_FALSE(accepting.outcome().has_value());
        EXPECT_EQ(refusing.steps().back(), failed(p::REFUSED_HERE));
        EXPECT_EQ(accepting.steps().back(), failed(p::REFUSED_THERE));
        EXPECT_TRUE(kiv::identity::load_peers().empty());
    }
}

TEST_F(PairTest, OtherSideNeverAnswersEndsAfterTheAnswerTimeout) {
    std::promise<bool> later;
    auto held = later.get_future().share();
    p::Timing quick;
    quick.answer_timeout = 300ms;
    Device a(first, answer(true), quick);
    Device b(second, [held](const p::Candidate&) { return held.get(); });
    introduce(a, b);
    auto waited = a.outcome();
    later.set_value(false);
    ASSERT_FALSE(waited.has_value());
    auto steps = a.steps();
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<Step::Waiting>(steps[2].value));
    EXPECT_EQ(steps[3], failed(std::string(kiv::channel::TIMED_OUT)));
    EXPECT_EQ(b.outcome().error().text(), p::REFUSED_HERE);
    EXPECT_TRUE(kiv::identity::load_peers().empty());
}

TEST_F(PairTest, CrossedConnectionsSettleOnTheSameOne) {
    // Neither waits before dialling, so both usually connect to each other at once.
    p::Timing eager;
    eager.dial_delay = 0ms;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Device a(first, answer(true), eager), b(second, answer(true), eager);
        introduce(a, b);
        auto paired_a = a.outcome(), paired_b = b.outcome();
        EXPECT_TRUE(paired_a.has_value()) << paired_a.error().text();
        EXPECT_TRUE(paired_b.has_value()) << paired_b.error().text();
        EXPECT_EQ(code_of(a.steps()), code_of(b.steps()));
    }
}

TEST_F(PairTest, SilentConnectionsDoNotBlockPairing) {
    struct Case {
        std::size_t silent;
        std::chrono::milliseconds handshake_timeout;
    };
    // Fewer than the bound: the rest of the slots serve the real device at once. More than the
    // bound: the real device waits in the listen queue until the silent ones time out.
    for (auto [silent, handshake_timeout] :
         {Case{p::MAX_ACCEPT_HANDSHAKES - 1, 10s}, Case{p::MAX_ACCEPT_HANDSHAKES + 2, 500ms}}) {
        SCOPED_TRACE(silent);
        p::Timing accepting, dialling;
        accepting.handshake_timeout = handshake_timeout;
        dialling.dial_delay = 0ms;
        auto started = Clock::now();
        // The first device accepts; the second dials it and would wait out any silence.
        Device a(first, answer(true), accepting), b(second, answer(true), dialling);
        std::vector<Socket> mute;
        for (std::size_t i = 0; i < silent; ++i)
            mute.push_back(dial_local(a.port()));
        std::this_thread::sleep_for(200ms);
        b.search().tell(a.advert());
        auto paired = b.outcome();
        EXPECT_TRUE(paired.has_value()) << paired.error().text();
        EXPECT_TRUE(a.outcome().has_value());
        EXPECT_LT(Clock::now() - started, 5s);
    }
}

TEST_F(PairTest, NobodyInPairingModeTimesOut) {
    // A device seen only in run mode is never dialled.
    auto listener = p::bind_listener();
    ASSERT_TRUE(listener.has_value());
    Device a(first, answer(true), {}, 700ms);
    a.search().tell({second.public_key, second.name, {{127, 0, 0, 1}}, listener->port, false, {}});
    auto started = Clock::now();
    EXPECT_FALSE(a.outcome().has_value());
    EXPECT_GE(Clock::now() - started, 400ms);
    EXPECT_EQ(a.steps(),
              (std::vector<Step>{Step{Step::Searching{a.port()}}, failed(p::NOBODY_IN_TIME)}));
    EXPECT_TRUE(a.search().stopped());
    pollfd waiting{listener->socket.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "a run-mode device was dialled";
}

TEST_F(PairTest, CancelWhileSearchingEndsWithinATick) {
    Device a(first, answer(true));
    a.port();
    auto cancelled = Clock::now();
    a.cancel();
    EXPECT_FALSE(a.outcome().has_value());
    EXPECT_LT(Clock::now() - cancelled, 600ms);
    EXPECT_EQ(a.steps().back(), failed(p::CANCELLED));
    EXPECT_TRUE(a.search().stopped());
}

TEST_F(PairTest, HandWrittenPeerThatIsNotPairingOrAnswersAmiss) {
    using kiv::channel::Role;
    struct Case {
        const char* what;
        std::function<void(Channel&)> peer;
        std::string reason;
    };
    const Case cases[] = {
        {"daemon role", [](Channel& c) { (void)c.hello("Bia", Role::Daemon); },
         std::string(p::NOT_PAIRING)},
        {"ping for an answer",
         [](Channel& c) {
             (void)c.hello("Bia", Role::Pair);
             (void)c.recv_msg();
             (void)c.send(kiv::channel::Ping{});
         },
         p::unexpected_reply("Ping")},
    };
    for (const auto& [what, peer, reason] : cases) {
        SCOPED_TRACE(what);
        Device a(first, answer(true));
        auto channel = Channel::handshake(dial_local(a.port()), second.private_key, true);
        ASSERT_TRUE(channel.has_value()) << channel.error().text();
        peer(**channel);
        EXPECT_FALSE(a.outcome().has_value());
        EXPECT_EQ(a.steps().back(), failed(reason));
        EXPECT_TRUE(closed_by_peer(**channel));
    }
}

// The choice between channels, with channels made by real handshakes over loopback.
class ChooseTest : public PairTest {
  protected:
    struct Link {
        std::shared_ptr<Channel> mine;    // this device's end
        std::shared_ptr<Channel> theirs;  // the other device's end
    };
    // A connection between this device (`first`) and `other`, dialled by `dialler`.
    Link link(const Identity& other, bool i_dial) {
        auto [dialled, accepted] = std::move(*kiv::channel::loopback_pair());
        const Identity& dialler = i_dial ? first : other;
        const Identity& acceptor = i_dial ? other : first;
        auto accepting = std::async(std::launch::async, [&, s = std::move(accepted)]() mutable {
            return Channel::handshake(std::move(s), acceptor.private_key, false);
        });
        auto dialler_end = Channel::handshake(std::move(dialled), dialler.private_key, true);
        auto acceptor_end = accepting.get();
        EXPECT_TRUE(dialler_end && acceptor_end);
        return i_dial ? Link{*dialler_end, *acceptor_end} : Link{*acceptor_end, *dialler_end};
    }
    std::pair<kiv::chan::Sender<p::ChannelPtr>, kiv::chan::Receiver<p::ChannelPtr>> queue =
        kiv::chan::channel<p::ChannelPtr>();
    std::shared_ptr<p::Rendezvous> rendezvous =
        std::make_shared<p::Rendezvous>(first.public_key, queue.first);
};

TEST_F(ChooseTest, TheConnectionDialledByTheSmallerIdentifierWins) {
    // Both connected at once: the first to finish was dialled by the other device.
    Link theirs = link(second, false), mine = link(second, true);
    EXPECT_FALSE(p::dialled_by_smaller(first.public_key, *theirs.mine));
    EXPECT_TRUE(p::dialled_by_smaller(first.public_key, *mine.mine));
    rendezvous->offer(mine.mine);
    auto chosen = p::choose(theirs.mine, queue.second, *rendezvous, 2s);
    EXPECT_EQ(chosen, mine.mine);
    EXPECT_TRUE(rendezvous->settled());
    EXPECT_TRUE(closed_by_peer(*theirs.theirs));
    // Anything finished after the choice is closed at once.
    Link late = link(second, false);
    rendezvous->offer(late.mine);
    EXPECT_TRUE(closed_by_peer(*late.theirs));
}

TEST_F(ChooseTest, KeptAtOnceWhenAlreadyTheRightOne) {
    Link mine = link(second, true);
    auto started = Clock::now();
    EXPECT_EQ(p::choose(mine.mine, queue.second, *rendezvous, 20s), mine.mine);
    EXPECT_LT(Clock::now() - started, 10s);
}

TEST_F(ChooseTest, AnotherDeviceNeverReplacesTheFirstChannel) {
    auto third = make_identity(dir, "Caio");
    Link theirs = link(second, false), stranger = link(third, true);
    rendezvous->offer(stranger.mine);
    EXPECT_EQ(p::choose(theirs.mine, queue.second, *rendezvous, 300ms), theirs.mine);
    EXPECT_TRUE(closed_by_peer(*stranger.theirs));
}
