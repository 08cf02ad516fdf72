#include "support/tied_fork.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kiv::test {
namespace {

struct Request {
    const std::function<void()>* in_child;
    int on_our_death;
    pid_t pid = -1;
    bool done = false;
};

[[noreturn]] void become_child(const Request& request, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, request.on_our_death);
    // The parent may have ended before the line above took effect.
    if (::getppid() != parent)
        ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    (*request.in_child)();
    ::_exit(127);
}

// The one thread that forks; never stopped, so no child is signalled before the process ends.
class Forker {
  public:
    Forker() {
        std::thread([this] { serve(); }).detach();
    }

    // The process whose thread this is (a forked copy of the process has no such thread).
    const pid_t owner = ::getpid();

    pid_t fork(const std::function<void()>& in_child, int on_our_death) {
        Request request{&in_child, on_our_death};
        std::unique_lock guard(lock_);
        requests_.push_back(&request);
        changed_.notify_all();
        changed_.wait(guard, [&] { return request.done; });
        return request.pid;
    }

  private:
    void serve() {
        std::unique_lock guard(lock_);
        for (;;) {
            changed_.wait(guard, [&] { return !requests_.empty(); });
            Request& request = *requests_.front();
            requests_.pop_front();
            request.pid = ::fork();
            if (request.pid == 0)
                become_child(request, owner);
            request.done = true;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Request*> requests_;
};

Forker& forker() {
    // Never destroyed: its thread must outlive every static destructor that may still fork.
    static std::mutex lock;
    static Forker* current = nullptr;
    std::lock_guard guard(lock);
    if (current == nullptr || current->owner != ::getpid())
        current = new Forker;
    return *current;
}

}  // namespace

pid_t fork_tied(const std::function<void()>& in_child, int on_our_death) {
    const pid_t pid = forker().fork(in_child, on_our_death);
    if (pid < 0)
        throw std::runtime_error("fork");
    return pid;
}

}  // namespace kiv::test
