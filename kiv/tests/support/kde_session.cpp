#include "support/kde_session.hpp"

#include <unistd.h>

namespace kiv::test {

using namespace std::chrono_literals;

bool have_kde() {
    return ::access("/usr/bin/kwin_wayland", F_OK) == 0;
}

KdeSession::KdeSession(const std::string& size, int outputs)
    : HeldSession({std::string(KIV_SOURCE_DIR) + "/scripts/kde", "hold", "-s", size, "-n",
                   std::to_string(outputs)},
                  "kde", 60s) {}

}  // namespace kiv::test
