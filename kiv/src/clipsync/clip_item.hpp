// The checks a receiver applies to an offer of a copied or dragged set before it stores anything:
// the set's size limits and the item names, which come from the peer and become paths under the
// receiver's folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "channel/msg_file.hpp"
#include "error.hpp"

namespace kiv::clipsync {

using channel::ClipItem;

inline constexpr std::size_t max_set_items = 2000;

// "conjunto acima do limite deste dispositivo" unless the set has 1 to `max_set_items` items
// whose sizes add up (without overflow) to at most `limit_bytes`.
Result<void> check_set_limits(const std::vector<ClipItem>& items, std::uint64_t limit_bytes);

// An image travels as exactly one item: "uma imagem vem como um item só".
Result<void> check_image_set(const std::vector<ClipItem>& items);

// The components of an item name split at "/" and "\"; "nome de arquivo recusado: {}" when a
// component is empty, "." or "..", or holds ":" or a NUL character.
Result<std::vector<std::string>> item_components(std::string_view name);

}  // namespace kiv::clipsync
