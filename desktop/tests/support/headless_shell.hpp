// A shell over the recording host with a daemon state of its own, in a temporary configuration
// folder: what the headless tests of the shell's features start from.
#pragma once

#include <string>
#include <vector>

#include "daemon/daemon.hpp"
#include "identity.hpp"
#include "shell/headless_host.hpp"
#include "shell/shared.hpp"
#include "support/support.hpp"

namespace tessaloom::test {

struct HeadlessShell {
    kiv::test::TempDir home;
    kiv::test::ScopedEnv kiv_home{"KIV_HOME", home.path().string()};
    kiv::identity::Identity own = *kiv::identity::Identity::load_or_create();
    kiv::daemon::StateRef state = std::make_shared<kiv::daemon::State>(
        own, 0, kiv::chan::channel<kiv::daemon::IncomingClip>().first, kiv::settings::Settings{},
        std::nullopt, std::nullopt, kiv::daemon::Timing{});
    HeadlessHost host;
    Context context{std::make_shared<Shared>(kiv::daemon::Daemon(state)), host};

    // The payloads of the page event `event` emitted to every window so far.
    std::vector<std::string> emitted_to_all(const std::string& event) const {
        std::vector<std::string> out;
        auto prefix = "emit * " + event + " ";
        for (const auto& line : host.calls())
            if (line.starts_with(prefix))
                out.push_back(line.substr(prefix.size()));
        return out;
    }
};

}  // namespace tessaloom::test
