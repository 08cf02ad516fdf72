#include "sharing_standin.hpp"

namespace kiv::transfer {

Result<std::filesystem::path> receive(channel::Channel&, std::string_view) {
    return fail("o recebimento de arquivos ainda não existe nesta versão");
}

}  // namespace kiv::transfer
