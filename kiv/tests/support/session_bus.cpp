#include "support/session_bus.hpp"

#include <sstream>
#include <stdexcept>

namespace kiv::test {

SessionBus::SessionBus() {
    // The system's services are never started on this bus: a started service (a portal) could
    // outlive the session and hold its output open. The bus listens on a socket file, not an
    // abstract one, so a program in a test network namespace reaches it.
    write_file(folder_ / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + (folder_ / "bus").string() +
                                         R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(),
                                 "--nofork", "--nopidfile", "--print-address=1"});
    // The address is whole once its line has ended.
    if (!daemon_->wait_for("\n", std::chrono::seconds(10)))
        throw std::runtime_error("dbus-daemon não iniciou: " + daemon_->output());
    std::istringstream lines(daemon_->output());
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("unix:"))
            address_ = line;
}

SessionBus::~SessionBus() = default;

}  // namespace kiv::test
