#include "channel/desk_rules.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>

#include "text.hpp"

namespace kiv::channel {

namespace {

std::uint64_t round_trip(const ClockSample& s) {
    return s.received < s.sent ? 0 : s.received - s.sent;
}

// floor((a + b) / 2) without overflowing.
std::uint64_t midpoint(std::uint64_t a, std::uint64_t b) {
    return a / 2 + b / 2 + (a & b & 1);
}

std::int64_t saturating_difference(std::uint64_t a, std::uint64_t b) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (a >= b)
        return a - b > max ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(a - b);
    return b - a > max ? std::numeric_limits<std::int64_t>::min()
                       : -static_cast<std::int64_t>(b - a);
}

std::string joined(std::span<const std::string> names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

std::optional<std::int64_t> clock_offset(std::span<const ClockSample> samples) {
    const ClockSample* best = nullptr;
    for (const ClockSample& s : samples) {
        if (best == nullptr || round_trip(s) < round_trip(*best))
            best = &s;
    }
    if (best == nullptr)
        return std::nullopt;
    return saturating_difference(best->host, midpoint(best->sent, best->received));
}

std::optional<std::string> choose_codec(std::span<const std::string> viewer_codecs) {
    auto found = std::ranges::find_if(
        viewer_codecs, [](const std::string& c) { return c == "hevc" || c == "h264"; });
    if (found == viewer_codecs.end())
        return std::nullopt;
    return *found;
}

std::string no_common_codec_reason(std::span<const std::string> viewer_codecs) {
    return fmt::format("nenhum formato de vídeo em comum ({})", joined(viewer_codecs));
}

std::string viewer_codecs_error(std::string_view viewer_name,
                                std::span<const std::string> viewer_codecs) {
    return fmt::format("{} só mostra {}", text::escape_control(viewer_name),
                       text::escape_control(joined(viewer_codecs)));
}

RateLimits rate_limits(std::uint32_t max_kbps) {
    std::uint32_t asked = std::max<std::uint32_t>(max_kbps, 2000);
    return {.floor = std::min<std::uint32_t>(asked, 8000),
            .ceiling = std::min<std::uint32_t>(asked, 200000),
            .start = std::min<std::uint32_t>(asked, 20000)};
}

std::uint32_t desk_fps(std::uint32_t requested_fps) {
    return std::clamp<std::uint32_t>(requested_fps, 10, 120);
}

std::optional<PixelSize> virtual_display_size(std::optional<PixelSize> view) {
    if (!view || view->width < 640 || view->height < 480)
        return std::nullopt;
    return PixelSize{view->width & ~1u, view->height & ~1u};
}

std::string desk_name(std::string_view device_name, std::uint32_t monitor_index) {
    return fmt::format("{} · monitor {}", device_name, std::uint64_t{monitor_index} + 1);
}

std::uint32_t offered_monitors(std::size_t physical_monitors) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(physical_monitors, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::uint16_t> desk_dial_port(const DeskSource& source,
                                            std::optional<std::uint16_t> discovered) {
    if (source.port != 0)
        return source.port;
    if (discovered && *discovered != 0)
        return discovered;
    return std::nullopt;
}

}  // namespace kiv::channel
