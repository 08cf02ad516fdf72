#include "shell/launch.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include "thread.hpp"

extern char** environ;

namespace tessaloom {

void launch_detached(const std::vector<std::string>& argv) {
    if (argv.empty())
        return;
    std::vector<char*> pointers;
    for (const auto& arg : argv)
        pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0)
        return;
    (void)kiv::spawn([child] { waitpid(child, nullptr, 0); });
}

}  // namespace tessaloom
