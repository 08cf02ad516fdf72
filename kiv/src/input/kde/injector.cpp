#include "input/kde/injector.hpp"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <set>

#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "kde/connection.hpp"
#include "kde/grant.hpp"
#include "say.hpp"

namespace kiv::input::kde {
namespace {

using Clock = std::chrono::steady_clock;
using kiv::kde::Connection;

constexpr std::uint32_t FAKE_INPUT_VERSION = 4;
constexpr std::chrono::seconds INJECTOR_RETRY{1};

// The fake-input device on a connection of its own, with what it holds down.
class Device {
  public:
    ~Device() { close(); }

    // Connects when not connected (at most once every INJECTOR_RETRY); whether the device is
    // there now.
    bool ready() {
        if (connection_ && !connection_->lost())
            return true;
        close();
        auto now = Clock::now();
        if (last_try_ && now - *last_try_ < INJECTOR_RETRY)
            return false;
        last_try_ = now;
        auto opened = Connection::open();
        if (!opened || !(*opened)->is_kwin()) {
            say_once(Said::NoCompositor);
            return false;
        }
        auto global = (*opened)->global(kiv::kde::FAKE_INPUT);
        if (!global) {
            say_once(Said::Waiting);
            return false;
        }
        connection_ = std::move(*opened);
        device_ = static_cast<org_kde_kwin_fake_input*>(
            connection_->bind(*global, org_kde_kwin_fake_input_interface, FAKE_INPUT_VERSION));
        org_kde_kwin_fake_input_authenticate(device_, "Tessaloom",
                                             "teclado e mouse de outro computador");
        say_once(Said::Offered);
        return connection_->roundtrip();
    }

    int fd() const { return connection_ ? connection_->fd() : -1; }
    // Handles what KWin sent; a lost connection is closed (and made again when needed).
    void dispatch() {
        if (connection_ && !connection_->dispatch())
            close();
    }

    void apply(const Command& c) {
        if (!ready())
            return;
        switch (c.kind) {
            case Command::Motion:
                org_kde_kwin_fake_input_pointer_motion_absolute(device_, wl_fixed_from_double(c.x),
                                                                wl_fixed_from_double(c.y));
                break;
            case Command::Button:
                press(buttons_, c.code, c.y != 0, org_kde_kwin_fake_input_button);
                break;
            case Command::Key:
                press(keys_, c.code, c.y != 0, org_kde_kwin_fake_input_keyboard_key);
                break;
            case Command::Axis:
                org_kde_kwin_fake_input_axis(device_, c.code, wl_fixed_from_double(c.x));
                break;
        }
    }

    void flush() {
        if (connection_ && !connection_->flush())
            close();
    }

    void release_all() {
        if (!connection_)
            return;
        for (auto key : keys_)
            org_kde_kwin_fake_input_keyboard_key(device_, key, WL_KEYBOARD_KEY_STATE_RELEASED);
        for (auto button : buttons_)
            org_kde_kwin_fake_input_button(device_, button, WL_POINTER_BUTTON_STATE_RELEASED);
        keys_.clear();
        buttons_.clear();
        // KWin has handled the releases before the process goes.
        connection_->roundtrip();
    }

  private:
    enum class Said : std::uint8_t { Nothing, NoCompositor, Waiting, Offered };

    // A press of what is held already is not sent again; a release always is.
    void press(std::set<std::uint32_t>& held, std::uint32_t code, bool down,
               void (*send)(org_kde_kwin_fake_input*, std::uint32_t, std::uint32_t)) {
        if (down && !held.insert(code).second)
            return;
        if (!down)
            held.erase(code);
        send(device_, code, down ? 1 : 0);
    }

    void say_once(Said now) {
        if (now == said_)
            return;
        said_ = now;
        if (now == Said::Offered)
            say(OFFERED_LINE);
        else if (now == Said::Waiting)
            say(kiv::kde::own_access_line(kiv::kde::access_state(false)));
        else
            say(kiv::kde::own_access_line(kiv::kde::Access::NoCompositor));
    }

    void close() {
        // What the old connection held went with its compositor.
        keys_.clear();
        buttons_.clear();
        if (device_)
            org_kde_kwin_fake_input_destroy(device_);
        device_ = nullptr;
        connection_.reset();
    }

    std::unique_ptr<Connection> connection_;
    org_kde_kwin_fake_input* device_ = nullptr;
    std::set<std::uint32_t> keys_, buttons_;
    std::optional<Clock::time_point> last_try_;
    Said said_ = Said::Nothing;
};

// Reads the commands on `input` until it closes; false then.
bool read_commands(int input, std::string& pending, Device& device) {
    char buffer[4096];
    ssize_t got = ::read(input, buffer, sizeof buffer);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN;
    if (got == 0)
        return false;
    pending.append(buffer, std::size_t(got));
    std::size_t used = 0;
    for (; pending.size() - used >= sizeof(Command); used += sizeof(Command)) {
        Command command;
        std::memcpy(&command, pending.data() + used, sizeof command);
        device.apply(command);
    }
    pending.erase(0, used);
    return true;
}

// The signals that end a process from a terminal or a session (Ctrl+C reaches the daemon's whole
// process group) are read in the loop instead, so that what is held is let go first.
int ending_signals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&ending, sig);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    return ::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
}

int run_injector(int input, int signals) {
    keep_log_unrotated();
    Device device;
    device.ready();
    std::string pending;
    for (;;) {
        device.dispatch();
        pollfd fds[] = {{input, POLLIN, 0}, {signals, POLLIN, 0}, {device.fd(), POLLIN, 0}};
        bool connected = fds[2].fd >= 0;
        auto timeout = connected ? -1 : int(std::chrono::milliseconds(INJECTOR_RETRY).count());
        if (::poll(fds, connected ? 3 : 2, timeout) < 0 && errno != EINTR)
            break;
        // Commands sent before a signal are still applied: their releases come after them.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!read_commands(input, pending, device))
                break;
            device.flush();
        }
        if (fds[1].revents & POLLIN)
            break;
        if (!connected)
            device.ready();
    }
    device.release_all();
    say_flush();
    return 0;
}

}  // namespace

std::optional<int> injector_main(std::span<const std::string> args) {
    if (args.size() != 1 || args[0] != ROLE)
        return std::nullopt;
    // Before anything else: a thread started earlier would take these signals their default way.
    int signals = ending_signals();
    return run_injector(STDIN_FILENO, signals);
}

}  // namespace kiv::input::kde
