// Stands in for mDNS during a pairing: the test decides what each search finds and reads the
// temporary port each one advertised.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "pair/pair.hpp"

namespace kiv::test {

class FakeSearch {
  public:
    pair::StartSearch starter() {
        return [this](const identity::Identity&, std::uint16_t port) -> Result<pair::Search> {
            auto [sender, receiver] = chan::channel<discovery::Found>();
            std::lock_guard guard(lock_);
            sender_.emplace(std::move(sender));
            ports_.push_back(port);
            started_.notify_all();
            return pair::Search{std::move(receiver), [this] {
                                    std::lock_guard stopping(lock_);
                                    sender_.reset();
                                    stopped_ = true;
                                }};
        };
    }
    // The port of the search numbered `run` (from 0), once it started.
    std::uint16_t port(std::size_t run = 0) {
        std::unique_lock guard(lock_);
        started_.wait(guard, [&] { return ports_.size() > run; });
        return ports_[run];
    }
    std::size_t searches() {
        std::lock_guard guard(lock_);
        return ports_.size();
    }
    // Tells the latest search about a device.
    void tell(discovery::Found found) {
        std::lock_guard guard(lock_);
        if (sender_)
            sender_->send(std::move(found));
    }
    bool stopped() {
        std::lock_guard guard(lock_);
        return stopped_;
    }

  private:
    std::mutex lock_;
    std::condition_variable started_;
    std::optional<chan::Sender<discovery::Found>> sender_;
    std::vector<std::uint16_t> ports_;
    bool stopped_ = false;
};

}  // namespace kiv::test
