// kiv peers: the paired devices, one line each: identifier, operating system ("-" when not
// known yet) and name, separated by tabs, in the order of the peer store.
#include <cstdio>

#include "commands.hpp"
#include "peers.hpp"
#include "text.hpp"

namespace kiv::cli {
namespace {

int list_peers(Args args) {
    if (!args.empty())
        return usage_error("uso: kiv peers");
    auto peers = identity::load_peers();
    if (peers.empty())
        std::fputs("nenhum aparelho pareado\n", stderr);
    for (const auto& peer : peers) {
        std::printf("%s\t%s\t%s\n", peer.id.c_str(),
                    text::escape_control(peer.os.value_or("-")).c_str(),
                    text::escape_control(peer.name).c_str());
    }
    return 0;
}

const Registration peers_registration({"peers", "peers                os aparelhos pareados",
                                       list_peers});

}  // namespace
}  // namespace kiv::cli
