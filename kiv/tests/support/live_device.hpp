// A device for tests of live daemons: its own home and identity, paired with another by writing
// both homes directly, with the file-backed input stand-in in its home, driven through the
// headless front end (`kiv status`, `kiv apply`, …) the way a user drives it.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/status.hpp"
#include "identity.hpp"
#include "input/capture.hpp"
#include "peers.hpp"
#include "settings.hpp"
#include "support/input.hpp"
#include "support/netns.hpp"
#include "support/support.hpp"
#include "support/xvfb.hpp"

namespace kiv::test {

struct Device {
    std::string name;
    std::string machine;
    TempDir home;
    identity::Identity identity;

    std::vector<input::Rect> monitors;
    Env extra_env;      // added to (and overriding) what every process of this device gets
    std::string input;  // the folder of its input stand-in

    Device(std::string name_, std::string machine_, std::vector<input::Rect> monitors_)
        : name(std::move(name_)), machine(std::move(machine_)), monitors(std::move(monitors_)) {
        auto made = identity::Identity::generate(home / "identity.json", name,
                                                 identity::machine_id_of(machine));
        EXPECT_TRUE(made.has_value());
        identity = *made;
        // Written once: a daemon reads it again on every call, and must never meet it half
        // rewritten.
        input = input_folder(home / "entrada", monitors);
    }
    const std::string& id() const { return identity.public_key; }

    // What pairing leaves behind, plus where the other's screens sit.
    void pair_with(const Device& other, const settings::Placement& placement) const {
        ScopedEnv env("KIV_HOME", home.path().string());
        ASSERT_TRUE(identity::save_peer({other.id(), other.name, "linux"}));
        settings::Settings settings;
        settings.placement[other.id()] = placement;
        ASSERT_TRUE(settings::Settings::save(settings));
    }

    Env env() const {
        Env env = {{"KIV_HOME", home.path().string()},
                   {"KIV_MACHINE", machine},
                   {"KIV_TEST_INPUT", input},
                   {"KIV_MDNS_INTERFACES", NetHosts::INTERFACE}};
        for (const auto& [key, value] : extra_env)
            env[key] = value;
        return env;
    }

    // `kiv ARGS…` against this device's daemon.
    Finished kiv(std::vector<std::string> args) const {
        args.insert(args.begin(), kiv_bin());
        return run(args, env());
    }

    daemon::Status status() const {
        auto shown = kiv({"status"});
        EXPECT_EQ(shown.exit_code, 0) << shown.err;
        auto status = json::decode<daemon::Status>(shown.out);
        EXPECT_TRUE(status) << shown.out;
        return status.value_or(daemon::Status{});
    }

    // Applies `settings` through a file, as a user of `kiv apply` does.
    void apply(const settings::Settings& settings) const {
        auto file = home / "novos-ajustes.json";
        write_file(file, settings::settings_json(settings));
        auto applied = kiv({"apply", file.string()});
        ASSERT_EQ(applied.exit_code, 0) << applied.err;
    }
};

// The device's Desktop folder (from its own user-dirs.dirs), Trash, temporary and received-files
// folders stay in its home, where drags between daemons put and take files.
inline void keep_files_at_home(Device& device) {
    const auto& home = device.home;
    write_file(home / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Mesa\"\n");
    std::filesystem::create_directories(home / "Mesa");
    std::filesystem::create_directories(home / "tmp");
    auto& env = device.extra_env;
    env["HOME"] = home.path().string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["XDG_DATA_HOME"] = (home / "dados").string();
    env["TMPDIR"] = (home / "tmp").string();
    env["KIV_DOWNLOADS"] = (home / "recebidos").string();
}
inline std::filesystem::path desktop_of(const Device& device) {
    return device.home / "Mesa";
}
inline std::filesystem::path trash_of(const Device& device) {
    return device.home / "dados" / "Trash" / "files";
}

// Calls `check` every 100 ms until it holds or `timeout` passes; its last answer.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    for (auto until = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        if (check())
            return true;
    }
    return check();
}

// Whether `events` (`kiv events` of the daemon that `kiv(ARGS…)` drives) is subscribed yet: an
// apply that changes nothing (through the file `scratch`) shows up on a live stream, so that
// nothing the test does next can go unseen.
template <class Kiv>
bool streaming(const Kiv& kiv, const std::filesystem::path& scratch, const Child& events) {
    return eventually([&] {
        auto status = json::decode<daemon::Status>(kiv(std::vector<std::string>{"status"}).out);
        if (!status)
            return false;
        write_file(scratch, settings::settings_json(status->settings));
        kiv(std::vector<std::string>{"apply", scratch.string()});
        return events.output().find(R"({"kind":"changed"})") != std::string::npos;
    });
}
inline bool streaming(const Device& device, const Child& events) {
    return streaming([&](std::vector<std::string> args) { return device.kiv(std::move(args)); },
                     device.home / "novos-ajustes.json", events);
}

// A device whose daemon runs on an X server of its own (the X11 backend, not the stand-in),
// reached from a test host through the server's socket file.
struct X11Device {
    Xvfb server;
    Device device;
    XDisplay reader;  // a connection of the caller's own, to read what reached the server

    X11Device(std::string name, std::string machine, input::Rect screen)
        : server(screen.w, screen.h), device(std::move(name), std::move(machine), {screen}) {
        server.set_monitors({screen});
        device.extra_env["DISPLAY"] = server.display();
        device.extra_env["KIV_TEST_INPUT"] = "";
        reader = server.connect();
    }
    std::vector<unsigned> keys() const { return core_state(reader.get()).keys; }
    std::pair<int, int> pointer() const {
        auto state = core_state(reader.get());
        return {state.x, state.y};
    }
};

// Two `kiv run` daemons on test hosts, Ana and Bia, each on an Xvfb of her own, Ana with Bia to
// her right and the simulated user's hands on Ana's display. `prepare` may add to each device
// before its daemon starts.
class X11PairTest : public ::testing::Test {
  public:
    static constexpr input::Rect SCREEN{0, 0, 1920, 1080};
    static constexpr int EDGE_X = 1919, ROW = 540;

  protected:
    virtual void prepare(X11Device&) {}

    void SetUp() override {
        using namespace std::chrono_literals;
        if (!have_xvfb())
            GTEST_SKIP() << "Xvfb não instalado";
        KIV_REQUIRE_NET_HOSTS(hosts_);
        ana_.emplace("Ana", "maquina-ana", SCREEN);
        bia_.emplace("Bia", "maquina-bia", SCREEN);
        ana_->device.pair_with(bia_->device,
                               {settings::Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
        bia_->device.pair_with(ana_->device,
                               {settings::Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
        ana_->device.extra_env["KIV_DEBUG"] = "1";
        prepare(*ana_);
        prepare(*bia_);
        user_.emplace(ana_->server);
        ana_run_.emplace(hosts_.in(1, {kiv_bin(), "run"}), ana_->device.env());
        bia_run_.emplace(hosts_.in(2, {kiv_bin(), "run"}), bia_->device.env());
        ASSERT_TRUE(ana_run_->wait_for("conectado a Bia\n", 30s)) << ana_run_->output();
        ASSERT_TRUE(bia_run_->wait_for("conectado a Ana\n", 30s)) << bia_run_->output();
        ASSERT_TRUE(eventually([&] { return ana_->device.status().capturing; }))
            << ana_run_->output();
    }

    // The daemons' sessions are X11 whatever the test runs in.
    ScopedEnv no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnv no_session_{"XDG_SESSION_TYPE", std::nullopt};
    NetHosts hosts_{2};
    std::optional<X11Device> ana_, bia_;
    std::optional<SimulatedUser> user_;
    std::optional<Child> ana_run_, bia_run_;
};

inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Steps `user` back from the right edge at (`edge_x`, `y`), which forgets any earlier push, then
// pushes the whole way in one motion, until the daemon `run` (with KIV_DEBUG) logs the crossing.
// One motion, because the capture reads the pointer's position when it handles a motion, and a
// motion handled late would count as a push at the edge: the crossing push is always the last
// one, and no Move follows it.
inline bool cross_right_edge(SimulatedUser& user, const Child& run, int edge_x, int y) {
    const std::string crossed = "atravessando: entra no outro dispositivo em";
    const auto before = count_of(run.output(), crossed);
    return eventually(
        [&] {
            user.place(edge_x, y);
            user.move_by(-4, 0);
            user.move_by(static_cast<int>(input::capture::PUSH_TO_CROSS), 0);
            return eventually([&] { return count_of(run.output(), crossed) > before; },
                              std::chrono::seconds(5));
        },
        std::chrono::seconds(30));
}

// The person at a Wayland desktop with a peer placed to the right puts the pointer on the
// screen's last column and pushes against the edge in one motion, until the daemon `run` (with
// KIV_DEBUG) logs the crossing. A push goes again only once the one before is known not to have
// crossed: one more after a crossing would move the peer's pointer.
template <typename User>
bool push_across_right_edge(User& user, const Child& run, int screen_w, int y) {
    const std::string crossed = "atravessando: entra no outro dispositivo em";
    const auto before = count_of(run.output(), crossed);
    return eventually(
        [&] {
            user.move_to(screen_w - 1, y);
            user.move_by(input::capture::PUSH_TO_CROSS + 20, 0);
            return eventually([&] { return count_of(run.output(), crossed) > before; },
                              std::chrono::seconds(5));
        },
        std::chrono::seconds(30));
}

}  // namespace kiv::test
