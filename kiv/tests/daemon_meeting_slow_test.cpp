// Daemons as separate `kiv run` processes on test hosts (network namespaces, real mDNS), with
// homes made directly through the identity and peer-store functions: they find each other, keep
// one control session per pair, agree on the arrangement and on the phone-screen map and then
// come to rest. A scripted peer (our own channel code in a forked process inside one host) checks
// how a running daemon takes arrangements and that stray messages do not end its session.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "channel/channel.hpp"
#include "identity.hpp"
#include "net/tcp.hpp"
#include "peers.hpp"
#include "settings.hpp"
#include "support/input.hpp"
#include "support/netns.hpp"
#include "support/scripted_peer.hpp"
#include "support/support.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using settings::Edge;
using settings::Placement;
using test::Child;
using test::NetHosts;

// One device: its own configuration folder, identity and machine.
struct Device {
    std::string name;
    test::TempDir home;
    identity::Identity identity;
    std::string machine;

    explicit Device(std::string device_name) : name(std::move(device_name)) {
        machine = "maquina-" + name;
        auto made = identity::Identity::generate(home / "identity.json", name,
                                                 identity::machine_id_of(machine));
        EXPECT_TRUE(made.has_value());
        identity = *made;
    }
    const std::string& id() const { return identity.public_key; }

    // Pairs this device with the others (in its own peer store) and seeds its settings.
    void prepare(const std::vector<const Device*>& others, const settings::Settings& settings) {
        test::ScopedEnv env("KIV_HOME", home.path().string());
        for (const auto* other : others)
            ASSERT_TRUE(identity::save_peer({other->id(), other->name, std::nullopt}));
        ASSERT_TRUE(settings::Settings::save(settings));
    }
    settings::Settings saved() const {
        test::ScopedEnv env("KIV_HOME", home.path().string());
        return settings::Settings::load();
    }
    test::Env env(const std::vector<input::Rect>& monitors) const {
        return {{"KIV_HOME", home.path().string()},
                {"KIV_MACHINE", machine},
                {"KIV_MDNS_INTERFACES", NetHosts::INTERFACE},
                {"KIV_TEST_INPUT", test::input_folder(home / "entrada", monitors)}};
    }
};

std::string phone(int n) {
    return fmt::format("{:064x}", 0xf0000 + n);
}

std::size_t occurrences(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (auto at = text.find(line + "\n"); at != std::string::npos;
         at = text.find(line + "\n", at + 1))
        ++count;
    return count;
}

template <class Check>
bool eventually(Check check, std::chrono::milliseconds timeout = 30s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

// Runs the daemons of `devices` on hosts 1…n, each seeded with one phone of its own.
struct Meeting {
    NetHosts hosts;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<Child>> daemons;
    std::map<std::string, settings::PhoneScreen> all_phones;

    explicit Meeting(std::vector<std::string> names) : hosts(static_cast<int>(names.size())) {
        for (auto& name : names)
            devices.push_back(std::make_unique<Device>(name));
        std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
            return daemon::sorts_first(a->id(), b->id());
        });
        for (std::size_t i = 0; i < devices.size(); ++i)
            all_phones[phone(static_cast<int>(i))] = {devices[i]->id(), 1,
                                                      100 + static_cast<std::uint64_t>(i)};
    }
    void start(const std::vector<std::vector<input::Rect>>& monitors) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            std::vector<const Device*> others;
            for (const auto& other : devices)
                if (other != devices[i])
                    others.push_back(other.get());
            settings::Settings seeded;
            seeded.phone_screens[phone(static_cast<int>(i))] =
                all_phones.at(phone(static_cast<int>(i)));
            devices[i]->prepare(others, seeded);
            daemons.push_back(
                std::make_unique<Child>(hosts.in(static_cast<int>(i) + 1, {test::kiv_bin(), "run"}),
                                        devices[i]->env(monitors[i])));
        }
    }
    // Every pair connected, the maps merged everywhere; then a few quiet seconds.
    void settle() {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            for (const auto& other : devices) {
                if (other != devices[i]) {
                    EXPECT_TRUE(daemons[i]->wait_for("conectado a " + other->name + "\n", 40s))
                        << daemons[i]->output();
                }
            }
        }
        for (std::size_t i = 0; i < devices.size(); ++i)
            EXPECT_TRUE(eventually([&] { return devices[i]->saved().phone_screens == all_phones; }))
                << devices[i]->name << "\n"
                << daemons[i]->output();
    }
    std::string phones_changed_by(std::size_t i) {
        return devices[i]->name + " mudou onde aparecem as telas dos celulares";
    }
};

TEST(DaemonMeeting, TwoComputersAgreeOnTheArrangementAndThePhones) {
    Meeting meeting({"Ana", "Bia"});
    KIV_REQUIRE_NET_HOSTS(meeting.hosts);
    meeting.start({{{0, 0, 1920, 1080}}, {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}});
    meeting.settle();
    const auto& low = *meeting.devices[0];
    const auto& high = *meeting.devices[1];
    auto& low_log = *meeting.daemons[0];
    auto& high_log = *meeting.daemons[1];
    EXPECT_TRUE(
        low_log.wait_for(high.name + " posto à direita daqui; dá para mudar em Organizar as telas"))
        << low_log.output();
    EXPECT_TRUE(
        high_log.wait_for("arranjo atualizado por " + low.name + ": ele fica à esquerda daqui"))
        << high_log.output();
    EXPECT_TRUE(eventually([&] {
        auto placed = low.saved().placement;
        return placed.contains(high.id()) &&
               placed.at(high.id()) == Placement{Edge::Right, 0.5, std::nullopt, std::nullopt, 1};
    })) << test::read_file(low.home / "settings.json");
    EXPECT_TRUE(eventually([&] {
        auto placed = high.saved().placement;
        return placed.contains(low.id()) &&
               placed.at(low.id()) == Placement{Edge::Left, 0.5, std::nullopt, std::nullopt, 1};
    })) << test::read_file(high.home / "settings.json");
    EXPECT_NE(test::read_file(low.home / "settings.json").find("\"at\": 1"), std::string::npos);

    // At rest: nothing changes hands any more and each side kept its one session.
    std::this_thread::sleep_for(6s);
    auto low_out = low_log.output(), high_out = high_log.output();
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(low_log.output().size(), low_out.size()) << low_log.output();
    EXPECT_EQ(high_log.output().size(), high_out.size()) << high_log.output();
    EXPECT_EQ(occurrences(low_out, "conectado a " + high.name), 1u) << low_out;
    EXPECT_EQ(occurrences(high_out, "conectado a " + low.name), 1u) << high_out;
    EXPECT_LE(occurrences(low_out, meeting.phones_changed_by(1)), 1u) << low_out;
    EXPECT_LE(occurrences(high_out, meeting.phones_changed_by(0)), 1u) << high_out;
}

TEST(DaemonMeeting, ThreeComputersEachKeepOneSessionPerPeer) {
    Meeting meeting({"Ana", "Bia", "Cris"});
    KIV_REQUIRE_NET_HOSTS(meeting.hosts);
    meeting.start({{{0, 0, 1920, 1080}}, {{0, 0, 2560, 1440}}, {{0, 0, 1280, 800}}});
    meeting.settle();
    auto placed = [&](std::size_t from, std::size_t to) {
        auto all = meeting.devices[from]->saved().placement;
        auto found = all.find(meeting.devices[to]->id());
        return found == all.end() ? std::nullopt : std::optional(found->second);
    };
    // Whoever sorts first places the other on its right; the other mirrors it.
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = a + 1; b < 3; ++b) {
            EXPECT_TRUE(eventually([&] {
                return placed(a, b) == Placement{Edge::Right, 0.5, std::nullopt, std::nullopt, 1} &&
                       placed(b, a) == Placement{Edge::Left, 0.5, std::nullopt, std::nullopt, 1};
            })) << a
                << " " << b;
        }
    std::this_thread::sleep_for(6s);
    for (std::size_t i = 0; i < 3; ++i) {
        auto out = meeting.daemons[i]->output();
        for (std::size_t j = 0; j < 3; ++j) {
            if (i == j)
                continue;
            EXPECT_EQ(occurrences(out, "conectado a " + meeting.devices[j]->name), 1u) << out;
            EXPECT_EQ(occurrences(out, "desconectado de " + meeting.devices[j]->name), 0u) << out;
        }
    }
}

// --- a scripted peer against a running daemon ---

bool enter_host(const std::string& name) {
    int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
}

std::uint16_t port_of(const Child& daemon, const std::string& name) {
    std::smatch match;
    auto out = daemon.output();
    std::regex line("kiv rodando como \"" + name + "\" na porta ([0-9]+)");
    if (!std::regex_search(out, match, line))
        return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

TEST(DaemonMeeting, ScriptedPeerArrangesARunningDaemon) {
    NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    Device daemon_device("Mesa");
    Device scripted("Roteiro");
    daemon_device.prepare({&scripted}, {});
    // The daemon's monitors span 1920 × 1080; the scripted peer announces 3840 × 1080.
    Child daemon(hosts.in(2, {test::kiv_bin(), "run"}), daemon_device.env({{0, 0, 1920, 1080}}));
    ASSERT_TRUE(daemon.wait_for("na porta")) << daemon.output();
    auto port = port_of(daemon, "Mesa");
    ASSERT_NE(port, 0) << daemon.output();
    discovery::Ipv4 address{};
    ASSERT_EQ(std::sscanf(hosts.address(2).c_str(), "%hhu.%hhu.%hhu.%hhu", &address[0], &address[1],
                          &address[2], &address[3]),
              4);

    auto result = test::run_forked([&] {
        if (!enter_host(hosts.name(1)))
            return 2;
        auto socket = net::dial(address, port, 3s);
        if (!socket)
            return 3;
        auto opened =
            channel::Channel::handshake(std::move(*socket), scripted.identity.private_key, true);
        if (!opened)
            return 4;
        auto& peer = **opened;
        peer.set_read_timeout(10s);
        if (!peer.hello("Roteiro", channel::Role::Daemon))
            return 5;
        auto next = [&] {
            while (true) {
                auto message = peer.recv_msg();
                if (!message || !std::holds_alternative<channel::Ping>(*message))
                    return message;
            }
        };
        auto barrier = [&] {
            (void)peer.send(channel::Intro{"computer", "linux"});
            std::vector<channel::Msg> before;
            while (auto message = next()) {
                if (std::holds_alternative<channel::PhoneScreens>(*message))
                    return before;
                before.push_back(*message);
            }
            ADD_FAILURE() << "a sessão terminou";
            return before;
        };
        EXPECT_EQ(next().value(), channel::Msg(channel::Intro{"computer", "linux"}));
        EXPECT_EQ(next().value(),
                  channel::Msg(channel::Screen{1920, 1080, {{0, 0, 1920, 1080}}, {1}}));
        auto first = barrier();
        // Only the side that sorts first places the other by default.
        if (daemon::sorts_first(daemon_device.id(), scripted.id()))
            EXPECT_EQ(first.size(), 1u);
        else
            EXPECT_TRUE(first.empty());

        // Its monitors are taken once it has introduced itself as a computer.
        (void)peer.send(
            channel::Screen{1920, 1080, {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, {1, 2}});
        // Stray traffic ends nothing.
        const std::uint8_t raw[] = {0xde, 0xad};
        (void)peer.send_raw(channel::KIND_BYTES, raw);
        (void)peer.send(channel::Ping{});
        const std::string stray = R"({"t":"Nada","x":1})";
        (void)peer.send_raw(channel::KIND_MSG,
                            {reinterpret_cast<const std::uint8_t*>(stray.data()), stray.size()});

        (void)peer.send(channel::Arrange{Edge::Top, 1.7, 0.5, -0.25, 10});
        (void)peer.send(channel::Arrange{Edge::Bottom, 0.5, std::nullopt, std::nullopt, 9});
        (void)peer.send(channel::Arrange{Edge::Top, 1.0, std::nullopt, std::nullopt, 10});
        (void)peer.send(channel::Arrange{Edge::Top, 0.99, 0.5, -0.25, 11});
        EXPECT_TRUE(barrier().empty());
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err << daemon.output();
    auto placed = daemon_device.saved().placement;
    ASSERT_TRUE(placed.contains(scripted.id())) << daemon.output();
    EXPECT_EQ(placed.at(scripted.id()), (Placement{Edge::Top, 1.0, -1.0, 0.25, 10}));
    // The log writer may still be on its way.
    const std::string arranged = "arranjo atualizado por Roteiro: ele fica acima daqui";
    EXPECT_TRUE(daemon.wait_for(arranged, 5s)) << daemon.output();
    EXPECT_EQ(occurrences(daemon.output(), arranged), 1u) << daemon.output();
}

}  // namespace
}  // namespace kiv
