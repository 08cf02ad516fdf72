// A scripted peer for daemon tests: our own channel code acting as another build on the other
// end of a control session, and a watch over the log lines the daemon publishes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chan.hpp"
#include "channel/channel.hpp"
#include "daemon/state.hpp"
#include "events.hpp"
#include "identity.hpp"

#include <gtest/gtest.h>

namespace kiv::test {

// Log lines as they are published, for tests that wait for one.
class LogWatch {
  public:
    LogWatch();
    bool wait_for(const std::string& line,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool seen(const std::string& line);
    // How many published lines equal `line` so far.
    std::size_t count(const std::string& line);
    std::string all() const;
    // Every line published so far.
    const std::vector<std::string>& lines();

  private:
    void drain();
    chan::Receiver<events::Event> events_;
    std::vector<std::string> lines_;
};

// A device that dialled the daemon's accepting side, served on a thread of its own, and greeted
// it with Hello (Role Daemon).
class ScriptedPeer {
  public:
    ScriptedPeer(const daemon::StateRef& daemon, const identity::Identity& device);
    ~ScriptedPeer();  // hangs up and waits for the daemon's side to end
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    channel::Channel& channel() { return *channel_; }
    void send(const channel::Msg& message);
    // The next control message other than Ping; a failed receive fails the test (and gives Ping).
    channel::Msg next();
    template <class T>
    T next_as() {
        auto message = next();
        if (auto* typed = std::get_if<T>(&message))
            return *typed;
        ADD_FAILURE() << "esperava " << json::Record<T>::name << ", veio "
                      << channel::variant(message);
        return T{};
    }
    // Everything the daemon has handled so far is done: an Intro (kind "computer") always gets a
    // PhoneScreens back, and messages are handled in order. Returns what came before it.
    std::vector<channel::Msg> barrier();
    // Hangs up and waits until the daemon's side of the session has ended.
    void hang_up();
    // Waits for the daemon's side to end without hanging up first.
    void join();

  private:
    std::optional<channel::Msg> receive();
    daemon::ChannelRef channel_;
    std::thread server_;
};

// Every time limit short enough for tests.
daemon::Timing quick_timing();

}  // namespace kiv::test
