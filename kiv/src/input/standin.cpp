#include "input/standin.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "say.hpp"

namespace kiv::input {
namespace {

#ifdef KIV_TEST_HOOKS
// Test builds take fake monitors from KIV_TEST_MONITORS: "x,y,w,h" rectangles separated by ";".
// Anything that does not read as such gives none.
std::optional<std::vector<Rect>> fake_monitors() {
    const char* text = std::getenv("KIV_TEST_MONITORS");
    if (!text)
        return std::nullopt;
    std::vector<Rect> rects;
    std::string_view rest(text);
    while (!rest.empty()) {
        std::int32_t values[4] = {};
        for (int i = 0; i < 4; ++i) {
            auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), values[i]);
            if (error != std::errc())
                return std::nullopt;
            rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
            char separator = i < 3 ? ',' : ';';
            if (!rest.empty() && rest.front() == separator)
                rest.remove_prefix(1);
            else if (i < 3)
                return std::nullopt;
        }
        rects.push_back({values[0], values[1], values[2], values[3]});
    }
    return rects;
}
#else
std::optional<std::vector<Rect>> fake_monitors() {
    return std::nullopt;
}
#endif

}  // namespace

std::vector<Rect> local_monitors() {
    if (auto fake = fake_monitors())
        return *fake;
    debugf("monitores locais: nenhum (entrada ainda não existe nesta versão)");
    return {};
}

std::vector<std::uint32_t> monitor_numbers(const std::vector<Rect>& rects) {
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t i = 1; i <= rects.size(); ++i)
        numbers.push_back(i);
    return numbers;
}

std::optional<std::vector<Rect>> controllable_screen() {
    return fake_monitors();
}

void capture_set_peer(std::optional<PeerSetup> setup) {
    debugf("captura: {}", setup ? "par armado" : "sem par");
}

}  // namespace kiv::input
