#include "support/gnome_session.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <sstream>

#include <fmt/format.h>

#include "support/live_device.hpp"

namespace kiv::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t KEY_F24 = 194;

}  // namespace

bool have_gnome() {
    for (const char* tool : {"/usr/bin/mutter", "/usr/bin/pipewire", "/usr/bin/wireplumber"})
        if (::access(tool, X_OK) != 0)
            return false;
    return true;
}

bool have_xwayland() {
    return ::access("/usr/bin/Xwayland", X_OK) == 0;
}

bool have_gnome_shell() {
    return have_gnome() && ::access("/usr/bin/gnome-shell", X_OK) == 0;
}

std::filesystem::path installed_extension(const TempDir& dir,
                                          const std::vector<std::string>& programs) {
    auto folder = dir / "kiv@tessaloom";
    std::filesystem::copy(KIV_GNOME_EXTENSION, folder);
    std::string list;
    for (const auto& program : programs)
        list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", program);
    write_file(folder / "programs.json", "[" + list + "]");
    return folder;
}

std::optional<Env> leave_surrounding_gnome() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!wayland || !*wayland || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return std::nullopt;
    Env env;
    for (const char* name :
         {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        if (const char* value = std::getenv(name))
            env[name] = value;
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    return env;
}

GnomeSession::GnomeSession(std::vector<std::string> monitors, bool xwayland,
                           std::optional<std::vector<std::filesystem::path>> shell) {
    std::vector<std::string> argv{std::string(KIV_SOURCE_DIR) + "/scripts/gnome", "hold"};
    if (xwayland)
        argv.push_back("--x11");
    if (shell) {
        argv.push_back("--shell");
        for (const auto& extension : *shell) {
            argv.push_back("-e");
            argv.push_back(extension.string());
        }
    }
    for (auto& m : monitors) {
        argv.push_back("-m");
        argv.push_back(std::move(m));
    }
    held_ = std::make_unique<HeldSession>(argv, "gnome", 200s);
}

InGnomeSession::InGnomeSession(const GnomeSession& session) {
    for (const auto& [name, value] : session.env())
        set_.push_back(std::make_unique<ScopedEnv>(name, value));
    if (!session.env().contains("DISPLAY"))
        set_.push_back(std::make_unique<ScopedEnv>("DISPLAY", std::nullopt));
}

WaylandWindow::WaylandWindow(const GnomeSession& session, int monitor, const std::string& colour)
    : WaylandWindow(session.env(), monitor, colour) {}

WaylandWindow::WaylandWindow(const Env& session, int monitor, const std::string& colour,
                             bool stamped)
    : child_(
          [&] {
              std::vector<std::string> argv{std::string(KIV_HELPER_DIR) + "/kiv_wayland_window",
                                            std::to_string(monitor), colour};
              if (stamped)
                  argv.push_back("stamped");
              return argv;
          }(),
          [&] {
              Env env = session;
              env["GDK_BACKEND"] = "wayland";
              env["DISPLAY"] = "";
              env["NO_AT_BRIDGE"] = "1";
              return env;
          }()) {}

bool WaylandWindow::wait_ready(std::chrono::milliseconds timeout) {
    return wait_lines(child_, "ready", 1, timeout);
}

std::vector<std::string> WaylandWindow::events() const {
    std::istringstream in(child_.output());
    std::vector<std::string> events;
    bool after_ready = false;
    for (std::string l; std::getline(in, l);) {
        if (after_ready)
            events.push_back(l);
        after_ready = after_ready || l == "ready";
    }
    return events;
}

std::size_t WaylandWindow::count(const std::string& line) const {
    return lines_equal(child_.output(), line);
}

std::size_t WaylandWindow::input_count() const {
    auto events = this->events();
    return std::size_t(std::count_if(events.begin(), events.end(), [](const std::string& e) {
        return e.starts_with("key ") || e.starts_with("button ") || e.starts_with("motion ") ||
               e.starts_with("scroll ");
    }));
}

bool WaylandWindow::wait_for(const std::string& line, std::chrono::milliseconds timeout,
                             std::size_t times) const {
    return wait_lines(child_, line, times, timeout);
}

std::unique_ptr<gnome::RemoteDesktop> focus_with_first_key(gnome::Compositor& compositor,
                                                           const WaylandWindow& window) {
    auto monitors = compositor.monitors();
    if (!monitors) {
        std::fprintf(stderr, "gnome: the compositor does not answer\n");
        return nullptr;
    }
    auto keyboard = gnome::RemoteDesktop::open(compositor.bus(), *monitors);
    if (!keyboard) {
        std::fprintf(stderr, "gnome: %s\n", keyboard.error().text().c_str());
        return nullptr;
    }
    for (int tries = 0; tries < 15; ++tries) {
        (*keyboard)->key(KEY_F24, true);
        (*keyboard)->key(KEY_F24, false);
        if (window.wait_for("focus", 1s))
            return std::move(*keyboard);
    }
    std::fprintf(stderr, "gnome: the Wayland client never had the focus\n%s",
                 window.output().c_str());
    return nullptr;
}

ShellUser::ShellUser(std::string monitor, std::vector<std::string> programs)
    : session_({std::move(monitor)}, false,
               [&] {
                   programs.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
                   return std::vector{installed_extension(dir_, programs)};
               }()),
      in_session_(session_),
      window_(session_, 0, "336699") {
    if (!window_.wait_ready())
        throw std::runtime_error("gnome: a janela Wayland não apareceu: " + window_.output());
    gnome::Compositor compositor(bus_);
    auto monitors = compositor.monitors();
    if (!monitors)
        throw std::runtime_error("gnome: o compositor não deu os monitores");
    auto hands = gnome::RemoteDesktop::open(bus_, *monitors);
    if (!hands)
        throw std::runtime_error("gnome: " + hands.error().text());
    hands_ = std::move(*hands);
}

bool typed_reaches(const WaylandWindow& window, std::uint32_t key,
                   const std::function<void(std::uint32_t key, bool down)>& press) {
    const auto released = fmt::format("key {} 0", key);
    const auto before = window.count(released);
    return eventually([&] {
        press(key, true);
        press(key, false);
        return window.wait_for(released, 1s, before + 1);
    });
}

bool ShellUser::switch_extension(bool on) {
    Child change(
        {"gdbus", "call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m",
         fmt::format("org.gnome.Shell.Extensions.{}", on ? "EnableExtension" : "DisableExtension"),
         "kiv@tessaloom"},
        session_.env());
    return change.wait() == 0;
}

std::filesystem::path ShellUser::served_programs() const {
    return std::filesystem::path(session_.env().at("HOME")) /
           ".local/share/gnome-shell/extensions/kiv@tessaloom/programs.json";
}

bool ShellUser::typed_reaches_window(std::uint32_t key) {
    return typed_reaches(window_, key,
                         [&](std::uint32_t code, bool down) { hands_->key(code, down); });
}

}  // namespace kiv::test
