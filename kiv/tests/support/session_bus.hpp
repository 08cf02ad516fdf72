// A private D-Bus session bus for one test: a dbus-daemon of its own that ends with the test
// process however it ends (dbus-run-session leaves its daemon behind when it is killed).
#pragma once

#include <memory>
#include <string>

#include "support/support.hpp"

namespace kiv::test {

class SessionBus {
  public:
    SessionBus();  // throws when the daemon does not start
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

  private:
    TempDir folder_;
    std::unique_ptr<Child> daemon_;
    std::string address_;
};

}  // namespace kiv::test
