// The shell's requests and the status snapshot on a daemon state in this process: each peer is a
// real channel over loopback whose far end the test reads, so what a request sends (and what it
// does not send) is seen on the wire.
#include <sys/stat.h>
#include <algorithm>

#include <gtest/gtest.h>

#include <future>

#include "audio/settings.hpp"
#include "channel/channel.hpp"
#include "daemon/daemon.hpp"
#include "events.hpp"
#include "home.hpp"
#include "peers.hpp"
#include "support/support.hpp"

namespace kiv::daemon {
namespace {

using namespace std::chrono_literals;
using settings::Edge;
using settings::Placement;
using settings::Settings;
using test::ScopedEnv;
using test::TempDir;

// A connected peer: our end sits in the daemon's sessions, the test reads the far end.
struct Peer {
    identity::Identity device;
    ChannelRef ours;
    ChannelRef theirs;

    // The next message the peer received, or the receive error.
    Result<channel::Msg> next() const { return theirs->recv_msg(); }
    // Whether the peer received nothing before this call: a marker sent now must come first.
    bool received_nothing() const {
        if (!ours->send(channel::Ping{}))
            return false;
        auto first = next();
        return first && std::holds_alternative<channel::Ping>(*first);
    }
};

struct Requests : ::testing::Test {
    TempDir home;
    ScopedEnv env{"KIV_HOME", home.path().string()};
    chan::Receiver<events::Event> bus = events::subscribe();
    identity::Identity own = make("Mesa");
    std::vector<chan::Receiver<IncomingClip>> clips;
    StateRef state;
    Daemon daemon{nullptr};

    Requests() {
        auto [sender, receiver] = chan::channel<IncomingClip>();
        clips.push_back(std::move(receiver));
        state = std::make_shared<State>(own, 0, std::move(sender), Settings{}, std::nullopt,
                                        std::nullopt, Timing{});
        daemon = Daemon(state);
    }

    identity::Identity make(const std::string& name) {
        auto made = identity::Identity::generate(home / (name + ".json"), name, std::nullopt);
        EXPECT_TRUE(made.has_value());
        return *made;
    }

    // A paired device with an open control session.
    Peer connect(const std::string& name, std::string os = "linux") {
        Peer peer{make(name), nullptr, nullptr};
        EXPECT_TRUE(identity::save_peer({peer.device.public_key, name, os}));
        auto sockets = channel::loopback_pair();
        EXPECT_TRUE(sockets.has_value());
        auto far = std::async(std::launch::async, [&] {
            return channel::Channel::handshake(std::move(sockets->second), peer.device.private_key,
                                               false);
        });
        auto near = channel::Channel::handshake(std::move(sockets->first), own.private_key, true);
        auto theirs = far.get();
        EXPECT_TRUE(near && theirs);
        peer.ours = *near;
        peer.theirs = *theirs;
        peer.theirs->set_read_timeout(5s);
        state->sessions.with([&](Sessions& s) { s[peer.device.public_key] = peer.ours; });
        state->peer_os.with(
            [&](std::map<std::string, std::string>& map) { map[peer.device.public_key] = os; });
        return peer;
    }

    // Settings already held (and saved) before the request under test.
    void hold(const Settings& settings) {
        state->settings.set(settings);
        ASSERT_TRUE(Settings::save(settings));
    }

    Settings held() const { return state->settings.get(); }
    Settings on_disk() const { return Settings::load(); }

    int changed_events() {
        int count = 0;
        while (auto event = bus.try_recv())
            count += std::holds_alternative<events::Changed>(*event) ? 1 : 0;
        return count;
    }
};

const std::string PHONE_ID(64, 'f');

// --- apply ---

TEST_F(Requests, MovedPlacementIsStampedAndSentOnlyToItsPeer) {
    auto ana = connect("Ana"), bia = connect("Bia");
    Settings before;
    before.placement = {{ana.device.public_key, {Edge::Right, 0.5, std::nullopt, std::nullopt, 5}},
                        {bia.device.public_key, {Edge::Left, 0.25, std::nullopt, std::nullopt, 6}}};
    hold(before);
    changed_events();

    Settings fresh = before;
    fresh.placement[ana.device.public_key].edge = Edge::Top;
    fresh.placement[ana.device.public_key].x = 0.5;
    fresh.placement[ana.device.public_key].y = -1.0;
    const auto start = settings::now_ms();
    ASSERT_TRUE(daemon.apply(fresh));

    const Placement moved = held().placement.at(ana.device.public_key);
    EXPECT_EQ(moved.edge, Edge::Top);
    EXPECT_GE(moved.at, start);
    EXPECT_LE(moved.at, settings::now_ms());
    EXPECT_EQ(held().placement.at(bia.device.public_key).at, 6u);
    EXPECT_EQ(on_disk(), held());
    auto sent = ana.next();
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, channel::Msg(channel::Arrange{Edge::Bottom, 0.5, 0.5, -1.0, moved.at}));
    EXPECT_TRUE(ana.received_nothing());
    EXPECT_TRUE(bia.received_nothing());
    EXPECT_EQ(changed_events(), 1);
}

TEST_F(Requests, IdenticalSettingsStampAndSendNothing) {
    auto ana = connect("Ana");
    Settings before;
    before.placement = {{ana.device.public_key, {Edge::Right, 0.5, 1.0, 0.0, 5}}};
    before.phone_screens = {{PHONE_ID, {own.public_key, 2, 7}}};
    state->settings.set(before);
    changed_events();

    ASSERT_TRUE(daemon.apply(before));
    EXPECT_EQ(held(), before);
    EXPECT_EQ(on_disk(), before) << "the settings are saved even when nothing changed";
    EXPECT_FALSE(std::filesystem::exists(home / "audio.json")) << "sound settings touched";
    EXPECT_TRUE(ana.received_nothing());
    EXPECT_EQ(changed_events(), 1);
}

// The page's copy was made before the peer's Arrange arrived (or a hand-written file has no
// "at"): its older entries must not come back as the user's new choice, neither here nor at the
// peer, and the answer says which were left out.
TEST_F(Requests, StaleCopyLeavesThePeersNewerChoicesInPlace) {
    auto ana = connect("Ana");
    auto bia = connect("Bia");
    const Placement page_saw{Edge::Right, 0.5, std::nullopt, std::nullopt, 1000};
    const Placement peer_set{Edge::Top, 0.3, std::nullopt, std::nullopt, 2000};
    const Placement bia_set{Edge::Left, 0.5, std::nullopt, std::nullopt, 3000};
    const settings::PhoneScreen phone_saw{own.public_key, 1, 1000};
    const settings::PhoneScreen peer_phone{ana.device.public_key, 2, 2000};
    Settings now;
    now.placement = {{ana.device.public_key, peer_set}, {bia.device.public_key, bia_set}};
    now.phone_screens = {{PHONE_ID, peer_phone}};
    hold(now);

    Settings stale = now;
    stale.placement[ana.device.public_key] = page_saw;
    stale.placement[bia.device.public_key] = {Edge::Bottom, 0.5, std::nullopt, std::nullopt, 0};
    stale.phone_screens[PHONE_ID] = phone_saw;
    stale.clipboard = false;  // what the user did change on the page
    auto applied = daemon.apply(stale);
    ASSERT_TRUE(applied);
    std::vector<std::string> ignored = {
        R"(lugar de Ana ignorado: "at" 1000 é mais antigo que o guardado (2000))",
        R"(lugar de Bia ignorado: sem "at", e o guardado tem "at" 3000)",
        R"(lugar da tela de ffffffff ignorado: "at" 1000 é mais antigo que o guardado (2000))",
    };
    if (ana.device.public_key > bia.device.public_key)
        std::swap(ignored[0], ignored[1]);
    EXPECT_EQ(*applied, ignored);

    EXPECT_EQ(held().placement.at(ana.device.public_key), peer_set);
    EXPECT_EQ(held().placement.at(bia.device.public_key), bia_set);
    EXPECT_EQ(held().phone_screens.at(PHONE_ID), peer_phone);
    EXPECT_FALSE(held().clipboard);
    EXPECT_EQ(on_disk(), held());
    EXPECT_TRUE(ana.received_nothing()) << "an Arrange or phone table went back to the peer";
    EXPECT_TRUE(bia.received_nothing()) << "an Arrange went back to the peer";
}

TEST_F(Requests, FailingSaveReturnsItsErrorAndLeavesTheFileAlone) {
    auto ana = connect("Ana");
    Settings before;
    before.placement = {{ana.device.public_key, {Edge::Right, 0.5, std::nullopt, std::nullopt, 5}}};
    hold(before);
    const std::string file_before = test::read_file(home / "settings.json");
    // A folder where the temporary file must go makes every save fail, even for root.
    std::filesystem::create_directories(home / "settings.json.novo" / "x");
    changed_events();

    Settings fresh = before;
    fresh.placement[ana.device.public_key].edge = Edge::Bottom;
    auto applied = daemon.apply(fresh);
    ASSERT_FALSE(applied);
    EXPECT_FALSE(applied.error().text().empty());
    EXPECT_EQ(test::read_file(home / "settings.json"), file_before);
    EXPECT_TRUE(ana.received_nothing());
    EXPECT_EQ(changed_events(), 0);
}

TEST_F(Requests, SuperHostSwitchRemembersSoundAndTellsEveryPeer) {
    auto ana = connect("Ana"), fone = connect("Fone", "android");
    ASSERT_TRUE(audio::save_settings({false, false, 0.5f, 0}));
    hold(Settings{});

    Settings on = held();
    on.super_host = true;
    const auto start = settings::now_ms();
    ASSERT_TRUE(daemon.apply(on));
    auto sound = audio::load_settings();
    EXPECT_TRUE(sound.listen && sound.mute_source);
    EXPECT_GE(sound.since, start);
    EXPECT_EQ(held().super_host_audio, (std::array{false, false}));
    for (const Peer* peer : {&ana, &fone}) {
        auto sent = peer->next();
        ASSERT_TRUE(sent);
        EXPECT_EQ(*sent, channel::Msg(channel::SuperHost{true}));
    }

    Settings off = held();
    off.super_host = false;
    ASSERT_TRUE(daemon.apply(off));
    sound = audio::load_settings();
    EXPECT_FALSE(sound.listen || sound.mute_source);
    EXPECT_EQ(sound.volume, 0.5f);
    EXPECT_EQ(held().super_host_audio, std::nullopt);
    EXPECT_EQ(on_disk(), held());
    auto sent = ana.next();
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, channel::Msg(channel::SuperHost{false}));
}

TEST_F(Requests, ChangedPhoneTableIsAnnouncedToPhonesAndComputers) {
    auto ana = connect("Ana");
    auto fone = connect("Fone", "android");
    Settings before;
    before.phone_screens = {{fone.device.public_key, {own.public_key, std::nullopt, 3}}};
    hold(before);

    Settings only_at = before;
    only_at.phone_screens[fone.device.public_key].at = 9;
    ASSERT_TRUE(daemon.apply(only_at));
    EXPECT_TRUE(ana.received_nothing());
    EXPECT_TRUE(fone.received_nothing());

    Settings chosen = held();
    chosen.phone_screens[fone.device.public_key].monitor = 2;
    ASSERT_TRUE(daemon.apply(chosen));
    auto table = ana.next();
    ASSERT_TRUE(table);
    auto* screens = std::get_if<channel::PhoneScreens>(&*table);
    ASSERT_NE(screens, nullptr);
    EXPECT_EQ(screens->screens, held().phone_screens);
    auto offer = fone.next();
    ASSERT_TRUE(offer);
    EXPECT_EQ(*offer, channel::Msg(channel::MirrorOffer{"Monitor 2 · Mesa"}));
}

// --- forget ---

TEST_F(Requests, ForgetEndsTheSessionAndDropsStoreEntryAndPlacement) {
    auto ana = connect("Ana"), bia = connect("Bia");
    Settings before;
    before.placement = {{ana.device.public_key, {Edge::Right, 0.5, std::nullopt, std::nullopt, 5}},
                        {bia.device.public_key, {Edge::Left, 0.5, std::nullopt, std::nullopt, 6}}};
    hold(before);
    changed_events();

    ASSERT_TRUE(daemon.forget(ana.device.public_key));
    EXPECT_FALSE(identity::find_peer(ana.device.public_key));
    EXPECT_TRUE(identity::find_peer(bia.device.public_key));
    EXPECT_FALSE(session_of(*state, ana.device.public_key));
    EXPECT_FALSE(ana.next()) << "the forgotten peer's session is still open";
    EXPECT_FALSE(held().placement.contains(ana.device.public_key));
    EXPECT_EQ(on_disk(), held());
    EXPECT_EQ(changed_events(), 2) << "one from the settings, one from forgetting";
    EXPECT_TRUE(bia.received_nothing());
}

TEST_F(Requests, ForgetWithoutPlacementDoesNotSaveTheSettings) {
    auto ana = connect("Ana");
    changed_events();
    ASSERT_TRUE(daemon.forget(ana.device.public_key));
    EXPECT_FALSE(std::filesystem::exists(home / "settings.json"));
    EXPECT_FALSE(identity::find_peer(ana.device.public_key));
    EXPECT_EQ(changed_events(), 1);
}

TEST_F(Requests, ForgetFailsBeforeChangingAnythingWhenTheStoreCannotBeWritten) {
    auto ana = connect("Ana");
    std::filesystem::create_directories(home / "peers.json.novo" / "x");
    EXPECT_FALSE(daemon.forget(ana.device.public_key));
    EXPECT_TRUE(session_of(*state, ana.device.public_key));
    EXPECT_TRUE(ana.received_nothing());
}

// --- mirrors ---

TEST_F(Requests, MirrorRequestsGoToThePhonesSession) {
    const std::string absent(64, 'e');
    auto refused = daemon.ask_mirror(absent);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "eeeeeeee não está conectado");

    auto fone = connect("Fone", "android");
    ASSERT_TRUE(daemon.ask_mirror(fone.device.public_key));
    auto asked = fone.next();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(std::holds_alternative<channel::MirrorAsk>(*asked));

    changed_events();
    daemon.stop_mirror(fone.device.public_key);
    daemon.stop_mirror(absent);
    auto stopped = fone.next();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(std::holds_alternative<channel::MirrorStop>(*stopped));
    EXPECT_EQ(changed_events(), 2);
}

// --- status ---

TEST(StatusKind, MonitorsThenOsThenBeingSeen) {
    struct Case {
        bool monitors;
        std::optional<std::string> os;
        bool seen;
        const char* kind;
    } cases[] = {
        {true, "ios", false, "computer"},        {false, "macos", false, "computer"},
        {false, "linux", true, "computer"},      {false, "windows", false, "computer"},
        {false, "android", false, "phone"},      {false, "ios", false, "phone"},
        {false, "IOS", true, "unknown"},         {false, std::nullopt, true, "phone"},
        {false, std::nullopt, false, "unknown"}, {false, "", true, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_kind(c.monitors, c.os, c.seen), c.kind) << c.os.value_or("-");
}

TEST_F(Requests, StatusListsPairedPeersInStoreOrder) {
    auto ana = connect("Ana", "IOS");
    auto fone = make("Fone");
    auto away = make("Longe");
    auto stranger = make("Estranho");
    ASSERT_TRUE(identity::save_peer({fone.public_key, "Fone", std::nullopt}));
    ASSERT_TRUE(identity::save_peer({away.public_key, "Longe", "macos"}));
    state->sessions.with([&](Sessions& s) { s[stranger.public_key] = ana.ours; });
    state->found.with([&](std::map<std::string, discovery::Found>& map) {
        map[fone.public_key] = {
            fone.public_key, "Fone",      std::vector<discovery::Ipv4>{{10, 0, 0, 2}}, 1,
            false,           std::nullopt};
    });
    const std::vector<Rect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    state->peer_monitors.with([&](std::map<std::string, std::vector<Rect>>& map) {
        map[ana.device.public_key] = screens;
    });
    state->peer_numbers.with([&](std::map<std::string, std::vector<std::uint32_t>>& map) {
        map[ana.device.public_key] = {1, 2};
    });
    const Placement right{Edge::Right, 0.5, std::nullopt, std::nullopt, 1};
    state->settings.with([&](Settings& s) { s.placement[away.public_key] = right; });
    state->controlled_by.set("Ana");
    state->last_clip.set(LastClip{"Ana", "texto (3 caracteres)", std::nullopt, "text", 17});
    state->super_hosts.with([&](Ids& ids) {
        ids.insert(ana.device.public_key);
        ids.insert("0123456789abcdef");  // not paired: the identifier's start
    });

    const Status status = daemon.status();
    EXPECT_EQ(status.id, own.public_key);
    EXPECT_EQ(status.name, "Mesa");
    EXPECT_EQ(status.os, "linux");
    EXPECT_FALSE(status.controllable);
    ASSERT_EQ(status.peers.size(), 3u);
    const PeerStatus expected[] = {
        {ana.device.public_key, "Ana", true, "computer", "IOS", screens, {1, 2}, {}, false},
        {fone.public_key, "Fone", false, "phone", std::nullopt, {}, {}, {}, false},
        {away.public_key, "Longe", false, "computer", "macos", {}, {}, right, false},
    };
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(status.peers[i], expected[i]) << i;
    EXPECT_EQ(status.controlled_by, "Ana");
    EXPECT_EQ(status.controlling, std::nullopt);
    auto super_hosts = status.super_hosts;
    std::ranges::sort(super_hosts);
    EXPECT_EQ(super_hosts, (std::vector<std::string>{"01234567", "Ana"}));

    auto read_back = json::decode<Status>(status_json(status));
    ASSERT_TRUE(read_back) << read_back.error().text();
    EXPECT_EQ(read_back->peers, status.peers);
    EXPECT_EQ(read_back->last_clip, status.last_clip);
    EXPECT_EQ(read_back->settings, status.settings);
}

TEST(StatusJson, KeysInOrderWithNullsAndLeftOutMembers) {
    Status status;
    status.id = "i";
    status.name = "Mesa";
    status.os = "linux";
    status.monitors = {{0, 0, 800, 600}};
    status.monitor_numbers = {1};
    status.capturing = true;
    PeerStatus peer{"p", "Ana", true, "computer", std::nullopt, {}, {}, {}, false};
    status.peers = {peer};
    peer.placement = Placement{Edge::Top, std::nan(""), std::nullopt, std::nullopt, 3};
    status.peers.push_back(peer);
    status.settings.super_host_audio = std::array{true, false};
    status.controlling = "Ana";
    status.last_clip = LastClip{"Ana", "2 arquivos", "/tmp/a", "files", 9};
    status.desks = {{"Ana", 2}};

    const std::string settings =
        R"({"input":true,"clipboard":true,"paused":false,"mode":"push","corners":true,)"
        R"("placement":{},"language":null,"welcomed":false,"phone_screens":{},)"
        R"("translate_shortcuts":true,"super_host":false,"super_host_audio":[true,false]})";
    const std::string peer_text =
        R"({"id":"p","name":"Ana","connected":true,"kind":"computer","os":null,"monitors":[],)"
        R"("monitor_numbers":[],"placement":)";
    EXPECT_EQ(status_json(status),
              R"({"id":"i","name":"Mesa","os":"linux","monitors":[{"x":0,"y":0,"w":800,"h":600}],)"
              R"("monitor_numbers":[1],"controllable":false,"capturing":true,"peers":[)" +
                  peer_text + R"(null,"mirroring":false},)" + peer_text +
                  R"({"edge":"top","offset":null,"at":3},"mirroring":false}],"settings":)" +
                  settings +
                  R"(,"controlling":"Ana","controlled_by":null,"last_clip":{"from":"Ana",)"
                  R"("kind":"files","what":"2 arquivos","folder":"/tmp/a","at":9},)"
                  R"("desks":[["Ana",2]],"super_hosts":[]})");

    status.last_clip->folder.reset();
    EXPECT_NE(status_json(status).find(R"("what":"2 arquivos","folder":null,"at":9})"),
              std::string::npos);
}

}  // namespace
}  // namespace kiv::daemon
