// kiv::chan — the one FIFO queue used to hand work between threads, unbounded by default.
// Any number of senders (copies of Sender), one receiver. A send reports when the receiver is gone;
// a receive reports when every sender is gone and nothing is left. A bounded queue (`bounded`)
// makes `send` wait while it is full; `offer` never waits and says when it is full.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kiv::chan {

enum class RecvError {
    Empty,         // try_recv: nothing queued right now
    Timeout,       // the deadline passed with nothing queued
    Disconnected,  // nothing queued and every sender is gone
};

enum class SendError {
    Full,          // offer: a bounded queue holds its capacity
    Disconnected,  // the receiver is gone; the value is dropped
};

namespace detail {
template <class T>
struct Shared {
    std::mutex lock;
    std::condition_variable ready;
    std::condition_variable room;
    std::deque<T> items;
    std::size_t capacity = 0;  // 0: unbounded
    std::size_t senders = 1;
    bool receiver_alive = true;

    bool full() const { return capacity != 0 && items.size() >= capacity; }
};
}  // namespace detail

template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Sender(const Sender& other) : shared_(other.shared_) { add_sender(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            release();
            shared_ = other.shared_;
            add_sender();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues the value, waiting while a bounded queue is full; false when the receiver is gone
    // (the value is dropped).
    bool send(T value) const {
        {
            std::unique_lock guard(shared_->lock);
            shared_->room.wait(guard, [&] { return !shared_->receiver_alive || !shared_->full(); });
            if (!shared_->receiver_alive)
                return false;
            shared_->items.push_back(std::move(value));
        }
        shared_->ready.notify_one();
        return true;
    }

    // Queues the value only if there is room now; a refused value stays with the caller.
    std::expected<void, SendError> offer(T&& value) const {
        {
            std::lock_guard guard(shared_->lock);
            if (!shared_->receiver_alive)
                return std::unexpected(SendError::Disconnected);
            if (shared_->full())
                return std::unexpected(SendError::Full);
            shared_->items.push_back(std::move(value));
        }
        shared_->ready.notify_one();
        return {};
    }

    bool receiver_alive() const {
        std::lock_guard guard(shared_->lock);
        return shared_->receiver_alive;
    }

  private:
    void add_sender() {
        if (!shared_)
            return;
        std::lock_guard guard(shared_->lock);
        ++shared_->senders;
    }
    void release() {
        if (!shared_)
            return;
        bool last;
        {
            std::lock_guard guard(shared_->lock);
            last = --shared_->senders == 0;
        }
        if (last)
            shared_->ready.notify_all();
        shared_.reset();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Waits as long as needed; nothing when every sender is gone and the queue is empty.
    std::optional<T> recv() {
        std::unique_lock guard(shared_->lock);
        shared_->ready.wait(guard,
                            [&] { return !shared_->items.empty() || shared_->senders == 0; });
        return take(guard);
    }

    std::expected<T, RecvError> recv_deadline(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock guard(shared_->lock);
        bool woke = shared_->ready.wait_until(
            guard, deadline, [&] { return !shared_->items.empty() || shared_->senders == 0; });
        if (!woke)
            return std::unexpected(RecvError::Timeout);
        auto item = take(guard);
        if (!item)
            return std::unexpected(RecvError::Disconnected);
        return std::move(*item);
    }

    std::expected<T, RecvError> recv_timeout(std::chrono::steady_clock::duration timeout) {
        return recv_deadline(std::chrono::steady_clock::now() + timeout);
    }

    std::expected<T, RecvError> try_recv() {
        std::unique_lock guard(shared_->lock);
        if (shared_->items.empty()) {
            return std::unexpected(shared_->senders == 0 ? RecvError::Disconnected
                                                         : RecvError::Empty);
        }
        return std::move(*take(guard));
    }

  private:
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (shared_->items.empty())
            return std::nullopt;
        T value = std::move(shared_->items.front());
        shared_->items.pop_front();
        if (shared_->capacity != 0)
            shared_->room.notify_one();
        return value;
    }
    void close() {
        if (!shared_)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard guard(shared_->lock);
            shared_->receiver_alive = false;
            dropped.swap(shared_->items);
        }
        shared_->room.notify_all();
        shared_.reset();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto shared = std::make_shared<detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

// A queue that holds at most `capacity` items (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
    auto shared = std::make_shared<detail::Shared<T>>();
    shared->capacity = capacity == 0 ? 1 : capacity;
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace kiv::chan
