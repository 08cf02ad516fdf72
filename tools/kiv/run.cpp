// kiv run: the daemon in the foreground.
#include <cstdio>

#include "commands.hpp"

namespace kiv::cli {
namespace {

int run(Args) {
    std::fputs("o daemon ainda não existe nesta versão\n", stderr);
    return 1;
}

const Registration registration({"run", "run                  o daemon em primeiro plano", run});

}  // namespace
}  // namespace kiv::cli
