#include "stream/standin.hpp"

namespace kiv::stream::desk {

Result<void> serve(const std::shared_ptr<channel::Channel>&, std::string_view) {
    return fail("a mesa remota ainda não existe nesta versão");
}

}  // namespace kiv::stream::desk
