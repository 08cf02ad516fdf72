#include "audio/service_standin.hpp"

#include "say.hpp"

namespace kiv::audio {

void start(Hooks) {
    debugf("som: serviço ainda não existe nesta versão");
}

Result<void> accept(const ChannelRef&, std::string_view, std::string_view) {
    return fail("o som ainda não existe nesta versão");
}

void call_received(Connector, std::string_view peer_name) {
    debugf("som: chamada de {} ignorada (o som ainda não existe nesta versão)", peer_name);
}

void yield_to(std::string_view peer_name, std::uint64_t since) {
    debugf("som: {} ligou o som em {} (o som ainda não existe nesta versão)", peer_name, since);
}

}  // namespace kiv::audio
