#include "transfer/names.hpp"

#include <algorithm>
#include <array>

namespace kiv::transfer {
namespace {

bool reserved_stem(std::string_view stem) {
    std::string upper(stem);
    std::ranges::transform(upper, upper.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    constexpr std::array<std::string_view, 6> names{"CON", "PRN",    "AUX",
                                                    "NUL", "CONIN$", "CONOUT$"};
    if (std::ranges::find(names, upper) != names.end())
        return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '0' && upper[3] <= '9';
}

}  // namespace

std::string clean_name(std::string_view part) {
    auto end = part.find_last_not_of(". ");
    if (end == std::string_view::npos)
        return "arquivo";
    std::string trimmed(part.substr(0, end + 1));
    if (reserved_stem(std::string_view(trimmed).substr(0, trimmed.find('.'))))
        return "_" + trimmed;
    return trimmed;
}

}  // namespace kiv::transfer
