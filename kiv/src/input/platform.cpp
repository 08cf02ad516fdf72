#include "input/platform.hpp"

#include <cstdlib>

#include "input/file_standin.hpp"
#include "input/gnome/platform.hpp"
#include "input/kde/platform.hpp"
#include "input/memory_standin.hpp"
#include "input/x11/platform.hpp"
#include "say.hpp"

namespace kiv::input {
namespace {

// No display to capture from or inject into: no monitors, no tap, no poster.
std::unique_ptr<Platform> headless(std::string reason) {
    MemoryPlatform::Settings nothing;
    nothing.displays = Displays{};
    nothing.unusable = std::move(reason);
    nothing.can_tap = false;
    nothing.can_detach = false;
    nothing.can_post = false;
    nothing.now = std::nullopt;
    return std::make_unique<MemoryPlatform>(std::move(nothing));
}

#ifdef KIV_TEST_HOOKS
std::atomic<Platform*> installed{nullptr};
#endif

std::unique_ptr<Platform> choose() {
#ifdef KIV_TEST_HOOKS
    if (const char* folder = std::getenv("KIV_TEST_INPUT"); folder && *folder)
        return std::make_unique<FilePlatform>(folder);
#endif
    if (auto wayland = x11::wayland_reason()) {
        if (gnome::session_offers_remote_desktop()) {
            say("teclado e mouse: GNOME no Wayland (org.gnome.Mutter.RemoteDesktop; controla os "
                "outros pela extensão do GNOME Shell)");
            return std::make_unique<gnome::GnomePlatform>(kiv::gnome::compositor());
        }
        if (kde::session_is_kwin()) {
            say("teclado e mouse: KDE Plasma no Wayland (entrada simulada do KWin, "
                "org_kde_kwin_fake_input)");
            return std::make_unique<kde::KdePlatform>(kiv::kde::compositor());
        }
        return headless(std::move(*wayland));
    }
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
        sayf("teclado e mouse: X11 em {}", display);
        return std::make_unique<x11::X11Platform>();
    }
    return headless(
        "teclado e mouse: não há tela gráfica nesta máquina; ela não controla nem é controlada");
}

}  // namespace

bool Platform::usable() {
    auto reason = unusable_reason();
    if (!reason) {
        if (refused_.exchange(false))
            say(usable_again_line());
        return true;
    }
    if (!refused_.exchange(true)) {
        ++reasons_logged_;
        say(*reason);
    }
    return false;
}

Platform& platform() {
#ifdef KIV_TEST_HOOKS
    if (Platform* chosen = installed.load())
        return *chosen;
#endif
    // Never destroyed: detached threads (the tap, ended drags) may use it until the process ends.
    static Platform* chosen = choose().release();
    return *chosen;
}

#ifdef KIV_TEST_HOOKS
void use_platform(Platform& chosen) {
    installed.store(&chosen);
}
#endif

}  // namespace kiv::input
