// The bundle as it ships: `cmake --install` of this build and a release made by scripts/release
// carry programs and libraries without debug information or symbols, which are most of an
// unstripped bundle's size and which no user reads; and what is installed runs from there.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <csignal>

#include "support/session.hpp"
#include "support/support.hpp"
#include "support/update_fixture.hpp"
#include "update/move.hpp"

// Last: its macros (Status, None…) would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using kiv::test::must_run;
using kiv::test::TempDir;

// The kinds of section of `program` that only a debugger reads.
std::vector<std::string> debugging_sections(const fs::path& program) {
    auto listing = must_run({"readelf", "--section-headers", "--wide", program.string()});
    std::vector<std::string> found;
    for (const char* kind : {".debug_", ".symtab"}) {
        if (listing.find(kind) != std::string::npos)
            found.emplace_back(kind);
    }
    return found;
}

std::string without_line_end(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// `cmake --install` of this build into `dir`/tessaloom; that folder.
fs::path install_bundle(const TempDir& dir) {
    const fs::path built = TESSALOOM_BIN;
    must_run({"cmake", "--install", built.parent_path().parent_path().string(), "--prefix",
              (dir / "tessaloom").string()});
    return dir / "tessaloom";
}

// The value of `key` in a desktop entry's text; empty when it has none.
std::string entry_value(const std::string& entry, const std::string& key) {
    const auto start = entry.find("\n" + key + "=");
    if (start == std::string::npos)
        return {};
    const auto value = start + key.size() + 2;
    return entry.substr(value, entry.find('\n', value) - value);
}

// What desktop-file-validate says of an entry: nothing when it is valid without hints.
std::string validation_of(const fs::path& entry) {
    const auto checked = kiv::test::run({"desktop-file-validate", entry.string()});
    return checked.exit_code == 0 ? checked.out + checked.err
                                  : "falhou: " + checked.out + checked.err;
}

// The width and height a PNG's header states.
std::pair<int, int> png_size(const fs::path& png) {
    const auto bytes = kiv::test::read_file(png);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
        return {0, 0};
    auto number = [&](std::size_t at) {
        int value = 0;
        for (std::size_t i = at; i < at + 4; ++i)
            value = value * 256 + static_cast<unsigned char>(bytes[i]);
        return value;
    };
    return {number(16), number(20)};
}

// Where GTK finds the icon `name` at `size` pixels, searching the icon theme folder `icons` and
// then the system's, which holds hicolor's definition, as a desktop searches the user's data
// folder before the system's.
std::string icon_found(const fs::path& icons, const char* name, int size) {
    GtkIconTheme* theme = gtk_icon_theme_new();
    const std::string folder = icons.string();
    const char* path[] = {folder.c_str(), "/usr/share/icons"};
    gtk_icon_theme_set_search_path(theme, path, 2);
    std::string found;
    if (GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name, size, GtkIconLookupFlags{})) {
        found = gtk_icon_info_get_filename(info);
        g_object_unref(info);
    }
    g_object_unref(theme);
    return found;
}

// The widths of the pictures in a window's _NET_WM_ICON.
std::vector<long> icon_sizes(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> sizes;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
        return sizes;
    const auto* values = reinterpret_cast<const long*>(data);  // format 32 arrives as long
    for (unsigned long at = 0; at + 2 <= count; at += 2 + values[at] * values[at + 1])
        sizes.push_back(values[at]);
    XFree(data);
    return sizes;
}

TEST(Bundle, InstallLaysOutProgramsWithoutDebugInformation) {
    ASSERT_FALSE(debugging_sections(TESSALOOM_BIN).empty())
        << "the build carries no debug information";
    TempDir dir;
    const auto bundle = install_bundle(dir);
    for (const char* program :
         {"bin/kiv", "bin/tessaloom", "lib/libkiv_program.so", "lib/libkiv.so",
          "lib/libkiv_video.so", "lib/libkiv_https.so", "lib/libkiv_archive.so"})
        EXPECT_EQ(debugging_sections(bundle / program), std::vector<std::string>{}) << program;
    EXPECT_TRUE(fs::exists(bundle / "bundle.json"));
}

// The menu entry starts the desktop program by the icon it ships, full colour and at every size a
// desktop that draws no SVG may ask for.
TEST(Bundle, TheMenuEntryAndTheApplicationIconShip) {
    TempDir dir;
    const auto bundle = install_bundle(dir);
    const auto entry_file = bundle / "share/applications/tessaloom.desktop";
    EXPECT_EQ(validation_of(entry_file), "");
    const auto entry = kiv::test::read_file(entry_file);
    EXPECT_EQ(entry_value(entry, "Exec"), "bin/tessaloom");
    EXPECT_EQ(entry_value(entry, "Icon"), "tessaloom");
    for (const char* key : {"Comment", "Comment[en]", "Comment[es]", "Categories"})
        EXPECT_NE(entry_value(entry, key), "") << key;
    const auto svg =
        kiv::test::read_file(bundle / "share/icons/hicolor/scalable/apps/tessaloom.svg");
    EXPECT_EQ(svg.find("currentColor"), std::string::npos);
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const auto png =
            bundle / fmt::format("share/icons/hicolor/{0}x{0}/apps/tessaloom.png", size);
        EXPECT_EQ(png_size(png), std::make_pair(size, size)) << png;
    }
    // The tray keeps its symbolic icon.
    EXPECT_TRUE(fs::exists(bundle / "share/icons/hicolor/scalable/status/tessaloom-symbolic.svg"));
}

// The move of an installed bundle, in a home of the test's own, puts the program in the menu:
// the entry starts the moved program, and the icon theme finds the icon by the entry's name.
TEST(Bundle, AfterAMoveTheMenuEntryStartsTheMovedProgramWithItsIcon) {
    TempDir dir;
    const auto bundle = install_bundle(dir);
    const auto data = dir / "casa/.local/share";
    kiv::test::ScopedEnv home("HOME", (dir / "casa").string());
    kiv::test::ScopedEnv data_home("XDG_DATA_HOME", data.string());
    kiv::test::ScopedEnv config("KIV_HOME", (dir / "config").string());
    kiv::test::ScopedEnv running("KIV_TEST_EXE", (bundle / "bin/kiv").string());
    const auto moved = kiv::update::move_to_applications();
    ASSERT_TRUE(moved) << moved.error().chain();
    const auto entry_file = data / "applications/tessaloom.desktop";
    EXPECT_EQ(validation_of(entry_file), "");
    const auto entry = kiv::test::read_file(entry_file);
    EXPECT_EQ(entry_value(entry, "Exec"), (*moved / "bin/tessaloom").string());
    EXPECT_EQ(entry_value(entry, "TryExec"), (*moved / "bin/tessaloom").string());
    const auto name = entry_value(entry, "Icon");
    EXPECT_EQ(icon_found(data / "icons", name.c_str(), 48),
              (data / "icons/hicolor/48x48/apps/tessaloom.png").string());
    EXPECT_EQ(icon_found(data / "icons", name.c_str(), 96),
              (data / "icons/hicolor/scalable/apps/tessaloom.svg").string());
}

// The daemon of the installed `kiv` answers requests and loads the module an update check needs,
// every library of ours it maps coming from the bundle; the installed `tessaloom` starts its
// daemon and its tray icon in an X session.
TEST(Bundle, TheInstalledProgramsRunFromTheBundle) {
    TempDir dir;
    const auto bundle = install_bundle(dir);
    const auto kiv = (bundle / "bin/kiv").string();
    const kiv::test::Env env{{"KIV_HOME", (dir / "kiv").string()},
                             {"KIV_MDNS_INTERFACES", "lo"},
                             {"KIV_UPDATE_URL", "https://127.0.0.1:1/atualizacoes"}};
    kiv::test::Child daemon({kiv, "run"}, env);
    ASSERT_TRUE(daemon.wait_for("kiv rodando")) << daemon.output();
    EXPECT_EQ(kiv::test::run({kiv, "status"}, env).exit_code, 0) << daemon.output();
    const auto checked = kiv::test::run({kiv, "update", "check"}, env);
    EXPECT_NE((checked.out + checked.err).find("sem resposta do site"), std::string::npos)
        << checked.out << checked.err;
    const auto maps = kiv::test::read_file("/proc/" + std::to_string(daemon.pid()) + "/maps");
    for (const char* library : {"libkiv_program.so", "libkiv.so", "libkiv_https.so"})
        EXPECT_NE(maps.find((bundle / "lib" / library).string()), std::string::npos) << library;
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0) << daemon.output();

    if (!tessaloom::test::have_desktop_tools())
        GTEST_SKIP() << "Xvfb, dbus-daemon ou python3-dbusmock ausentes (scripts/deps)";
    tessaloom::test::DesktopSession session;
    const auto home = dir / "tessaloom-home";
    ASSERT_TRUE(tessaloom::test::make_welcomed_home(home));
    kiv::test::Child shell({(bundle / "bin/tessaloom").string(), "--fundo"}, session.env(home));
    ASSERT_TRUE(shell.wait_for("kiv rodando", std::chrono::seconds(60))) << shell.output();
    EXPECT_TRUE(session.wait_tray_items(1)) << shell.output();

    // Its windows carry the class the menu entry names, so desktops match them to it.
    ASSERT_TRUE(session.wait_window("painel", false)) << shell.output();
    const auto entry = kiv::test::read_file(bundle / "share/applications/tessaloom.desktop");
    auto x = session.x().connect();
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(x.get(), session.window("painel")->id, &hint), 0);
    EXPECT_EQ(std::string(hint.res_class), entry_value(entry, "StartupWMClass"));
    XFree(hint.res_name);
    XFree(hint.res_class);
    // And the application icon at each of its sizes, not the tray's drawing.
    EXPECT_EQ(icon_sizes(x.get(), session.window("painel")->id),
              (std::vector<long>{16, 32, 48, 64, 128, 256}));
    x.reset();

    // A lost display (a logout) and a display that does not answer are both in the log, which
    // is all a program started from the menu has.
    const auto log = home / "tessaloom.log";
    session.x().kill();
    EXPECT_EQ(shell.wait(), 1) << shell.output();
    const auto display = session.env(home).at("DISPLAY");
    EXPECT_NE(kiv::test::read_file(log).find("a conexão com a tela X11 " + display + " caiu"),
              std::string::npos)
        << kiv::test::read_file(log);
    kiv::test::Child again({(bundle / "bin/tessaloom").string()}, session.env(home));
    EXPECT_EQ(again.wait(), 1) << again.output();
    EXPECT_NE(kiv::test::read_file(log).find("não conseguiu abrir DISPLAY=" + display),
              std::string::npos)
        << kiv::test::read_file(log);
}

TEST(Bundle, AReleasePacksStrippedProgramsAndLeavesTheBundleAsItWas) {
    TempDir dir;
    const auto bundle = dir / "pronto";
    fs::create_directories(bundle / "bin");
    fs::copy_file(kiv::test::kiv_bin(), bundle / "bin/kiv");
    kiv::test::write_file(bundle / "bundle.json",
                          R"({"identificador":"tessaloom","versao":"1.2.3"})");
    const auto program = kiv::test::read_file(bundle / "bin/kiv");
    ASSERT_FALSE(debugging_sections(bundle / "bin/kiv").empty());
    must_run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", (dir / "chave.pem").string()});

    const fs::path archive = without_line_end(must_run(
        {std::string(KIV_SOURCE_DIR) + "/scripts/release", bundle.string(),
         (dir / "chave.pem").string(), "https://127.0.0.1:1/arquivos", (dir / "saida").string()}));
    EXPECT_EQ(archive.filename(), "tessaloom-1.2.3-linux.tar.gz");
    fs::create_directories(dir / "aberto");
    must_run({"tar", "-xzf", archive.string(), "-C", (dir / "aberto").string()});
    const auto packed = dir / "aberto/tessaloom/bin/kiv";
    EXPECT_EQ(debugging_sections(packed), std::vector<std::string>{});
    EXPECT_EQ(kiv::test::run({packed.string(), "help"}).exit_code, 0);
    EXPECT_EQ(kiv::test::read_file(bundle / "bin/kiv"), program);
}

}  // namespace
