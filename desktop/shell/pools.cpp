#include "shell/pools.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "thread.hpp"

namespace tessaloom {

struct WorkerPool::Queue {
    std::string name;
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::pair<std::function<void()>, std::function<void(std::string)>>> jobs;
};

WorkerPool::WorkerPool(std::string name, std::size_t threads) : queue_(new Queue) {
    queue_->name = std::move(name);
    for (std::size_t i = 0; i < threads; ++i) {
        auto started = kiv::spawn([queue = queue_] {
            for (;;) {
                std::unique_lock held(queue->lock);
                queue->ready.wait(held, [&] { return !queue->jobs.empty(); });
                auto [work, failed] = std::move(queue->jobs.front());
                queue->jobs.pop_front();
                held.unlock();
                try {
                    work();
                } catch (...) {
                    std::string text =
                        kiv::describe_exception(std::current_exception(), "falha desconhecida");
                    if (failed)
                        failed(fmt::format("{}: {}", queue->name, text));
                }
            }
        });
        if (!started)
            kiv::panic(fmt::format("{}: {}", queue_->name, started.error().text()));
    }
}

void WorkerPool::post(std::function<void()> work, std::function<void(std::string)> failed) {
    {
        std::lock_guard held(queue_->lock);
        queue_->jobs.emplace_back(std::move(work), std::move(failed));
    }
    queue_->ready.notify_one();
}

WorkerPool& task_pool() {
    static auto* pool = new WorkerPool("tarefa falhou", 4);
    return *pool;
}

WorkerPool& blocking_pool() {
    static auto* pool = new WorkerPool("trabalho bloqueante falhou", 8);
    return *pool;
}

kiv::Result<std::string> run_blocking(std::function<kiv::Result<std::string>()> work) {
    auto done = std::make_shared<std::promise<kiv::Result<std::string>>>();
    auto answer = done->get_future();
    blocking_pool().post([done, work = std::move(work)] { done->set_value(work()); },
                         [done](std::string text) { done->set_value(kiv::fail(text)); });
    return answer.get();
}

}  // namespace tessaloom
