// Child processes that die with the test process, however it ends (a failed assertion, an X
// error's exit, a crash, or a SIGKILL from the test runner's timeout).
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>

namespace kiv::test {

// Forks a child that runs `in_child` (which ends by exec or _exit) and is sent `on_our_death`
// when this process ends. The kernel sends it when the *thread* that forked ends, so every fork
// is made by one thread that lives as long as the process. `in_child` runs in the copy of that
// thread: it must only set up the child (descriptors, environment) and exec.
pid_t fork_tied(const std::function<void()>& in_child, int on_our_death = SIGKILL);

}  // namespace kiv::test
