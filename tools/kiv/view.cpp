// kiv view --stream: the image window a paired peer's stream opens, started by the daemon with
// the request on standard input (see stream/window_request.hpp); not meant to be run by hand.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "commands.hpp"
#include "say.hpp"
#include "stream/window_child.hpp"

namespace kiv::cli {
namespace {

int view(Args args) {
    if (args.size() != 1 || args[0] != "--stream")
        return usage_error("uso: kiv view --stream");
    const int code = stream::run_window_child(STDIN_FILENO, STDOUT_FILENO);
    say_flush();
    std::fflush(nullptr);
    // The receive thread may still run: leave without destroying what it uses.
    std::_Exit(code);
}

const Registration view_registration(
    {"view", "view --stream  a janela de imagem de um pareado (iniciada pelo daemon)", view});

}  // namespace
}  // namespace kiv::cli
