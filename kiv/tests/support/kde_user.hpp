// The person at a KDE test session: a fake-input client of the test's own (KWin offers it once
// the test executable is granted), pressing keys and buttons, turning the wheel and moving the
// pointer as a physical mouse and keyboard would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kde/connection.hpp"
#include "support/kde_session.hpp"

struct org_kde_kwin_fake_input;

namespace kiv::test {

class KdeUser {
  public:
    // Grants this executable in the session and waits until KWin offers it fake input; throws
    // when it does not within half a minute.
    explicit KdeUser(const KdeSession& session);
    ~KdeUser();
    KdeUser(const KdeUser&) = delete;
    KdeUser& operator=(const KdeUser&) = delete;

    void move_to(double x, double y);
    void move_by(double dx, double dy);
    void key(std::uint32_t evdev, bool down);
    void button(std::uint32_t evdev, bool down);
    // One wheel notch as KWin gives it (15 per notch), down or right for positive `notches`.
    void wheel(bool vertical, double notches);
    // Waits until KWin handled everything sent so far.
    void sync();

  private:
    std::unique_ptr<kde::Connection> connection_;
    org_kde_kwin_fake_input* device_ = nullptr;
};

// The path of the session's Wayland socket.
std::string kde_socket(const KdeSession& session);

}  // namespace kiv::test
