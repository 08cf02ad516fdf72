#include "clipboard/backend.hpp"

namespace kiv::clipboard {

Result<std::unique_ptr<Backend>> open_system() {
    return fail("nenhuma tela X acessível para a área de transferência");
}

}  // namespace kiv::clipboard
