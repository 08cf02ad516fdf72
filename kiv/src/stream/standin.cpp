#include "stream/standin.hpp"

#include "channel/socket.hpp"
#include "input/capture.hpp"
#include "say.hpp"

namespace kiv::mirror {

Result<void> serve(const std::shared_ptr<channel::Channel>&, std::string_view, std::string_view,
                   std::optional<input::Rect>) {
    return fail("o espelhamento de celular ainda não existe nesta versão");
}

std::vector<std::string> mirroring() {
    return {};
}

void stop(std::string_view phone_id) {
    debugf("espelhamento de {}: nada a parar (ainda não existe nesta versão)", phone_id);
}

}  // namespace kiv::mirror

namespace kiv::superhost {

void set_enabled(bool on) {
    debugf("super host {} (ainda não existe nesta versão)", on ? "ligado" : "desligado");
}

void source_ready(std::string_view peer_id, std::string_view, sockaddr_in address,
                  std::uint32_t monitors) {
    debugf("super host: {} oferece {} monitores em {}:{} (ainda não existe nesta versão)", peer_id,
           monitors, channel::ip_text(address.sin_addr), ntohs(address.sin_port));
}

void source_gone(std::string_view peer_id) {
    debugf("super host: {} saiu (ainda não existe nesta versão)", peer_id);
}

std::vector<std::pair<std::string, std::uint32_t>> open_desks() {
    return {};
}

}  // namespace kiv::superhost
