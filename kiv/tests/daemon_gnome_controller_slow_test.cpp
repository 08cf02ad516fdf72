// A `kiv run` daemon in a headless gnome-shell with the program's shell extension controls one on
// an X server: the user's mouse and keyboard in GNOME (a remote-desktop session stands for them)
// cross at the placed edge, keys (a lone Super and Alt+Tab too), buttons and wheel notches arrive
// exactly at the X server while the Wayland window gets nothing and the shell does not react;
// pushing back and Control+Alt+Escape return, a lone Super opening the overview here again; a
// controller killed with SIGKILL gives everything back on both sides. Nothing typed crosses the
// session bus, where any program of the user may listen. A second program of the user is refused
// the edges until the first is gone; the extension switched off, or serving another copy of the
// program, is said and shown, and noticed again when mended. A file dragged out of the
// Wayland window crosses with the pointer and lands on the X server's desktop, or, brought back
// before the release, goes on being dragged here; one dragged on the X server and carried back
// lands here when the button is let go.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "gnome/bus.hpp"
#include "gnome/extension_access.hpp"
#include "gnome/monitors.hpp"
#include "gnome/remote_desktop.hpp"
#include "input/tracker.hpp"
#include "support/gnome_session.hpp"
#include "support/live_device.hpp"
#include "support/xdnd_source.hpp"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/extensions/XInput2.h>

namespace {

using namespace std::chrono_literals;
using kiv::input::Rect;
using kiv::settings::Edge;
using kiv::test::Child;
using kiv::test::eventually;

constexpr Rect SCREEN{0, 0, 1920, 1080};
constexpr int ROW = 540;
constexpr double SCALE = 1.25;  // the default mouse scale
const kiv::gnome::Target SHELL{"org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell"};
const kiv::gnome::Target KIV{"org.gnome.Shell", "/org/tessaloom/Kiv", "org.tessaloom.Kiv1"};
// evdev codes of the GNOME side, X key codes (evdev + 8) of the X server.
constexpr std::uint32_t KEY_ESC = 1, KEY_TAB = 15, KEY_A = 30, KEY_G = 34, KEY_CTRL = 29,
                        KEY_ALT = 56, KEY_SUPER = 125;
constexpr unsigned X_OFFSET = 8;

// Where the cursor enters the X server's screen when it leaves GNOME's at the right edge.
std::pair<int, int> expected_entry() {
    auto tracker = kiv::input::Tracker::with_peer(Edge::Right, {SCREEN}, {SCREEN}, SCALE, {});
    auto entry = tracker.try_enter(SCREEN.w - 1, ROW, {}).value();
    return {static_cast<int>(entry.x), static_cast<int>(entry.y)};
}

class GnomeController : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!kiv::test::have_gnome_shell() || !kiv::test::have_xvfb())
            return;
        // Served: the daemons' executable.
        shell_ = new kiv::test::ShellUser(
            "1920x1080", {std::filesystem::canonical(kiv::test::kiv_bin()).string()});
        user_ = &shell_->hands();
        bus_ = &shell_->bus();
    }
    static void TearDownTestSuite() {
        delete shell_;
        shell_ = nullptr;
        user_ = nullptr;
        bus_ = nullptr;
    }

    void SetUp() override {
        if (!kiv::test::have_gnome_shell() || !kiv::test::have_xvfb())
            GTEST_SKIP() << "gnome-shell, Xvfb, pipewire ou wireplumber não instalados";
        ASSERT_TRUE(shell_) << "a sessão do GNOME não começou";
        KIV_REQUIRE_NET_HOSTS(hosts_);
        ASSERT_TRUE(typed_reaches_window(KEY_G)) << window().output();
        ana_.emplace("Ana", "maquina-ana", std::vector<Rect>{});
        bia_.emplace("Bia", "maquina-bia", SCREEN);
        ana_->pair_with(bia_->device, {Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
        bia_->device.pair_with(*ana_, {Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
        // Bia's daemon is on her X server only, whatever session this test is in.
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"})
            bia_->device.extra_env[name] = "";
        kiv::test::keep_files_at_home(bia_->device);
        ana_->extra_env = shell_->session().env();
        ana_->extra_env["XDG_DATA_HOME"] = (ana_->home / "dados").string();
        ana_->extra_env["KIV_DOWNLOADS"] = (ana_->home / "recebidos").string();
        ana_->extra_env["KIV_TEST_INPUT"] = "";
        ana_->extra_env["DISPLAY"] = "";
        ana_->extra_env["KIV_DEBUG"] = "1";
        listener_.emplace(bia_->server);
        ana_run_.emplace(hosts_.in(1, {kiv::test::kiv_bin(), "run"}), ana_->env());
        bia_run_.emplace(hosts_.in(2, {kiv::test::kiv_bin(), "run"}), bia_->device.env());
        ASSERT_TRUE(ana_run_->wait_for("conectado a Bia\n", 30s)) << ana_run_->output();
        ASSERT_TRUE(bia_run_->wait_for("conectado a Ana\n", 30s)) << bia_run_->output();
        ASSERT_TRUE(eventually([&] { return ana_->status().capturing; })) << ana_run_->output();
    }

    static bool typed_reaches_window(std::uint32_t key) {
        return shell_->typed_reaches_window(key);
    }
    static const kiv::test::WaylandWindow& window() { return shell_->window(); }

    bool cross() { return kiv::test::push_across_right_edge(*user_, *ana_run_, SCREEN.w, ROW); }

    // The user presses on the window, which then drags `file`, and carries it against the right
    // edge until Ana crossed with it.
    bool drag_across(const std::filesystem::path& file) {
        window().command("drag file://" + file.string());
        if (!window().wait_for("drag source"))
            return false;
        user_->move_to(SCREEN.w - 300, ROW);
        user_->button(272, true);
        // The window begins its drag past a threshold, at a motion it takes at its next frame.
        if (!eventually(
                [&] {
                    user_->move_by(5, 0);
                    return window().wait_for("drag-begin", 200ms);
                },
                10s))
            return false;
        const std::string crossed = "atravessando com 1 arquivo(s) arrastado(s)";
        return eventually(
            [&] {
                user_->move_by(30, 0);
                return kiv::test::count_of(ana_run_->output(), crossed) > 0;
            },
            20s);
    }

    // The user carries the pointer back over Bia's left edge in one move, none following it, and
    // with `let_go` lets the left button go in the same breath, before the shell gave input back.
    bool return_across(bool let_go) {
        constexpr int NEAR_EDGE = 40;  // Bia's pixels
        bool near = eventually([&] {
            const auto at = bia_->pointer().first;
            if (at <= NEAR_EDGE)
                return true;
            user_->move_by(-10, 0);
            (void)eventually([&] { return bia_->pointer().first != at; }, 1s);
            return false;
        });
        // Stays on Bia a moment first, as the pointer does after entering.
        std::this_thread::sleep_for(kiv::input::Tracker::GRACE);
        user_->move_by(-2 * NEAR_EDGE, 0);
        if (let_go)
            user_->button(272, false);
        return near && ana_run_->wait_for("← teclado e mouse de volta");
    }

    static bool overview_open() {
        auto active = bus_->property(SHELL, "OverviewActive");
        return active && g_variant_get_boolean(active->get());
    }
    static void close_overview() {
        (void)bus_->call({SHELL.name, SHELL.path, "org.freedesktop.DBus.Properties"}, "Set",
                         g_variant_new("(ssv)", SHELL.interface.c_str(), "OverviewActive",
                                       g_variant_new_boolean(FALSE)));
    }

    // A lone Super opens the overview here again (closed afterwards): the shell reads the
    // setting given back a moment after the return.
    static bool super_opens_overview() {
        bool opened = eventually([&] {
            chord({KEY_SUPER});
            return eventually(overview_open, 1s);
        });
        close_overview();
        return opened;
    }

    // The user presses `keys` in order and lets them go in the reverse order.
    static void chord(std::initializer_list<std::uint32_t> keys) {
        for (auto key : keys)
            user_->key(key, true);
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
            user_->key(*key, false);
    }

    // The raw events of the given types that reached Bia's server since the last call, once
    // `expected` of them did.
    std::vector<std::pair<int, unsigned>> arrived(std::initializer_list<int> types,
                                                  std::size_t expected = 0) {
        return listener_->drain_of(types, expected);
    }

    std::size_t window_input() const { return window().input_count(); }

    static inline kiv::test::ShellUser* shell_ = nullptr;
    // The user's keyboard and mouse, and this test's bus connection.
    static inline kiv::gnome::RemoteDesktop* user_ = nullptr;
    static inline kiv::gnome::Bus* bus_ = nullptr;

    kiv::test::NetHosts hosts_{2};
    std::optional<kiv::test::Device> ana_;
    std::optional<kiv::test::X11Device> bia_;
    std::optional<kiv::test::RawListener> listener_;
    std::optional<Child> ana_run_, bia_run_;
};

TEST_F(GnomeController, EverythingGoesToThePeerUntilControlAltEscape) {
    // Any program of the user may become a bus monitor.
    Child monitor({"dbus-monitor", "--session"}, shell_->session().env());
    ASSERT_TRUE(monitor.wait_for("member=NameLost")) << monitor.output();
    ASSERT_TRUE(cross()) << ana_run_->output();
    const auto entry = expected_entry();
    EXPECT_TRUE(eventually([&] { return bia_->pointer() == entry; }))
        << bia_->pointer().first << "," << bia_->pointer().second << "\n"
        << ana_run_->output();
    EXPECT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << bia_run_->output();
    EXPECT_TRUE(eventually([&] { return ana_->status().controlling.has_value(); }));
    const auto window_before = window_input();
    (void)arrived({});

    for (int i = 0; i < 4; ++i)
        user_->move_by(4, 4);
    const std::pair<int, int> followed{entry.first + static_cast<int>(4 * 4 * SCALE),
                                       entry.second + static_cast<int>(4 * 4 * SCALE)};
    EXPECT_TRUE(eventually([&] { return bia_->pointer() == followed; }))
        << bia_->pointer().first << "," << bia_->pointer().second;
    (void)arrived({});

    chord({KEY_A});
    chord({KEY_ALT, KEY_TAB});
    chord({KEY_SUPER});
    using Seen = std::vector<std::pair<int, unsigned>>;
    auto x = [](std::uint32_t evdev) { return evdev + X_OFFSET; };
    const Seen keys{{XI_RawKeyPress, x(KEY_A)},     {XI_RawKeyRelease, x(KEY_A)},
                    {XI_RawKeyPress, x(KEY_ALT)},   {XI_RawKeyPress, x(KEY_TAB)},
                    {XI_RawKeyRelease, x(KEY_TAB)}, {XI_RawKeyRelease, x(KEY_ALT)},
                    {XI_RawKeyPress, x(KEY_SUPER)}, {XI_RawKeyRelease, x(KEY_SUPER)}};
    EXPECT_EQ(arrived({XI_RawKeyPress, XI_RawKeyRelease}, keys.size()), keys);
    EXPECT_FALSE(overview_open());

    user_->button(272, true);  // left
    user_->button(272, false);
    user_->button(273, true);  // right
    user_->button(273, false);
    user_->wheel_step(kiv::gnome::RemoteDesktop::Axis::Vertical, 1);  // one notch down
    user_->wheel_step(kiv::gnome::RemoteDesktop::Axis::Vertical, -1);
    const Seen buttons{{XI_RawButtonPress, 1},   {XI_RawButtonRelease, 1}, {XI_RawButtonPress, 3},
                       {XI_RawButtonRelease, 3}, {XI_RawButtonPress, 5},   {XI_RawButtonRelease, 5},
                       {XI_RawButtonPress, 4},   {XI_RawButtonRelease, 4}};
    EXPECT_EQ(arrived({XI_RawButtonPress, XI_RawButtonRelease}, buttons.size()), buttons);
    EXPECT_EQ(window_input(), window_before) << window().output();
    // It heard the user's own keyboard and mouse (the test's remote-desktop calls), but nothing
    // the extension told the daemon.
    EXPECT_TRUE(monitor.wait_for("member=NotifyPointerAxisDiscrete")) << monitor.output();
    monitor.signal(SIGTERM);
    monitor.wait();
    std::istringstream heard(monitor.output());
    for (std::string line; std::getline(heard, line);)
        EXPECT_FALSE(line.starts_with("signal") && line.find("/org/tessaloom/Kiv") != line.npos)
            << line;

    for (auto key : {KEY_CTRL, KEY_ALT, KEY_ESC})
        user_->key(key, true);
    EXPECT_TRUE(ana_run_->wait_for("← teclado e mouse de volta")) << ana_run_->output();
    EXPECT_TRUE(bia_run_->wait_for("→ teclado e mouse devolvidos a Ana")) << bia_run_->output();
    for (auto key : {KEY_ESC, KEY_ALT, KEY_CTRL})
        user_->key(key, false);
    EXPECT_TRUE(eventually([&] { return bia_->keys().empty(); }));
    EXPECT_TRUE(eventually([&] { return !ana_->status().controlling; }));
    EXPECT_TRUE(typed_reaches_window(KEY_G)) << window().output();
    EXPECT_FALSE(overview_open());
    EXPECT_TRUE(super_opens_overview());
}

TEST_F(GnomeController, PushingBackReturnsAtTheEdgeItLeftBy) {
    ASSERT_TRUE(cross()) << ana_run_->output();
    ASSERT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << bia_run_->output();
    chord({KEY_SUPER});  // goes to Bia; the shell keeps it for itself again after the return
    EXPECT_TRUE(return_across(false)) << ana_run_->output();
    // The daemon says it is back as it asks the shell to give input back and put the pointer.
    double px = 0, py = 0;
    EXPECT_TRUE(eventually([&] {
        auto at = bus_->call(KIV, "Pointer", nullptr);
        if (at)
            g_variant_get(at->get(), "(dd)", &px, &py);
        return px == SCREEN.w - 1 - kiv::input::Tracker::REAPPEAR_INSET && std::abs(py - ROW) <= 2;
    })) << px
        << "," << py;
    EXPECT_TRUE(typed_reaches_window(KEY_G)) << window().output();
    EXPECT_TRUE(super_opens_overview());
}

// The shell ends the drag here by itself when the button is let go during the grab, without a
// word to the window that began it: the program tells it that nothing was dropped here.
TEST_F(GnomeController, AFileDraggedOutOfAWaylandWindowLandsOnThePeersDesktop) {
    const auto original = ana_->home / "docs" / "nota.txt";
    kiv::test::write_file(original, "nota");
    ASSERT_TRUE(drag_across(original)) << window().output() << ana_run_->output();
    EXPECT_TRUE(bia_run_->wait_for("← Ana está arrastando 1 item(ns) para cá"))
        << bia_run_->output();
    EXPECT_TRUE(ana_run_->wait_for("→ arquivos arrastados entregues a Bia (nota.txt)"))
        << ana_run_->output();
    for (int i = 0; i < 3; ++i)
        user_->move_by(4, 4);
    user_->button(272, false);
    const auto desktop = kiv::test::desktop_of(bia_->device);
    EXPECT_TRUE(bia_run_->wait_for(fmt::format("← 1 arquivo(s) de Ana em {}", desktop.string())))
        << bia_run_->output();
    EXPECT_TRUE(
        ana_run_->wait_for("→ 1 item(ns) movido(s) para Bia; os originais foram para a Lixeira"))
        << ana_run_->output();
    EXPECT_EQ(kiv::test::read_file(desktop / "nota.txt"), "nota");
    EXPECT_EQ(kiv::test::read_file(kiv::test::trash_of(*ana_) / "nota.txt"), "nota");
    EXPECT_TRUE(window().wait_for("drag-failed")) << window().output();
    EXPECT_TRUE(window().wait_for("drag-end")) << window().output();

    // Control stays on Bia, and comes back as ever.
    for (auto key : {KEY_CTRL, KEY_ALT, KEY_ESC})
        user_->key(key, true);
    EXPECT_TRUE(ana_run_->wait_for("← teclado e mouse de volta")) << ana_run_->output();
    for (auto key : {KEY_ESC, KEY_ALT, KEY_CTRL})
        user_->key(key, false);
    EXPECT_TRUE(typed_reaches_window(KEY_G)) << window().output();
}

// Brought back before the release, the drag goes on here and ends as the window's own; Bia
// forgets what she received.
TEST_F(GnomeController, ADragBroughtBackGoesOnHere) {
    const auto original = ana_->home / "docs" / "nota.txt";
    kiv::test::write_file(original, "nota");
    ASSERT_TRUE(drag_across(original)) << window().output() << ana_run_->output();
    ASSERT_TRUE(ana_run_->wait_for("→ arquivos arrastados entregues a Bia (nota.txt)"))
        << ana_run_->output();
    EXPECT_TRUE(return_across(true)) << ana_run_->output();
    EXPECT_TRUE(window().wait_for("drag-end")) << window().output();
    EXPECT_EQ(kiv::test::read_file(original), "nota");
    EXPECT_TRUE(std::filesystem::is_empty(kiv::test::desktop_of(bia_->device)));
    auto received_left = [&] {
        namespace fs = std::filesystem;
        const fs::recursive_directory_iterator temporary(bia_->device.home / "tmp");
        return std::any_of(fs::begin(temporary), fs::end(temporary),
                           [](const fs::directory_entry& e) { return e.is_regular_file(); });
    };
    EXPECT_TRUE(eventually([&] { return !received_left(); }));
    EXPECT_TRUE(typed_reaches_window(KEY_G)) << window().output();
}

// Neither a folder window nor a Desktop folder lies under the pointer on Ana's screen: the files
// land in her received-files folder.
TEST_F(GnomeController, AFileDraggedBackFromThePeerLandsHereWhenLetGo) {
    const auto original = bia_->device.home / "docs" / "planilha.ods";
    kiv::test::write_file(original, "ods");
    ASSERT_TRUE(cross()) << ana_run_->output();
    ASSERT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << bia_run_->output();
    user_->button(272, true);
    ASSERT_TRUE(eventually([&] {
        return (kiv::test::core_state(bia_->reader.get()).buttons & Button1Mask) != 0;
    })) << bia_run_->output();
    auto core_pointer = kiv::test::device_id(bia_->reader.get(), "Virtual core pointer");
    auto core_keyboard = kiv::test::device_id(bia_->reader.get(), "Virtual core keyboard");
    ASSERT_TRUE(core_pointer && core_keyboard);
    kiv::test::XdndSource source(bia_->server, {original}, *core_pointer, *core_keyboard);
    ASSERT_TRUE(source.begin());
    ASSERT_TRUE(return_across(true)) << ana_run_->output();
    EXPECT_TRUE(bia_run_->wait_for("→ arrastando 1 item(ns) daqui para Ana")) << bia_run_->output();
    EXPECT_TRUE(ana_run_->wait_for("← Bia está arrastando 1 item(ns) para cá"))
        << ana_run_->output();
    const auto received = ana_->home / "recebidos";
    EXPECT_TRUE(ana_run_->wait_for(fmt::format("← 1 arquivo(s) de Bia em {}", received.string())))
        << ana_run_->output();
    EXPECT_TRUE(
        bia_run_->wait_for("→ 1 item(ns) movido(s) para Ana; os originais foram para a Lixeira"))
        << bia_run_->output();
    EXPECT_EQ(kiv::test::read_file(received / "planilha.ods"), "ods");
    EXPECT_EQ(kiv::test::read_file(kiv::test::trash_of(bia_->device) / "planilha.ods"), "ods");
    EXPECT_TRUE(eventually([&] { return source.report().ended; }, 5s));
    EXPECT_FALSE(source.report().dropped);
    EXPECT_TRUE(typed_reaches_window(KEY_G)) << window().output();
}

TEST_F(GnomeController, AKilledControllerGivesEverythingBack) {
    ASSERT_TRUE(cross()) << ana_run_->output();
    ASSERT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << bia_run_->output();
    user_->key(KEY_A, true);
    ASSERT_TRUE(eventually([&] { return bia_->keys() == std::vector<unsigned>{KEY_A + X_OFFSET}; }))
        << bia_run_->output();
    ana_run_->signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return bia_->keys().empty(); })) << bia_run_->output();
    user_->key(KEY_A, false);
    EXPECT_TRUE(typed_reaches_window(KEY_G)) << window().output();
    EXPECT_TRUE(super_opens_overview());
}

}  // namespace

namespace {

// Another Tessaloom of the same user, with its own configuration folder, placed beside a computer
// of its own.
struct SecondProgram {
    kiv::test::NetHosts hosts{2};
    kiv::test::Device ana{"Ana", "maquina-ana-2", std::vector<Rect>{}};
    kiv::test::Device cia{"Cia", "maquina-cia", std::vector<Rect>{SCREEN}};
    std::optional<Child> ana_run, cia_run;

    explicit SecondProgram(const kiv::test::Env& gnome) {
        ana.pair_with(cia, {Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
        cia.pair_with(ana, {Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
        ana.extra_env = gnome;
        ana.extra_env["KIV_TEST_INPUT"] = "";
        ana.extra_env["DISPLAY"] = "";
        ana.extra_env["KIV_DEBUG"] = "1";
    }
    void start() {
        ana_run.emplace(hosts.in(1, {kiv::test::kiv_bin(), "run"}), ana.env());
        cia_run.emplace(hosts.in(2, {kiv::test::kiv_bin(), "run"}), cia.env());
    }
};

}  // namespace

TEST_F(GnomeController, ASecondProgramGetsTheEdgesOnlyOnceTheFirstIsGone) {
    SecondProgram second(shell_->session().env());
    KIV_REQUIRE_NET_HOSTS(second.hosts);
    second.start();
    ASSERT_TRUE(second.ana_run->wait_for("conectado a Cia\n", 30s)) << second.ana_run->output();
    const auto refused = fmt::format("outro programa do Tessaloom neste computador ({},",
                                     std::filesystem::canonical(kiv::test::kiv_bin()).string());
    EXPECT_TRUE(second.ana_run->wait_for(refused)) << second.ana_run->output();
    EXPECT_FALSE(second.ana.status().capturing);
    ASSERT_TRUE(cross()) << ana_run_->output();
    EXPECT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << bia_run_->output();

    ana_run_->signal(SIGKILL);
    EXPECT_TRUE(second.ana_run->wait_for(
        "o outro programa do Tessaloom largou as bordas; este computador controla os outros "
        "daqui de novo",
        5s))
        << second.ana_run->output();
    EXPECT_TRUE(second.ana.status().capturing);
    EXPECT_TRUE(kiv::test::push_across_right_edge(*user_, *second.ana_run, SCREEN.w, ROW))
        << second.ana_run->output();
    EXPECT_EQ(kiv::test::count_of(second.ana_run->output(), refused), 1u);
}

// Switched off, or serving another copy of the program, the extension leaves an edge that does
// nothing: said once each time, and said again when it is mended, without a new login.
TEST_F(GnomeController, EveryChangeOfTheExtensionIsNoticed) {
    using kiv::gnome::Access;
    const auto active = kiv::gnome::access_line({Access::Active, ""}, KIV_VERSION);
    const auto off = kiv::gnome::access_line({Access::SwitchedOff, ""}, KIV_VERSION);
    auto said = [&](const std::string& line) {
        return kiv::test::count_of(ana_run_->output(), line);
    };
    EXPECT_EQ(said(active), 1u) << ana_run_->output();

    ASSERT_TRUE(shell_->switch_extension(false));
    EXPECT_TRUE(eventually([&] { return !ana_->status().capturing; }, 5s));
    EXPECT_TRUE(ana_run_->wait_for(off, 5s)) << ana_run_->output();

    const auto served = kiv::test::read_file(shell_->served_programs());
    kiv::test::write_file(shell_->served_programs(), "[]");
    ASSERT_TRUE(shell_->switch_extension(true));
    // A list of no program names no other copy either.
    EXPECT_TRUE(
        ana_run_->wait_for(kiv::gnome::access_line({Access::OtherCopy, ""}, KIV_VERSION), 5s))
        << ana_run_->output();
    EXPECT_FALSE(ana_->status().capturing);

    // As installing the extension again from this copy does.
    kiv::test::write_file(shell_->served_programs(), served);
    EXPECT_TRUE(eventually([&] { return said(active) == 2; }, 5s)) << ana_run_->output();
    EXPECT_TRUE(ana_->status().capturing);
    EXPECT_EQ(said(off), 1u) << ana_run_->output();
    EXPECT_TRUE(cross()) << ana_run_->output();
}
