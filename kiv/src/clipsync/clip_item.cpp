#include "clipsync/clip_item.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace kiv::clipsync {

Result<void> check_set_limits(const std::vector<ClipItem>& items, std::uint64_t limit_bytes) {
    auto too_large = [] { return fail("conjunto acima do limite deste dispositivo"); };
    if (items.empty() || items.size() > max_set_items)
        return too_large();
    std::uint64_t total = 0;
    for (const auto& item : items) {
        if (__builtin_add_overflow(total, item.size, &total) || total > limit_bytes)
            return too_large();
    }
    return {};
}

Result<void> check_image_set(const std::vector<ClipItem>& items) {
    if (items.size() != 1)
        return fail("uma imagem vem como um item só");
    return {};
}

Result<std::vector<std::string>> item_components(std::string_view name) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (true) {
        std::size_t end = name.find_first_of("/\\", start);
        std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) {
            return fail(fmt::format("nome de arquivo recusado: {}", text::escape_control(name)));
        }
        components.emplace_back(part);
        if (end == std::string_view::npos)
            return components;
        start = end + 1;
    }
}

}  // namespace kiv::clipsync
