#include "support/session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sstream>
#include <thread>

namespace tessaloom::test {
namespace {

const char* const BUS_TOOL = KIV_SOURCE_DIR "/scripts/desktop_bus.py";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::optional<std::string> role_of(Display* display, Window window) {
    Atom role = XInternAtom(display, "WM_WINDOW_ROLE", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, role, 0, 1024, False, XA_STRING, &type, &format, &count,
                           &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

}  // namespace

bool have_desktop_tools() {
    return kiv::test::have_xvfb() && std::filesystem::exists("/usr/bin/dbus-daemon") &&
           kiv::test::run({"/usr/bin/python3", "-c", "import dbusmock, dbus, gi"}).exit_code == 0;
}

int count_lines(const std::string& text, const std::string& needle) {
    int count = 0;
    for (const auto& line : lines_of(text))
        count += line.find(needle) != std::string::npos;
    return count;
}

DesktopSession::DesktopSession(int width, int height, bool file_manager)
    : x_(std::make_unique<kiv::test::Xvfb>(width, height)) {
    std::filesystem::create_directories(home_ / "run");
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    kiv::test::Env on_bus{{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
    std::vector<std::string> serve{"/usr/bin/python3", BUS_TOOL, "serve"};
    if (file_manager)
        serve.push_back("--file-manager");
    watcher_ = std::make_unique<kiv::test::Child>(serve, on_bus);
    notifier_ = std::make_unique<kiv::test::Child>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template",
                                 "notification_daemon", "-l", (home_ / "notify.log").string()},
        on_bus);
    if (!watcher_->wait_for("ready", 20s))
        throw std::runtime_error("o vigia da bandeja não iniciou: " + watcher_->output());
    for (int i = 0; i < 200 && !std::filesystem::exists(home_ / "notify.log"); ++i)
        std::this_thread::sleep_for(50ms);
    wm_ = x_->connect();
}

DesktopSession::~DesktopSession() = default;

kiv::test::Env DesktopSession::env(const std::filesystem::path& kiv_home,
                                   const std::string& lang) const {
    return {
        {"DISPLAY", x_->display()},
        {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
        {"HOME", home_.path().string()},
        {"XDG_RUNTIME_DIR", (home_ / "run").string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"XDG_CACHE_HOME", (home_ / "cache").string()},
        {"XDG_DATA_HOME", (home_ / "data").string()},
        {"KIV_HOME", kiv_home.string()},
        {"LANG", lang},
        {"LANGUAGE", ""},
        {"LC_ALL", ""},
        {"LC_MESSAGES", ""},
        {"NO_AT_BRIDGE", "1"},
        {"KIV_NO_INPUT", "1"},
        {"KIV_MDNS_INTERFACES", "lo"},
    };
}

std::unique_ptr<kiv::test::Child> DesktopSession::start_shell(const std::filesystem::path& kiv_home,
                                                              const std::vector<std::string>& args,
                                                              const kiv::test::Env& extra) const {
    auto environment = env(kiv_home);
    for (const auto& [name, value] : extra)
        environment[name] = value;
    std::vector<std::string> argv{TESSALOOM_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<kiv::test::Child>(argv, environment);
}

kiv::test::Finished DesktopSession::bus(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/usr/bin/python3", BUS_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return kiv::test::run(argv, {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}}, {}, 20s);
}

std::vector<std::string> DesktopSession::tray_items() const {
    return lines_of(bus({"items"}).out);
}

bool DesktopSession::wait_tray_items(std::size_t count, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (tray_items().size() == count)
            return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::vector<std::string> DesktopSession::menu_labels() const {
    // The icon registers with the watcher a moment after the program made it.
    std::vector<std::string> labels;
    for (int attempt = 0; attempt < 100 && labels.empty(); ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(100ms);
        for (const auto& line : lines_of(bus({"menu"}).out))
            labels.push_back(line.substr(line.find('\t') + 1));
    }
    return labels;
}

int DesktopSession::notifications() const {
    return count_lines(notification_log(), " Notify ");
}

std::string DesktopSession::notification_log() const {
    std::error_code error;
    return std::filesystem::exists(home_ / "notify.log", error)
               ? kiv::test::read_file(home_ / "notify.log")
               : std::string();
}

// Windows come and go while the tree is read: an error about one that is gone is no failure.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

std::optional<XWindow> DesktopSession::window(const std::string& role) const {
    auto display = x_->connect();
    XSetErrorHandler(ignore_x_errors);
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<XWindow> found;
    if (!XQueryTree(display.get(), DefaultRootWindow(display.get()), &root_return, &parent,
                    &children, &count))
        return found;
    for (unsigned i = 0; i < count && !found; ++i) {
        if (role_of(display.get(), children[i]) != role)
            continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display.get(), children[i], &attributes))
            continue;
        found = XWindow{children[i],      attributes.map_state == IsViewable,
                        attributes.x,     attributes.y,
                        attributes.width, attributes.height};
    }
    if (children)
        XFree(children);
    return found;
}

bool DesktopSession::wait_window(const std::string& role, bool mapped,
                                 std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        auto found = window(role);
        if (found && found->mapped == mapped)
            return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void DesktopSession::request_close(const std::string& role) const {
    auto found = window(role);
    if (!found)
        return;
    auto display = x_->connect();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = found->id;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), found->id, False, NoEventMask, &event);
    XFlush(display.get());
}

void DesktopSession::set_workarea(int x, int y, int width, int height) const {
    Display* display = wm_.get();
    Window root = DefaultRootWindow(display);
    Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    Atom workarea = XInternAtom(display, "_NET_WORKAREA", False);
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    long check_id = long(check);
    XChangeProperty(display, root, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check_id), 1);
    XChangeProperty(display, check, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check_id), 1);
    XChangeProperty(display, check, name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("teste"), 5);
    long atoms[] = {long(workarea), long(supporting)};
    XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms), 2);
    long area[] = {x, y, width, height};
    XChangeProperty(display, root, workarea, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(area), 4);
    XSync(display, False);
}

int DesktopSession::screenshot(const std::string& role, const std::string& name,
                               std::chrono::milliseconds timeout) const {
    std::filesystem::create_directories(TESSALOOM_SHOTS);
    auto file = std::filesystem::path(TESSALOOM_SHOTS) / (name + ".png");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int colours = 0;
    // A web view paints its first frame a second or more after the window maps.
    do {
        auto found = window(role);
        if (found && kiv::test::run({"import", "-display", x_->display(), "-window",
                                     std::to_string(found->id), file.string()})
                             .exit_code == 0) {
            auto counted = kiv::test::run({"/usr/bin/identify", "-format", "%k", file.string()});
            colours = counted.exit_code == 0 ? std::stoi(counted.out) : 0;
        }
        if (colours > 1)
            break;
        std::this_thread::sleep_for(250ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return colours;
}

}  // namespace tessaloom::test
