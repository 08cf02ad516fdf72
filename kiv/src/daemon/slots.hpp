// Bounds on the greeted connections a daemon serves at once, per peer and in all: each one holds
// a thread and a descriptor for as long as its handler runs, so a paired peer that opens
// connections and leaves them idle must not use up either.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "error.hpp"

namespace kiv::daemon {

class Slots {
  public:
    // Gives its place back when it goes.
    class Slot {
      public:
        Slot(std::shared_ptr<Slots> slots, std::string id)
            : slots_(std::move(slots)), id_(std::move(id)) {}
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&&) noexcept = delete;
        ~Slot();

      private:
        std::shared_ptr<Slots> slots_;
        std::string id_;
    };

    Slots(std::size_t per_peer, std::size_t total) : per_peer_(per_peer), total_(total) {}

    // A place for one more connection of the peer `name`d, or why there is none.
    static Result<Slot> take(const std::shared_ptr<Slots>& slots, const std::string& id,
                             const std::string& name);

  private:
    void give_back(const std::string& id);

    const std::size_t per_peer_;
    const std::size_t total_;
    std::mutex lock_;
    std::map<std::string, std::size_t> by_peer_;
    std::size_t in_use_ = 0;
};

}  // namespace kiv::daemon
