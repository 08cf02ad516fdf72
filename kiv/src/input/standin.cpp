#include "input/standin.hpp"

#include "say.hpp"

namespace kiv::input {

std::vector<Rect> local_monitors() {
    debugf("[debug] monitores locais: nenhum (entrada ainda não existe nesta versão)");
    return {};
}

std::vector<std::uint32_t> monitor_numbers(const std::vector<Rect>& rects) {
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t i = 1; i <= rects.size(); ++i)
        numbers.push_back(i);
    return numbers;
}

std::optional<std::vector<Rect>> controllable_screen() {
    return std::nullopt;
}

void capture_set_peer(std::optional<PeerSetup> setup) {
    debugf("[debug] captura: {}", setup ? "par armado" : "sem par");
}

}  // namespace kiv::input
