// The command layer's runtime: a task pool for the commands that run as tasks and a blocking
// pool for the work they wait on (file dialog, transfers, installs). Both are fixed sets of
// threads fed by one queue each; they live for the whole process.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "error.hpp"

namespace tessaloom {

class WorkerPool {
  public:
    WorkerPool(std::string name, std::size_t threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `work` on one of the pool's threads. An exception that escapes it is handed to
    // `failed` with its description (on the same thread), so the caller can answer.
    void post(std::function<void()> work, std::function<void(std::string)> failed);

  private:
    struct Queue;
    Queue* queue_;  // shared with the threads, which outlive any owner
};

WorkerPool& task_pool();
WorkerPool& blocking_pool();

// Runs `work` on the blocking pool and waits for its result; a worker that fails gives its
// description as the error.
kiv::Result<std::string> run_blocking(std::function<kiv::Result<std::string>()> work);

}  // namespace tessaloom
