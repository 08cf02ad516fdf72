#include "clipboard/limit.hpp"

#include <cstdlib>
#include <limits>
#include <string_view>

namespace kiv::clipboard {
namespace {

std::uint64_t parse_mb(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return DEFAULT_MAX_MB;
    std::uint64_t value = 0;
    for (char c : text) {
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value))
            return DEFAULT_MAX_MB;
    }
    return value;
}

}  // namespace

std::uint64_t max_bytes() {
    const char* setting = std::getenv("KIV_CLIPBOARD_MAX_MB");
    std::uint64_t mb = setting ? parse_mb(setting) : DEFAULT_MAX_MB;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(mb, MIB, &bytes))
        return std::numeric_limits<std::uint64_t>::max();
    return bytes;
}

}  // namespace kiv::clipboard
