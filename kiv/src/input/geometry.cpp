#include "input/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kiv::input {
namespace {

using settings::Edge;

// `value` kept inside [low, high]; `low` wins when the range is empty (NaN gives `low`).
double clamped(double value, double low, double high) {
    return std::max(low, std::min(value, high));
}

// The bounding box of a list: smallest x and y, largest x + w and y + h.
struct Box {
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    double width() const { return max_x - min_x; }
    double height() const { return max_y - min_y; }
};

Box box_of(const std::vector<Rect>& rects) {
    Box box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& r : rects) {
        box.min_x = std::min(box.min_x, double(r.x));
        box.min_y = std::min(box.min_y, double(r.y));
        box.max_x = std::max(box.max_x, double(r.x) + r.w);
        box.max_y = std::max(box.max_y, double(r.y) + r.h);
    }
    return box;
}

struct Point {
    double x = 0, y = 0;
};

// Top-left corner of the peer group drawn beside the local one at `edge`.
Point origin_beside(const Box& local, const Box& remote, Edge edge, double offset) {
    double gap = 0.012 * std::max(local.width(), local.height());
    double along_y = local.min_y + offset * (local.height() - remote.height());
    double along_x = local.min_x + offset * (local.width() - remote.width());
    switch (edge) {
        case Edge::Left:
            return {local.min_x - remote.width() - gap, along_y};
        case Edge::Right:
            return {local.max_x + gap, along_y};
        case Edge::Top:
            return {along_x, local.min_y - remote.height() - gap};
        case Edge::Bottom:
            return {along_x, local.max_y + gap};
    }
    return {};
}

}  // namespace

bool along_y(settings::Edge edge) {
    return edge == settings::Edge::Left || edge == settings::Edge::Right;
}

std::vector<Rect> local_monitors(Platform& platform) {
    auto displays = platform.displays();
    if (!displays)
        return {};
    if (displays->rects.size() > MAX_DISPLAYS)
        displays->rects.resize(MAX_DISPLAYS);
    return std::move(displays->rects);
}

std::vector<Rect> local_monitors() {
    return local_monitors(platform());
}

std::vector<std::uint32_t> monitor_numbers(Platform& platform, const std::vector<Rect>& rects) {
    std::vector<Rect> numbered;  // active displays in numbering order: main first
    if (auto displays = platform.displays()) {
        auto count = std::min(displays->rects.size(), MAX_DISPLAYS);
        if (displays->main < count)
            numbered.push_back(displays->rects[displays->main]);
        for (std::size_t i = 0; i < count; ++i) {
            if (i != displays->main)
                numbered.push_back(displays->rects[i]);
        }
    }
    std::vector<std::uint32_t> numbers;
    numbers.reserve(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        auto found = std::ranges::find(numbered, rects[i]);
        auto index = found != numbered.end() ? std::size_t(found - numbered.begin()) : i;
        numbers.push_back(static_cast<std::uint32_t>(index + 1));
    }
    return numbers;
}

std::vector<std::uint32_t> monitor_numbers(const std::vector<Rect>& rects) {
    return monitor_numbers(platform(), rects);
}

std::optional<std::vector<Rect>> controllable_screen(Platform& platform) {
    if (std::getenv("KIV_NO_INPUT"))
        return std::nullopt;
    if (!platform.usable())
        return std::nullopt;
    auto monitors = local_monitors(platform);
    if (monitors.empty())
        return std::nullopt;
    return monitors;
}

std::optional<std::vector<Rect>> controllable_screen() {
    return controllable_screen(platform());
}

std::optional<Window> window_for(const std::vector<Rect>& local, const std::vector<Rect>& remote,
                                 settings::Edge edge, double offset,
                                 std::optional<PlacementXY> xy) {
    if (local.empty() || remote.empty())
        return std::nullopt;
    Box mine = box_of(local);
    Box theirs = box_of(remote);
    double least = 0.15 * std::min(mine.width(), mine.height());
    Point origin = xy ? Point{mine.min_x + xy->x * mine.width(), mine.min_y + xy->y * mine.height()}
                      : origin_beside(mine, theirs, edge, offset);

    bool vertical = along_y(edge);
    double a = vertical ? mine.min_y : mine.min_x;
    double b = vertical ? mine.max_y : mine.max_x;
    double o = vertical ? origin.y : origin.x;
    double extent = vertical ? theirs.height() : theirs.width();
    double t = a, u = b;
    if (!std::isnan(o + extent)) {
        t = std::max(a, o);
        u = std::min(b, o + extent);
    }
    if (least > u - t) {
        double half = least / 2;
        double centre = clamped(o + extent / 2, a + half, b - half);
        t = centre - half;
        u = centre + half;
    }
    std::int32_t hi = std::isnan(u) ? -1 : truncate_i32(std::ceil(u) - 1);
    return Window{origin.x, origin.y, floor_i32(t), hi};
}

}  // namespace kiv::input
