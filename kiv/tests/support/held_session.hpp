// A test session that one of the session scripts (scripts/gnome, scripts/kde) keeps in its "hold"
// mode: the script runs for the life of the object, the session's variables are what it printed
// before "ready", and its compositor stops and starts on request. The script removes everything
// when it ends.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace kiv::test {

class HeldSession {
  public:
    // Runs `argv` (the script, "hold" and its options) and waits up to `ready_within` for it;
    // `name` leads the errors thrown.
    HeldSession(const std::vector<std::string>& argv, std::string name,
                std::chrono::seconds ready_within);
    ~HeldSession();
    HeldSession(const HeldSession&) = delete;
    HeldSession& operator=(const HeldSession&) = delete;

    const Env& env() const { return env_; }
    // Kills the compositor; the rest of the session stays.
    void stop_compositor();
    // Starts it again and waits until it answers.
    void start_compositor();

  private:
    std::unique_ptr<Child> script_;
    std::string name_;
    std::chrono::seconds ready_within_;
    Env env_;
    std::size_t readies_ = 1;
};

// How often `line` stands alone on a line of `text`.
std::size_t lines_equal(const std::string& text, const std::string& line);

// How often `line` stands alone on a line of `child`'s output reached `count` within `timeout`.
bool wait_lines(const Child& child, const std::string& line, std::size_t count,
                std::chrono::milliseconds timeout);

}  // namespace kiv::test
