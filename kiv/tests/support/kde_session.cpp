#include "support/kde_session.hpp"

#include <unistd.h>

namespace kiv::test {

using namespace std::chrono_literals;

bool have_kde() {
    return ::access("/usr/bin/kwin_wayland", F_OK) == 0;
}

namespace {

std::vector<std::string> hold_command(const std::string& size, int outputs, KdeExtras extras) {
    std::vector<std::string> argv{std::string(KIV_SOURCE_DIR) + "/scripts/kde",
                                  "hold",
                                  "-s",
                                  size,
                                  "-n",
                                  std::to_string(outputs)};
    if (extras.pipewire)
        argv.emplace_back("-p");
    if (extras.x11)
        argv.emplace_back("-x");
    return argv;
}

}  // namespace

KdeSession::KdeSession(const std::string& size, int outputs, KdeExtras extras)
    : HeldSession(hold_command(size, outputs, extras), "kde", 60s) {}

InKdeSession::InKdeSession(const KdeSession& session) {
    for (const auto& [name, value] : session.env())
        set_.push_back(std::make_unique<ScopedEnv>(name, value));
}

}  // namespace kiv::test
