#include "support/kde_user.hpp"

#include <stdexcept>

#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "input/kde/tap.hpp"
#include "kde/grant.hpp"
#include "process.hpp"
#include "support/live_device.hpp"
#include "support/support.hpp"

namespace kiv::test {

using namespace std::chrono_literals;

std::string kde_socket(const KdeSession& session) {
    return session.env().at("XDG_RUNTIME_DIR") + "/" + session.env().at("WAYLAND_DISPLAY");
}

KdeUser::KdeUser(const KdeSession& session) {
    {
        ScopedEnv data("XDG_DATA_HOME", session.env().at("XDG_DATA_HOME"));
        auto self = kiv::process::own_executable();
        if (!self || !kde::grant(*self))
            throw std::runtime_error("kde user: this executable cannot be granted");
    }
    // KDE notices a new entry after a few seconds; a connection made before may stay without.
    bool offered = eventually(
        [&] {
            auto connection = kde::Connection::open(kde_socket(session));
            if (!connection || !(*connection)->global(kde::FAKE_INPUT))
                return false;
            connection_ = std::move(*connection);
            return true;
        },
        30s);
    if (!offered)
        throw std::runtime_error("kde user: KWin offers no fake input");
    device_ =
        connection_->bind_offered<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface, 4);
    org_kde_kwin_fake_input_authenticate(device_, "kiv tests", "the person at the session");
    sync();
}

KdeUser::~KdeUser() {
    org_kde_kwin_fake_input_destroy(device_);
    connection_->flush();
}

void KdeUser::move_to(double x, double y) {
    org_kde_kwin_fake_input_pointer_motion_absolute(device_, wl_fixed_from_double(x),
                                                    wl_fixed_from_double(y));
    sync();
}

void KdeUser::move_by(double dx, double dy) {
    org_kde_kwin_fake_input_pointer_motion(device_, wl_fixed_from_double(dx),
                                           wl_fixed_from_double(dy));
    sync();
}

void KdeUser::key(std::uint32_t evdev, bool down) {
    org_kde_kwin_fake_input_keyboard_key(device_, evdev, down ? 1 : 0);
    sync();
}

void KdeUser::button(std::uint32_t evdev, bool down) {
    org_kde_kwin_fake_input_button(device_, evdev, down ? 1 : 0);
    sync();
}

void KdeUser::wheel(bool vertical, double notches) {
    org_kde_kwin_fake_input_axis(device_, vertical ? 0 : 1,
                                 wl_fixed_from_double(notches * input::kde::AXIS_PER_NOTCH));
    sync();
}

void KdeUser::sync() {
    if (!connection_->roundtrip())
        throw std::runtime_error("kde user: KWin went away");
}

}  // namespace kiv::test
