#include "support/held_session.hpp"

#include <csignal>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace kiv::test {

using namespace std::chrono_literals;

std::size_t lines_equal(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    std::size_t count = 0;
    for (std::string l; std::getline(in, l);)
        count += l == line;
    return count;
}

bool wait_lines(const Child& child, const std::string& line, std::size_t count,
                std::chrono::milliseconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
        if (lines_equal(child.output(), line) >= count)
            return true;
    }
    return false;
}

HeldSession::HeldSession(const std::vector<std::string>& argv, std::string name,
                         std::chrono::seconds ready_within)
    : name_(std::move(name)), ready_within_(ready_within) {
    // SIGTERM: the script then removes its folder.
    script_ = std::make_unique<Child>(argv, Env{}, SIGTERM);
    if (!wait_lines(*script_, "ready", 1, ready_within_))
        throw std::runtime_error(name_ + ": a sessão não ficou pronta: " + script_->output());
    std::istringstream in(script_->output());
    for (std::string l; std::getline(in, l) && l != "ready";) {
        auto equals = l.find('=');
        if (equals != std::string::npos)
            env_[l.substr(0, equals)] = l.substr(equals + 1);
    }
}

HeldSession::~HeldSession() {
    script_->close_stdin();
    script_->wait(20s);
}

void HeldSession::stop_compositor() {
    auto stopped = lines_equal(script_->output(), "stopped");
    script_->write_stdin("stop\n");
    if (!wait_lines(*script_, "stopped", stopped + 1, 20s))
        throw std::runtime_error(name_ + ": o compositor não parou: " + script_->output());
}

void HeldSession::start_compositor() {
    script_->write_stdin("start\n");
    if (!wait_lines(*script_, "ready", ++readies_, ready_within_))
        throw std::runtime_error(name_ + ": o compositor não voltou: " + script_->output());
}

}  // namespace kiv::test
