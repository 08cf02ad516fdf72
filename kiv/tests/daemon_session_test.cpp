// The control session against a scripted peer: our own channel code plays the other build and
// checks, message by message, what the daemon sends when a session opens, how it answers an
// introduction on either side of the identifier order, and how it takes screens, arrangements,
// phone-screen maps and the super-host messages. Everything runs in one process over loopback.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "channel/arrange_rules.hpp"
#include "daemon/screens.hpp"
#include "daemon/session.hpp"
#include "daemon/superhost_messages.hpp"
#include "peers.hpp"
#include "support/scripted_peer.hpp"
#include "support/support.hpp"

namespace kiv::daemon {
namespace {

using namespace std::chrono_literals;
using channel::Arrange;
using channel::Msg;
using channel::PhoneScreens;
using settings::Edge;
using settings::Placement;
using test::ScriptedPeer;

const std::vector<input::Rect> FULL_HD = {{0, 0, 1920, 1080}};
const std::vector<input::Rect> TWO_FULL_HD = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};

struct Session : ::testing::Test {
    test::TempDir home;
    test::ScopedEnv env{"KIV_HOME", home.path().string()};
    test::LogWatch log;
    identity::Identity low, high;
    std::vector<chan::Receiver<IncomingClip>> clips;

    void SetUp() override {
        auto a = make("Ana"), b = make("Bia");
        std::tie(low, high) =
            sorts_first(a.public_key, b.public_key) ? std::pair{a, b} : std::pair{b, a};
    }
    identity::Identity make(const std::string& name) {
        auto made = identity::Identity::generate(home / (name + ".json"), name, std::nullopt);
        EXPECT_TRUE(made.has_value());
        EXPECT_TRUE(identity::save_peer({made->public_key, made->name, "linux"}));
        return *made;
    }
    StateRef daemon_of(const identity::Identity& device, settings::Settings settings = {},
                       std::optional<std::vector<input::Rect>> monitors = FULL_HD,
                       std::optional<Edge> default_edge = std::nullopt) {
        auto [sender, receiver] = chan::channel<IncomingClip>();
        clips.push_back(std::move(receiver));
        return std::make_shared<State>(device, 4321, std::move(sender), std::move(settings),
                                       std::move(monitors), default_edge, test::quick_timing());
    }
    std::optional<Placement> placement(const StateRef& state, const std::string& id) {
        auto all = state->settings.get().placement;
        auto found = all.find(id);
        return found == all.end() ? std::nullopt : std::optional(found->second);
    }
    settings::Settings on_disk() { return settings::Settings::load(); }
};

// --- opening and introduction ---

TEST_F(Session, OpeningMessagesComeInTheirOrder) {
    settings::Settings settings;
    settings.super_host = true;
    settings.placement[high.public_key] = {Edge::Right, 0.3, 0.25, -1.0, 5};
    auto daemon = daemon_of(low, settings, TWO_FULL_HD);
    ScriptedPeer peer(daemon, high);
    EXPECT_EQ(peer.next(), Msg(channel::Intro{"computer", "linux"}));
    EXPECT_EQ(peer.next(), Msg(channel::SuperHost{true}));
    EXPECT_EQ(peer.next(), Msg(channel::Screen{1920, 1080, TWO_FULL_HD, {1, 2}}));
    EXPECT_EQ(peer.next(), Msg(Arrange{Edge::Left, 0.3, 0.25, -1.0, 5}));
    // The placement exists already: the introduction only brings the phone-screen map.
    EXPECT_TRUE(peer.barrier().empty());
    EXPECT_TRUE(log.seen("conectado a " + high.name)) << log.all();
}

TEST_F(Session, WithoutMonitorsOrPlacementOnlyTheIntroGoesOut) {
    auto daemon = daemon_of(high, {}, std::nullopt);
    ScriptedPeer peer(daemon, low);
    EXPECT_EQ(peer.next(), Msg(channel::Intro{"computer", "linux"}));
    EXPECT_TRUE(peer.barrier().empty());
}

TEST_F(Session, FirstMeetingOnTheSideThatSortsFirst) {
    auto daemon = daemon_of(low);
    ScriptedPeer peer(daemon, high);
    (void)peer.next_as<channel::Intro>();
    (void)peer.next_as<channel::Screen>();
    auto before = peer.barrier();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0], Msg(Arrange{Edge::Left, 0.5, std::nullopt, std::nullopt, 1}));
    const Placement right{Edge::Right, 0.5, std::nullopt, std::nullopt, 1};
    EXPECT_EQ(placement(daemon, high.public_key), right);
    EXPECT_EQ(on_disk().placement.at(high.public_key), right);
    EXPECT_TRUE(log.seen(high.name + " posto à direita daqui; dá para mudar em Organizar as telas"))
        << log.all();
    // A second introduction finds the placement and places nothing.
    EXPECT_TRUE(peer.barrier().empty());
}

TEST_F(Session, FirstMeetingOnTheSideThatSortsSecond) {
    auto daemon = daemon_of(high);
    ScriptedPeer peer(daemon, low);
    (void)peer.next_as<channel::Intro>();
    (void)peer.next_as<channel::Screen>();
    EXPECT_TRUE(peer.barrier().empty()) << "the side that sorts second placed the peer itself";
    EXPECT_EQ(placement(daemon, low.public_key), std::nullopt);
    peer.send(Arrange{Edge::Left, 0.5, std::nullopt, std::nullopt, 1});
    EXPECT_TRUE(peer.barrier().empty());
    const Placement left{Edge::Left, 0.5, std::nullopt, std::nullopt, 1};
    EXPECT_EQ(placement(daemon, low.public_key), left);
    EXPECT_EQ(on_disk().placement.at(low.public_key), left);
    EXPECT_TRUE(log.seen("arranjo atualizado por " + low.name + ": ele fica à esquerda daqui"))
        << log.all();
}

TEST_F(Session, AGivenDefaultEdgePlacesNobody) {
    auto daemon = daemon_of(low, {}, FULL_HD, Edge::Top);
    ScriptedPeer peer(daemon, high);
    (void)peer.next_as<channel::Intro>();
    (void)peer.next_as<channel::Screen>();
    EXPECT_TRUE(peer.barrier().empty());
    EXPECT_EQ(placement(daemon, high.public_key), std::nullopt);
}

TEST_F(Session, PhoneIsOfferedItsScreenOnEveryIntro) {
    settings::Settings settings;
    auto phone = make("Fone");
    settings.phone_screens[phone.public_key] = {low.public_key, 2, 9};
    auto daemon = daemon_of(low, settings);
    ScriptedPeer peer(daemon, phone);
    (void)peer.next_as<channel::Intro>();
    (void)peer.next_as<channel::Screen>();
    for (int i = 0; i < 2; ++i) {
        peer.send(channel::Intro{"phone", "android"});
        EXPECT_EQ(peer.next(), Msg(channel::MirrorOffer{"Monitor 2 · " + low.name}));
    }
    // A phone's arrangement and screens are not taken; the session goes on.
    peer.send(Arrange{Edge::Left, 0.5, std::nullopt, std::nullopt, 7});
    peer.send(channel::Screen{100, 100, {}, {}});
    peer.send(channel::Intro{"phone", "android"});
    (void)peer.next_as<channel::MirrorOffer>();
    EXPECT_EQ(placement(daemon, phone.public_key), std::nullopt);
    EXPECT_FALSE(daemon->peer_monitors.get().contains(phone.public_key));
    EXPECT_EQ(identity::find_peer(phone.public_key)->os, "android");
}

TEST_F(Session, WhatEndsNoSession) {
    auto unknown = make("Outro");
    ASSERT_TRUE(identity::save_peer({unknown.public_key, unknown.name, std::nullopt}));
    auto daemon = daemon_of(high, {}, FULL_HD, Edge::Right);
    ScriptedPeer peer(daemon, unknown);
    (void)peer.next_as<channel::Intro>();
    (void)peer.next_as<channel::Screen>();
    const std::uint8_t raw[] = {1, 2, 3};
    ASSERT_TRUE(peer.channel().send_raw(channel::KIND_BYTES, raw));
    peer.send(channel::Ping{});
    const std::string unknown_tag = R"({"t":"Teletransporte","para":"Marte"})";
    ASSERT_TRUE(peer.channel().send_raw(
        channel::KIND_MSG,
        {reinterpret_cast<const std::uint8_t*>(unknown_tag.data()), unknown_tag.size()}));
    peer.send(channel::MirrorHello{720, 960, "h264", false, 0});
    peer.send(channel::Hello{"de novo", channel::Role::Daemon});
    // Before any Intro the peer's kind is unknown: its screens and arrangement are not taken.
    peer.send(channel::Screen{100, 100, {}, {}});
    peer.send(Arrange{Edge::Left, 0.5, std::nullopt, std::nullopt, 7});
    EXPECT_TRUE(peer.barrier().empty());
    EXPECT_EQ(placement(daemon, unknown.public_key), std::nullopt);
    EXPECT_FALSE(daemon->peer_monitors.get().contains(unknown.public_key));
    EXPECT_EQ(session_list(*daemon).size(), 1u);
}

// --- screens and arrangement ---

TEST_F(Session, ScreenWithoutMonitorsBecomesOneSaturatedRectangle) {
    settings::Settings settings;
    settings.placement[low.public_key] = {Edge::Bottom, 0.5, std::nullopt, std::nullopt, 3};
    auto daemon = daemon_of(high, settings);
    ScriptedPeer peer(daemon, low);
    peer.barrier();
    peer.send(channel::Screen{1e12, -5.7, {}, {4}});
    peer.barrier();
    EXPECT_EQ(daemon->peer_monitors.get().at(low.public_key),
              (std::vector<input::Rect>{{0, 0, std::numeric_limits<std::int32_t>::max(), -5}}));
    EXPECT_EQ(daemon->peer_numbers.get().at(low.public_key), std::vector<std::uint32_t>{4});
    const std::string hint =
        "teclado e mouse: leve o cursor até a borda de baixo de um monitor "
        "que não tenha outro desse lado para controlar " +
        low.name;
    EXPECT_TRUE(log.seen(hint)) << log.all();
    // While the peer is a super host the cursor crosses no edge: no hint.
    daemon->super_hosts.set({low.public_key});
    peer.send(channel::Screen{2560, 1440, {}, {}});
    peer.barrier();
    EXPECT_EQ(log.count(hint), 1u);
    EXPECT_EQ(daemon->peer_monitors.get().at(low.public_key),
              (std::vector<input::Rect>{{0, 0, 2560, 1440}}));
}

TEST_F(Session, ArrangeIsTakenOrIgnored) {
    const auto none = std::nullopt;
    struct Case {
        std::string name;
        std::optional<Placement> stored;
        Arrange message;
        std::optional<Placement> expected;  // none: the stored placement stays
    };
    const Case cases[] = {
        {"offset above 1", none, {Edge::Top, 1.7, none, none, 4}, {{Edge::Top, 1, none, none, 4}}},
        {"offset below 0", none, {Edge::Top, -0.2, none, none, 4}, {{Edge::Top, 0, none, none, 4}}},
        {"free position rescaled",
         none,
         {Edge::Left, 0.5, 0.5, -0.25, 4},
         {{Edge::Left, 0.5, -1.0, 0.25, 4}}},
        {"x without y", none, {Edge::Left, 0.5, 0.5, none, 4}, {{Edge::Left, 0.5, none, none, 4}}},
        {"older at", {{Edge::Right, 0.5, none, none, 9}}, {Edge::Left, 0.5, none, none, 8}, none},
        {"newer at",
         {{Edge::Right, 0.5, none, none, 9}},
         {Edge::Left, 0.5, none, none, 10},
         {{Edge::Left, 0.5, none, none, 10}}},
        {"equal at, message has x",
         {{Edge::Right, 0.5, 1.0, 0.0, 9}},
         {Edge::Left, 0.5, 0.5, 0.0, 9},
         {{Edge::Left, 0.5, -1.0, -0.0, 9}}},
        {"equal at, only the stored one has x",
         {{Edge::Right, 0.5, 1.0, 0.0, 9}},
         {Edge::Left, 0.5, none, none, 9},
         none},
        {"equal at, neither has x",
         {{Edge::Right, 0.5, none, none, 9}},
         {Edge::Left, 0.5, none, none, 9},
         {{Edge::Left, 0.5, none, none, 9}}},
        {"offset change under 0.02",
         {{Edge::Left, 0.5, none, none, 1}},
         {Edge::Left, 0.515, none, none, 99},
         none},
    };
    // This machine spans 1920 × 1080, the peer 3840 × 1080.
    auto daemon = daemon_of(high);
    ScriptedPeer peer(daemon, low);
    peer.send(channel::Screen{1920, 1080, TWO_FULL_HD, {1, 2}});
    peer.barrier();
    for (const auto& c : cases) {
        daemon->settings.with([&](settings::Settings& s) {
            s.placement.erase(low.public_key);
            if (c.stored)
                s.placement[low.public_key] = *c.stored;
        });
        const std::string line = "arranjo atualizado por " + low.name + ": ele fica " +
                                 std::string(channel::side_words(c.message.side)) + " daqui";
        auto logged = log.count(line);
        peer.send(c.message);
        peer.barrier();
        EXPECT_EQ(placement(daemon, low.public_key), c.expected ? c.expected : c.stored) << c.name;
        EXPECT_EQ(log.count(line), logged + (c.expected ? 1 : 0)) << c.name;
        if (c.expected) {
            EXPECT_EQ(on_disk().placement.at(low.public_key), *c.expected) << c.name;
        }
    }
}

TEST_F(Session, FreePositionNeedsBothSidesMonitors) {
    auto daemon = daemon_of(high, {}, std::nullopt);
    ScriptedPeer peer(daemon, low);
    peer.send(channel::Screen{1920, 1080, TWO_FULL_HD, {1, 2}});
    peer.send(Arrange{Edge::Left, 0.5, 0.5, -0.25, 4});
    peer.barrier();
    EXPECT_EQ(placement(daemon, low.public_key),
              (Placement{Edge::Left, 0.5, std::nullopt, std::nullopt, 4}));
}

// --- phone screens ---

std::string phone_id(int n) {
    return fmt::format("{:064x}", n);
}

TEST_F(Session, PhoneScreensMergeAnswerAndComeToRest) {
    settings::Settings settings;
    settings.phone_screens[phone_id(1)] = {low.public_key, 1, 5};
    auto daemon = daemon_of(high, settings);
    ScriptedPeer peer(daemon, low);
    peer.next_as<channel::Intro>();
    peer.next_as<channel::Screen>();
    peer.send(channel::Intro{"computer", "macos"});
    EXPECT_EQ(peer.next(), Msg(PhoneScreens{settings.phone_screens}));

    // Equal "at": kept, nothing saved or sent.
    peer.send(PhoneScreens{{{phone_id(1), {high.public_key, 2, 5}}}});
    EXPECT_TRUE(peer.barrier().empty());
    EXPECT_EQ(daemon->settings.get().phone_screens, settings.phone_screens);

    // A newer entry and a new phone are taken, saved and announced back.
    const std::map<std::string, settings::PhoneScreen> newer = {
        {phone_id(1), {high.public_key, 2, 6}}, {phone_id(2), {low.public_key, std::nullopt, 3}}};
    peer.send(PhoneScreens{newer});
    EXPECT_EQ(peer.next(), Msg(PhoneScreens{newer}));
    EXPECT_EQ(on_disk().phone_screens, newer);
    EXPECT_TRUE(log.seen(low.name + " mudou onde aparecem as telas dos celulares")) << log.all();
    // The same map again changes nothing: the exchange is at rest.
    peer.send(PhoneScreens{newer});
    EXPECT_TRUE(peer.barrier().empty());
}

TEST_F(Session, ReceivedPhoneScreenMapsAreBounded) {
    settings::Settings settings;
    for (int i = 0; i < static_cast<int>(MAX_PHONE_SCREENS) - 1; ++i)
        settings.phone_screens[phone_id(i)] = {low.public_key, std::nullopt, 1};
    auto daemon = daemon_of(high, settings);
    ScriptedPeer peer(daemon, low);
    peer.barrier();

    std::map<std::string, settings::PhoneScreen> too_many;
    for (int i = 0; i <= static_cast<int>(MAX_PHONE_SCREENS); ++i)
        too_many[phone_id(100000 + i)] = {low.public_key, std::nullopt, 1};
    peer.send(PhoneScreens{too_many});
    EXPECT_TRUE(peer.barrier().empty());
    EXPECT_EQ(daemon->settings.get().phone_screens.size(), MAX_PHONE_SCREENS - 1);
    EXPECT_TRUE(log.seen(fmt::format(
        "{} mandou 257 telas de celulares, mais do que as 256 que guardo; ignorei", low.name)))
        << log.all();

    // Room for one more phone; a known phone's newer entry is still taken.
    const std::map<std::string, settings::PhoneScreen> three_new_one_known = {
        {phone_id(0), {high.public_key, 1, 2}},
        {phone_id(900001), {low.public_key, std::nullopt, 1}},
        {phone_id(900002), {low.public_key, std::nullopt, 1}},
        {phone_id(900003), {low.public_key, std::nullopt, 1}}};
    peer.send(PhoneScreens{three_new_one_known});
    auto announced = peer.next_as<PhoneScreens>().screens;
    EXPECT_EQ(announced.size(), MAX_PHONE_SCREENS);
    EXPECT_EQ(announced.at(phone_id(0)), (settings::PhoneScreen{high.public_key, 1, 2}));
    EXPECT_TRUE(announced.contains(phone_id(900001)));
    EXPECT_FALSE(announced.contains(phone_id(900002)));
}

TEST_F(Session, IntroBeyondTheBoundIsRefusedAndOnlyAChangeRewritesThePeers) {
    auto daemon = daemon_of(high);
    ScriptedPeer peer(daemon, low);
    peer.barrier();
    auto peers_file = home / "peers.json";
    auto written = std::filesystem::last_write_time(peers_file);

    peer.send(channel::Intro{"computer", std::string(65, 'x')});
    EXPECT_TRUE(peer.barrier().empty());
    EXPECT_TRUE(log.seen("Intro de " + low.name + " recusado: sistema com mais de 64 bytes"))
        << log.all();
    EXPECT_EQ(identity::find_peer(low.public_key)->os, "linux");
    EXPECT_EQ(daemon->peer_os.get().at(low.public_key), "linux");
    EXPECT_EQ(std::filesystem::last_write_time(peers_file), written) << "rewritten unchanged";

    const std::string longest(64, 'y');
    peer.send(channel::Intro{"computer", longest});
    (void)peer.next_as<PhoneScreens>();
    EXPECT_EQ(identity::find_peer(low.public_key)->os, longest);
}

TEST_F(Session, BadInputEndsTheSessionWithItsReasonInTheLog) {
    auto daemon = daemon_of(high);
    ScriptedPeer peer(daemon, low);
    peer.barrier();
    const std::string forged = R"({"t":"Arrange","side":"left","offset":0.5,"at":"1\nforjado"})";
    ASSERT_TRUE(peer.channel().send_raw(
        channel::KIND_MSG, {reinterpret_cast<const std::uint8_t*>(forged.data()), forged.size()}));
    peer.join();
    EXPECT_TRUE(log.seen("desconectado de " + low.name +
                         R"(: invalid type: string "1\nforjado", expected u64)"))
        << log.all();
}

TEST_F(Session, ChangedMapIsOfferedToPhonesAndSentToComputers) {
    auto phone = make("Fone");
    auto daemon = daemon_of(high);
    ScriptedPeer computer(daemon, low);
    computer.barrier();
    ScriptedPeer handset(daemon, phone);
    (void)handset.next_as<channel::Intro>();
    (void)handset.next_as<channel::Screen>();
    handset.send(channel::Intro{"phone", "ios"});
    EXPECT_EQ(handset.next(), Msg(channel::MirrorOffer{std::nullopt}));

    const std::map<std::string, settings::PhoneScreen> placed = {
        {phone.public_key, {high.public_key, 3, 50}}};
    computer.send(PhoneScreens{placed});
    EXPECT_EQ(computer.next(), Msg(PhoneScreens{placed}));
    EXPECT_EQ(handset.next(), Msg(channel::MirrorOffer{"Monitor 3 · " + high.name}));
}

// --- super host ---

TEST_F(Session, SuperHostIsAnsweredWithDeskSourceEveryTime) {
    auto daemon = daemon_of(high);
    ScriptedPeer peer(daemon, low);
    peer.barrier();
    for (int i = 0; i < 2; ++i) {
        peer.send(channel::SuperHost{true});
        // The stand-in has no display: no desk could open here, so none is offered.
        EXPECT_EQ(peer.next(), Msg(channel::DeskSource{0, 4321}));
    }
    EXPECT_EQ(log.count(low.name + " ligou o Super Host"), 1u) << log.all();
    EXPECT_TRUE(daemon->super_hosts.get().contains(low.public_key));
    for (int i = 0; i < 2; ++i) {
        peer.send(channel::SuperHost{false});
        peer.barrier();
    }
    EXPECT_EQ(log.count(low.name + " desligou o Super Host"), 1u) << log.all();
    EXPECT_TRUE(daemon->super_hosts.get().empty());
}

TEST_F(Session, DeskSourceOnTheSuperHost) {
    test::ScopedEnv debug("KIV_DEBUG", "1");
    settings::Settings settings;
    auto daemon = daemon_of(high, settings);
    ScriptedPeer peer(daemon, low);
    peer.barrier();
    auto ready = [&](int monitors, int port) {
        return fmt::format("[debug] super host: {} oferece {} monitores em 127.0.0.1:{}",
                           low.public_key, monitors, port);
    };
    const std::string no_port =
        low.name + " pode mandar as telas, mas ainda não sei a porta dele na rede";

    peer.send(channel::DeskSource{2, 5000});  // this machine is no super host
    peer.barrier();
    EXPECT_FALSE(log.seen(ready(2, 5000))) << log.all();

    daemon->settings.with([](settings::Settings& s) { s.super_host = true; });
    peer.send(channel::DeskSource{2, 5000});
    peer.send(channel::DeskSource{2, 0});  // no port, and mDNS has not seen the peer
    peer.barrier();
    EXPECT_TRUE(log.seen(ready(2, 5000))) << log.all();
    EXPECT_TRUE(log.seen(no_port)) << log.all();

    daemon->found.set(
        {{low.public_key,
          discovery::Found{low.public_key, low.name, {{127, 0, 0, 1}}, 4242, false, "linux"}}});
    peer.send(channel::DeskSource{40, 0});
    peer.barrier();
    EXPECT_TRUE(log.seen(ready(16, 4242))) << log.all();
    EXPECT_FALSE(log.seen(ready(40, 4242)));
    EXPECT_TRUE(log.seen(low.name + " oferece 40 monitores; só os primeiros 16 abrem aqui"));
}

// --- teardown and saving ---

TEST_F(Session, ReplacedSessionLeavesTheNewSessionsPeerDataAlone) {
    settings::Settings settings;
    settings.placement[low.public_key] = {Edge::Left, 0.5, std::nullopt, std::nullopt, 1};
    auto daemon = daemon_of(high, settings);
    auto first = std::make_unique<ScriptedPeer>(daemon, low);
    first->barrier();
    // The first session is kept busy in a save while the second one takes over and records the
    // peer's data; its teardown comes after.
    std::unique_lock writer(daemon->settings_writer);
    first->send(Arrange{Edge::Top, 0.5, std::nullopt, std::nullopt, 50});

    ScriptedPeer second(daemon, low);
    second.send(channel::Screen{800, 600, {}, {}});
    second.send(channel::SuperHost{true});
    (void)second.next_as<channel::Intro>();
    (void)second.next_as<channel::Screen>();
    (void)second.next_as<Arrange>();
    (void)second.next_as<channel::DeskSource>();
    second.barrier();
    writer.unlock();
    first->join();
    first.reset();

    EXPECT_EQ(daemon->peer_os.get().at(low.public_key), "linux");
    EXPECT_TRUE(daemon->peer_monitors.get().contains(low.public_key));
    EXPECT_TRUE(daemon->super_hosts.get().contains(low.public_key));
    EXPECT_EQ(session_list(*daemon).size(), 1u);
    EXPECT_FALSE(log.seen("desconectado de " + low.name)) << log.all();

    second.hang_up();
    EXPECT_TRUE(log.wait_for("desconectado de " + low.name)) << log.all();
    EXPECT_TRUE(daemon->peer_os.get().empty());
    EXPECT_TRUE(daemon->peer_monitors.get().empty());
    EXPECT_TRUE(daemon->super_hosts.get().empty());
}

TEST_F(Session, ASaveWritesTheRecordAsItIsWhenItsTurnComes) {
    auto daemon = daemon_of(high);
    auto set_language = [&](std::string language) {
        daemon->settings.with([&](settings::Settings& s) { s.language = std::move(language); });
    };
    std::unique_lock writer(daemon->settings_writer);
    set_language("pt");
    std::thread waiting([&] { EXPECT_TRUE(save_settings(*daemon)); });
    std::this_thread::sleep_for(100ms);
    set_language("es");
    writer.unlock();
    waiting.join();
    EXPECT_EQ(on_disk().language, "es");
}

}  // namespace
}  // namespace kiv::daemon
