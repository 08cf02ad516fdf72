#include "support/netns.hpp"

#include <sstream>

namespace kiv::test {

NetHosts::NetHosts(int count) {
    if (!is_root()) {
        problem_ = "not root";
        return;
    }
    // SIGTERM if this process dies: the script then removes the hosts itself.
    holder_ = std::make_unique<Child>(
        std::vector<std::string>{std::string(KIV_SOURCE_DIR) + "/scripts/netns", "hold",
                                 std::to_string(count)},
        Env{}, SIGTERM);
    if (!holder_->wait_for("\nready\n")) {
        problem_ = holder_->output();
        return;
    }
    std::map<std::string, std::string> variables;
    std::istringstream lines(holder_->output());
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals != std::string::npos)
            variables[line.substr(0, equals)] = line.substr(equals + 1);
    }
    for (int i = 1; i <= count; ++i) {
        names_.push_back(variables["KIV_NETNS_" + std::to_string(i)]);
        addresses_.push_back(variables["KIV_NETNS_ADDR_" + std::to_string(i)]);
    }
}

NetHosts::~NetHosts() {
    if (!holder_)
        return;
    holder_->close_stdin();  // the script removes the hosts when its input closes
    holder_->wait(std::chrono::seconds(30));
}

std::vector<std::string> NetHosts::in(int i, std::vector<std::string> argv) const {
    std::vector<std::string> wrapped{"ip", "netns", "exec", name(i)};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

}  // namespace kiv::test
