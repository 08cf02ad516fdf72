#include "channel/arrange_rules.hpp"

#include <algorithm>
#include <cmath>

namespace kiv::channel {

using settings::Edge;
using settings::Placement;

namespace {

// Below this a received offset counts as the one already stored.
constexpr double same_offset = 0.02;

double clamped_offset(double offset) {
    if (std::isnan(offset))
        return 0;
    return std::clamp(offset, 0.0, 1.0);
}

struct FreePosition {
    double x = 0;
    double y = 0;
};

// The sender measures its free position in its own widths and heights, from its screens to
// ours; stored, it runs from ours to its, in ours.
std::optional<FreePosition> free_position(const Arrange& message, std::optional<Extent> peer,
                                          std::optional<Extent> local) {
    if (!message.x || !message.y || !peer || !local || local->width < 1 || local->height < 1)
        return std::nullopt;
    FreePosition position{
        -*message.x * static_cast<double>(peer->width) / static_cast<double>(local->width),
        -*message.y * static_cast<double>(peer->height) / static_cast<double>(local->height)};
    // A position that overflowed would be written as null and lose one coordinate.
    if (!std::isfinite(position.x) || !std::isfinite(position.y))
        return std::nullopt;
    return position;
}

bool already_stored(const Placement& stored, Edge side, double offset,
                    const std::optional<FreePosition>& position) {
    if (stored.edge != side || std::abs(stored.offset - offset) >= same_offset)
        return false;
    if (stored.x && stored.y)
        return position && position->x == *stored.x && position->y == *stored.y;
    return !stored.x && !stored.y && !position;
}

bool newer_than_stored(const Arrange& message, const Placement& stored) {
    if (stored.at != message.at)
        return stored.at < message.at;
    return message.x.has_value() || !stored.x.has_value();
}

}  // namespace

std::optional<Extent> monitors_extent(std::span<const Rect> monitors) {
    if (monitors.empty())
        return std::nullopt;
    std::int64_t left = monitors[0].x, top = monitors[0].y;
    std::int64_t right = left, bottom = top;
    for (const Rect& m : monitors) {
        left = std::min<std::int64_t>(left, m.x);
        top = std::min<std::int64_t>(top, m.y);
        right = std::max<std::int64_t>(right, std::int64_t{m.x} + m.w);
        bottom = std::max<std::int64_t>(bottom, std::int64_t{m.y} + m.h);
    }
    return Extent{right - left, bottom - top};
}

bool creates_default_placement(std::string_view self_id, std::string_view peer_id) {
    // char_traits<char> compares as unsigned bytes, and a prefix sorts before the longer text.
    return self_id <= peer_id;
}

Arrange arrange_from_placement(const Placement& placement) {
    return {.side = settings::opposite(placement.edge),
            .offset = placement.offset,
            .x = placement.x,
            .y = placement.y,
            .at = placement.at};
}

Placement default_placement() {
    return {.edge = Edge::Right, .offset = 0.5, .x = std::nullopt, .y = std::nullopt, .at = 1};
}

std::optional<Placement> take_arrange(const Arrange& message,
                                      const std::optional<Placement>& stored,
                                      std::optional<Extent> peer_monitors,
                                      std::optional<Extent> local_monitors) {
    double offset = clamped_offset(message.offset);
    auto position = free_position(message, peer_monitors, local_monitors);
    if (stored && (already_stored(*stored, message.side, offset, position) ||
                   !newer_than_stored(message, *stored)))
        return std::nullopt;
    Placement taken{.edge = message.side,
                    .offset = offset,
                    .x = std::nullopt,
                    .y = std::nullopt,
                    .at = message.at};
    if (position) {
        taken.x = position->x;
        taken.y = position->y;
    }
    return taken;
}

std::string_view side_words(Edge side) {
    switch (side) {
        case Edge::Left:
            return "à esquerda";
        case Edge::Right:
            return "à direita";
        case Edge::Top:
            return "acima";
        case Edge::Bottom:
            return "abaixo";
    }
    return "";
}

}  // namespace kiv::channel
