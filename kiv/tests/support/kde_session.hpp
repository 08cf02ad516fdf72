// A private headless KDE session for the tests (scripts/kde hold): KWin on Wayland with virtual
// outputs of one size side by side (Virtual-0, Virtual-1, …) and its own session bus. Starting
// one takes seconds: a test program shares one among its cases.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/held_session.hpp"

namespace kiv::test {

// Whether KWin for Wayland is installed (tests skip without it).
bool have_kde();

// What runs beside the compositor.
struct KdeExtras {
    bool pipewire = false;  // PipeWire and its session manager, for screen casts
    bool x11 = false;       // XWayland; env() then has its DISPLAY
};

class KdeSession : public HeldSession {
  public:
    // `outputs` outputs of `size` ("WxH"). env(): DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR,
    // WAYLAND_DISPLAY, XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP, KDE_FULL_SESSION, HOME and the
    // XDG_* folders of the session's user.
    explicit KdeSession(const std::string& size = "1920x1080", int outputs = 1,
                        KdeExtras extras = {});
};

// Makes the session this process's own for the life of the object (its variables set).
class InKdeSession {
  public:
    explicit InKdeSession(const KdeSession& session);

  private:
    std::vector<std::unique_ptr<ScopedEnv>> set_;
};

}  // namespace kiv::test
