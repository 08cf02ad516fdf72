// Remote desks end to end: two `kiv run` daemons on test hosts, each on an Xvfb of its own. Bia's
// screen is two RandR monitors, each painted with its own pattern; Ana turns the super host on
// and gets a full-screen desk per monitor that shows it and takes her clicks and keys, comes back
// after a crash, stays closed when she closes it, and goes when the super host or Bia goes.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <regex>

#include "support/desk_window.hpp"
#include "support/live_device.hpp"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kiv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using input::Rect;

constexpr Rect VIEWER_SCREEN{0, 0, 800, 600};
constexpr Rect MONITORS[] = {{0, 0, 800, 600}, {800, 0, 800, 600}};
// Each monitor's pattern: the colours (0xRRGGBB) of its left and right halves.
constexpr std::pair<std::uint32_t, std::uint32_t> PATTERNS[] = {{0xff0000, 0x00ff00},
                                                                {0x0000ff, 0xffffff}};

// Windows painting each monitor's pattern; they also take the keys that reach the screen.
class PaintedScreen {
  public:
    explicit PaintedScreen(const Xvfb& server) : display_(server.connect()) {
        Display* d = display_.get();
        for (std::size_t i = 0; i < std::size(MONITORS); ++i) {
            const auto& m = MONITORS[i];
            const int half = static_cast<int>(m.w / 2);
            paint(m.x, m.y, half, m.h, PATTERNS[i].first);
            paint(m.x + half, m.y, m.w - half, m.h, PATTERNS[i].second);
        }
        XSync(d, False);
    }
    // Key presses that reached the windows so far.
    int key_presses() {
        Display* d = display_.get();
        XSync(d, False);
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            keys_ += event.type == KeyPress;
        }
        return keys_;
    }

  private:
    void paint(int x, int y, unsigned w, unsigned h, std::uint32_t colour) {
        Display* d = display_.get();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = colour;
        attributes.event_mask = KeyPressMask;
        const Window window = XCreateWindow(
            d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
            CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
        XMapWindow(d, window);
    }

    XDisplay display_;
    int keys_ = 0;
};

bool shows_monitor(const std::vector<png::Picture>& pictures, std::size_t monitor) {
    return std::any_of(pictures.begin(), pictures.end(), [&](const png::Picture& picture) {
        return shows(picture, 0.25, 0.5, PATTERNS[monitor].first) &&
               shows(picture, 0.75, 0.5, PATTERNS[monitor].second);
    });
}

// The running `--mesa` children for the computer `id`, by their monitor argument.
std::map<std::string, pid_t> desk_children(const std::string& id) {
    std::map<std::string, pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::vector<std::string> argv;
        std::string arg;
        for (char c : read_file(entry.path() / "cmdline")) {
            if (c != '\0') {
                arg += c;
                continue;
            }
            argv.push_back(std::move(arg));
            arg.clear();
        }
        if (argv.size() == 5 && argv[1] == "--mesa" && argv[2] == id)
            found[argv[4]] = std::stoi(name);
    }
    return found;
}

std::vector<daemon::Desk> desks_of(std::initializer_list<std::uint32_t> monitors) {
    std::vector<daemon::Desk> desks;
    for (auto monitor : monitors)
        desks.emplace_back("Bia", monitor);
    return desks;
}

class SuperHostDesks : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_xvfb())
            GTEST_SKIP() << "Xvfb não instalado";
        KIV_REQUIRE_NET_HOSTS(hosts_);
        ana_.emplace("Ana", "maquina-ana", VIEWER_SCREEN);
        bia_.emplace("Bia", "maquina-bia", Rect{0, 0, 1600, 600});
        bia_->server.set_monitors({MONITORS[0], MONITORS[1]});
        ana_->device.pair_with(bia_->device, PLACEMENT);
        bia_->device.pair_with(ana_->device, {settings::Edge::Left, 0.5, {}, {}, 1000});
        painted_.emplace(bia_->server);
        // Every desk keeps a picture of what it shows two seconds after it opens.
        ana_->device.extra_env["KIV_VIEW_SNAPSHOT"] = (pictures_ / "mesa.png").string();
        ana_->device.extra_env["KIV_VIEW_SNAPSHOT_AFTER"] = "2";
        ana_run_.emplace(hosts_.in(1, {kiv_bin(), "run"}), ana_->device.env());
        bia_run_.emplace(hosts_.in(2, {kiv_bin(), "run"}), bia_->device.env());
        ASSERT_TRUE(ana_run_->wait_for("conectado a Bia\n", 30s)) << ana_run_->output();
        ASSERT_TRUE(bia_run_->wait_for("conectado a Ana\n", 30s)) << bia_run_->output();
    }

    void switch_super_host(bool on) {
        settings::Settings settings;
        settings.placement[bia_->device.id()] = PLACEMENT;
        settings.super_host = on;
        ana_->device.apply(settings);
    }

    static constexpr settings::Placement PLACEMENT{settings::Edge::Right, 0.5, {}, {}, 1000};
    ScopedEnv no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnv no_session_{"XDG_SESSION_TYPE", std::nullopt};
    NetHosts hosts_{2};
    TempDir pictures_;
    std::optional<X11Device> ana_, bia_;
    std::optional<PaintedScreen> painted_;
    std::optional<Child> ana_run_, bia_run_;
};

TEST_F(SuperHostDesks, EachMonitorOpensAsADeskThatTakesInputAndComesBackAfterACrash) {
    auto pictures =
        std::async(std::launch::async, [&] { return snapshots(pictures_ / "mesa.png", 2, 20s); });
    switch_super_host(true);
    ASSERT_TRUE(ana_run_->wait_for("abrindo a mesa do monitor 1 de Bia", 15s))
        << ana_run_->output();
    const auto first = Clock::now();
    ASSERT_TRUE(ana_run_->wait_for("abrindo a mesa do monitor 2 de Bia", 15s))
        << ana_run_->output();
    EXPECT_GE(Clock::now() - first, 2300ms) << "paced";
    EXPECT_TRUE(eventually([&] { return ana_->device.status().desks == desks_of({1, 2}); }));
    auto children = desk_children(bia_->device.id());
    ASSERT_EQ(children.size(), 2u);
    // Each desk shows its own monitor.
    const auto shown = pictures.get();
    EXPECT_TRUE(shows_monitor(shown, 0));
    EXPECT_TRUE(shows_monitor(shown, 1));

    // A click and a key into the second desk arrive on its monitor.
    auto screen = ana_->server.connect();
    Display* d = screen.get();
    const auto second = window_of_process(d, children["1"]);
    ASSERT_NE(second, 0u) << ana_run_->output();
    XRaiseWindow(d, second);
    focus(d, second);
    EXPECT_TRUE(eventually(
        [&] {
            click_at(d, 200, 150);
            const auto [x, y] = bia_->pointer();
            return std::abs(x - 1000) <= 1 && std::abs(y - 150) <= 1;
        },
        10s))
        << bia_->pointer().first << "," << bia_->pointer().second << "\n"
        << bia_run_->output();
    press_keys(d, {XK_a});
    EXPECT_TRUE(eventually([&] { return painted_->key_presses() > 0; }, 5s)) << bia_run_->output();

    // A crashed desk comes back after the first pause.
    ::kill(children["0"], SIGKILL);
    EXPECT_TRUE(ana_run_->wait_for("a mesa do monitor 1 de Bia caiu; tentando de novo em 4 s", 10s))
        << ana_run_->output();
    EXPECT_TRUE(eventually([&] {
        auto now = desk_children(bia_->device.id());
        return now.contains("0") && now["0"] != children["0"];
    }));
    EXPECT_TRUE(eventually([&] { return ana_->device.status().desks == desks_of({1, 2}); }));

    // A desk the user closes stays closed.
    EXPECT_TRUE(close_with_shortcut(d, second, [&] {
        return ana_run_->output().find("mesa do monitor 2 fechada pelo usuário") !=
               std::string::npos;
    })) << ana_run_->output();
    std::this_thread::sleep_for(5s);
    EXPECT_FALSE(desk_children(bia_->device.id()).contains("1"));
    EXPECT_EQ(ana_->device.status().desks, desks_of({1}));

    switch_super_host(false);
    EXPECT_TRUE(eventually([&] { return desk_children(bia_->device.id()).empty(); }));
    EXPECT_TRUE(ana_->device.status().desks.empty());

    // Bia's desks go with her.
    switch_super_host(true);
    EXPECT_TRUE(eventually([&] { return !desk_children(bia_->device.id()).empty(); }));
    bia_run_->signal(SIGTERM);
    bia_run_->wait(15s);
    EXPECT_TRUE(eventually([&] { return desk_children(bia_->device.id()).empty(); }));
    EXPECT_TRUE(ana_->device.status().desks.empty());
}

}  // namespace
}  // namespace kiv::test
