#include "coalesce.hpp"

#include <thread>

#include "thread.hpp"

namespace kiv {

Coalesced::Coalesced(std::function<void()> write, std::chrono::milliseconds interval)
    : shared_(std::make_shared<Shared>()) {
    shared_->write = std::move(write);
    shared_->interval = interval;
}

void Coalesced::request() const {
    std::unique_lock guard(shared_->lock);
    shared_->waiting = true;
    if (shared_->scheduled)
        return;
    const auto due = shared_->last + shared_->interval;
    if (Clock::now() >= due) {
        guard.unlock();
        return write_waiting(shared_);
    }
    shared_->scheduled = true;
    guard.unlock();
    auto started = spawn([shared = shared_, due] {
        std::this_thread::sleep_until(due);
        {
            std::lock_guard held(shared->lock);
            shared->scheduled = false;
        }
        write_waiting(shared);
    });
    // Without a thread to put it off, the write runs now.
    if (!started) {
        {
            std::lock_guard held(shared_->lock);
            shared_->scheduled = false;
        }
        write_waiting(shared_);
    }
}

void Coalesced::flush() const {
    write_waiting(shared_);
}

void Coalesced::write_waiting(const std::shared_ptr<Shared>& shared) {
    std::lock_guard writing(shared->writing);
    {
        std::lock_guard guard(shared->lock);
        if (!shared->waiting)
            return;
        shared->waiting = false;
        shared->last = Clock::now();
    }
    shared->write();
}

}  // namespace kiv
