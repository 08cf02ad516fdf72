#include "daemon/layout_standin.hpp"

#include "say.hpp"

namespace kiv::daemon {

void refresh_layout(State&) {
    debugf("disposição: nenhum alvo para o cursor (entrada ainda não existe nesta versão)");
}

bool ensure_capture(State&) {
    debugf("captura de entrada ainda não existe nesta versão");
    return false;
}

}  // namespace kiv::daemon
