#include "sharing_standin.hpp"

namespace kiv::transfer {

Result<std::filesystem::path> receive(channel::Channel&, std::string_view) {
    return fail("o recebimento de arquivos ainda não existe nesta versão");
}

}  // namespace kiv::transfer

namespace kiv::clipsync {

Result<clipboard::Content> receive(channel::Channel&) {
    return fail("o recebimento de imagens e arquivos copiados ainda não existe nesta versão");
}

Result<std::vector<std::filesystem::path>> receive_drop(channel::Channel&) {
    return fail("o recebimento de arquivos arrastados ainda não existe nesta versão");
}

}  // namespace kiv::clipsync
