// A value under its own lock. The lock is held only for the copy, lookup or update done inside,
// never across a socket call or a file write.
#pragma once

#include <mutex>
#include <utility>

namespace kiv {

template <class T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    void set(T value) {
        std::lock_guard guard(lock_);
        value_ = std::move(value);
    }
    // Runs f on the value with the lock held and returns what f returns.
    template <class F>
    auto with(F&& f) -> decltype(f(std::declval<T&>())) {
        std::lock_guard guard(lock_);
        return std::forward<F>(f)(value_);
    }
    template <class F>
    auto with(F&& f) const -> decltype(f(std::declval<const T&>())) {
        std::lock_guard guard(lock_);
        return std::forward<F>(f)(value_);
    }

  private:
    mutable std::mutex lock_;
    T value_{};
};

}  // namespace kiv
