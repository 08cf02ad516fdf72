// What an accept loop does after a failed accept: passing errors are retried at once, errors of
// exhausted resources (descriptors, buffers, memory) after a pause that grows while they last,
// so the loop neither spins nor gives up; only a listener that no longer listens ends it.
#pragma once

#include <chrono>

namespace kiv::daemon {

class AcceptErrors {
  public:
    // Pauses as the error needs; false when the listener was shut down or closed.
    bool keep_going(int error);
    // A connection came in: the next resource error pauses briefly again.
    void accepted() { backoff_ = {}; }

  private:
    std::chrono::milliseconds backoff_{0};
};

}  // namespace kiv::daemon
