#include "input/tracker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace kiv::input {
namespace {

using settings::Edge;

std::int64_t right_of(const Rect& r) {
    return std::int64_t(r.x) + r.w - 1;
}
std::int64_t bottom_of(const Rect& r) {
    return std::int64_t(r.y) + r.h - 1;
}

// `value` kept inside [low, high]; `low` wins when the range is empty.
template <class T>
T clamped(T value, T low, T high) {
    return std::max(low, std::min(value, high));
}

std::int64_t distance(const Rect& r, std::int64_t px, std::int64_t py) {
    std::int64_t across = std::max<std::int64_t>({0, r.x - px, px - right_of(r)});
    std::int64_t down = std::max<std::int64_t>({0, r.y - py, py - bottom_of(r)});
    return across + down;
}

// The rectangle nearest to the point; the earlier one on a tie. `rects` is not empty.
const Rect& nearest(std::span<const Rect> rects, std::int64_t px, std::int64_t py) {
    const Rect* best = &rects.front();
    std::int64_t best_distance = distance(*best, px, py);
    for (const auto& r : rects.subspan(1)) {
        if (auto d = distance(r, px, py); d < best_distance) {
            best = &r;
            best_distance = d;
        }
    }
    return *best;
}

bool peer_contains(std::span<const Rect> rects, double px, double py) {
    return std::ranges::any_of(rects, [&](const Rect& r) {
        return r.x <= px && px <= double(right_of(r)) && r.y <= py && py <= double(bottom_of(r));
    });
}

bool local_contains(std::span<const Rect> rects, std::int64_t px, std::int64_t py) {
    return std::ranges::any_of(rects, [&](const Rect& r) {
        return r.x <= px && px < std::int64_t(r.x) + r.w && r.y <= py &&
               py < std::int64_t(r.y) + r.h;
    });
}

// Inclusive pixel ranges along an edge.
using Span = std::pair<std::int64_t, std::int64_t>;
constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t HIGHEST = std::numeric_limits<std::int64_t>::max();

void cut(std::vector<Span>& spans, Span removed) {
    std::vector<Span> kept;
    for (auto [lo, hi] : spans) {
        if (removed.second < lo || removed.first > hi) {
            kept.push_back({lo, hi});
            continue;
        }
        if (lo < removed.first)
            kept.push_back({lo, removed.first - 1});
        if (hi > removed.second)
            kept.push_back({removed.second + 1, hi});
    }
    spans = std::move(kept);
}

// The line just beyond `m`'s edge, where a neighbour would continue it.
std::int64_t beyond_line(const Rect& m, Edge edge) {
    switch (edge) {
        case Edge::Left:
            return std::int64_t(m.x) - 1;
        case Edge::Right:
            return std::int64_t(m.x) + m.w;
        case Edge::Top:
            return std::int64_t(m.y) - 1;
        case Edge::Bottom:
            return std::int64_t(m.y) + m.h;
    }
    return 0;
}

EdgeSegment segment_of(const Rect& m, Edge edge, Span span) {
    auto lo = saturate_i32(span.first), end = saturate_i32(span.second + 1);
    std::int32_t line = edge == Edge::Left    ? m.x
                        : edge == Edge::Top   ? m.y
                        : edge == Edge::Right ? saturate_i32(std::int64_t(m.x) + m.w)
                                              : saturate_i32(std::int64_t(m.y) + m.h);
    if (along_y(edge))
        return {line, lo, line, end, edge};
    return {lo, line, end, line, edge};
}

}  // namespace

Tracker Tracker::with_peer(Edge edge, std::vector<Rect> local, std::vector<Rect> remote,
                           double scale, Instant now) {
    std::erase_if(remote, [](const Rect& r) { return r.w <= 1 || r.h <= 1; });
    if (remote.empty())
        remote.push_back({0, 0, 2, 2});
    Tracker t;
    t.min_x = t.min_y = INFINITY;
    t.max_x = t.max_y = -INFINITY;
    for (const auto& r : remote) {
        t.min_x = std::min(t.min_x, double(r.x));
        t.min_y = std::min(t.min_y, double(r.y));
        t.max_x = std::max(t.max_x, double(right_of(r)));
        t.max_y = std::max(t.max_y, double(bottom_of(r)));
    }
    t.crossing = local.empty() ? Rect{0, 0, 1, 1} : local.front();
    t.local = std::move(local);
    t.remote = std::move(remote);
    t.scale = scale;
    t.entered = now;
    t.edge = edge;
    return t;
}

EntryPoint Tracker::clamped_to_peer(double px, double py) const {
    px = clamped(px, min_x, max_x);
    py = clamped(py, min_y, max_y);
    const Rect& r = nearest(remote, round_i32(px), round_i32(py));
    return {clamped(px, double(r.x), double(right_of(r))),
            clamped(py, double(r.y), double(bottom_of(r)))};
}

std::optional<EntryPoint> Tracker::try_enter(std::int32_t local_x, std::int32_t local_y,
                                             Instant now) {
    if (local.empty())
        return std::nullopt;
    const Rect m = nearest(local, local_x, local_y);
    std::int64_t right = right_of(m), bottom = bottom_of(m);
    bool beyond = edge == Edge::Left    ? local_x <= m.x
                  : edge == Edge::Right ? local_x >= right
                  : edge == Edge::Top   ? local_y <= m.y
                                        : local_y >= bottom;
    if (!beyond)
        return std::nullopt;
    std::int64_t xc = clamped<std::int64_t>(local_x, m.x, right);
    std::int64_t yc = clamped<std::int64_t>(local_y, m.y, bottom);
    std::int64_t along = along_y(edge) ? yc : xc;
    if (window && (along < window->lo || along > window->hi))
        return std::nullopt;
    if (corners) {
        std::int64_t start = along_y(edge) ? m.y : m.x;
        std::int64_t length = along_y(edge) ? m.h : m.w;
        if (along < start + CORNER || along > start + length - (CORNER + 1))
            return std::nullopt;
    }
    std::int64_t probe_x = edge == Edge::Left    ? std::int64_t(m.x) - 1
                           : edge == Edge::Right ? std::int64_t(m.x) + m.w
                                                 : xc;
    std::int64_t probe_y = edge == Edge::Top      ? std::int64_t(m.y) - 1
                           : edge == Edge::Bottom ? std::int64_t(m.y) + m.h
                                                  : yc;
    if (local_contains(local, probe_x, probe_y))
        return std::nullopt;

    double fx = double(xc - m.x) / double(std::max<std::int64_t>(std::int64_t(m.w) - 1, 1));
    double fy = double(yc - m.y) / double(std::max<std::int64_t>(std::int64_t(m.h) - 1, 1));
    double px = 0, py = 0;
    if (along_y(edge)) {
        px = edge == Edge::Left ? max_x : min_x;
        py = window ? min_y + (double(yc) - window->y) : min_y + fy * (max_y - min_y);
    } else {
        py = edge == Edge::Top ? max_y : min_y;
        px = window ? min_x + (double(xc) - window->x) : min_x + fx * (max_x - min_x);
    }
    EntryPoint point = clamped_to_peer(px, py);
    x = point.x;
    y = point.y;
    push = 0;
    crossing = m;
    entered = now;
    return point;
}

Step Tracker::advance(std::int32_t dx, std::int32_t dy, Instant now) {
    double nx = x + scale * dx, ny = y + scale * dy;
    double new_x = nx, new_y = ny;
    if (!peer_contains(remote, nx, ny)) {
        const Rect& a = nearest(remote, round_i32(x), round_i32(y));
        new_x = peer_contains(remote, nx, y) ? nx : clamped(nx, double(a.x), double(right_of(a)));
        const Rect& b = nearest(remote, round_i32(new_x), round_i32(y));
        new_y =
            peer_contains(remote, new_x, ny) ? ny : clamped(ny, double(b.y), double(bottom_of(b)));
    }
    x = new_x;
    y = new_y;

    double pushed = edge == Edge::Left    ? nx - new_x
                    : edge == Edge::Right ? new_x - nx
                    : edge == Edge::Top   ? ny - new_y
                                          : new_y - ny;
    bool settled = now >= entered && now - entered >= GRACE;
    push = pushed > 0 && settled ? push + pushed : 0;
    if (push < PUSH_TO_LEAVE)
        return {Step::Move{new_x, new_y, scale * dx, scale * dy}};

    const Rect& c = crossing;
    std::int64_t right = right_of(c), bottom = bottom_of(c);
    std::int64_t lx = 0, ly = 0;
    if (window) {
        lx = clamped<std::int64_t>(round_i32(window->x + (new_x - min_x)), c.x, right);
        ly = clamped<std::int64_t>(round_i32(window->y + (new_y - min_y)), c.y, bottom);
    } else {
        lx = c.x + std::int64_t(round_i32(double(std::int64_t(c.w) - 1) * (new_x - min_x) /
                                          std::max(max_x - min_x, 1.0)));
        ly = c.y + std::int64_t(round_i32(double(std::int64_t(c.h) - 1) * (new_y - min_y) /
                                          std::max(max_y - min_y, 1.0)));
    }
    switch (edge) {
        case Edge::Left:
            lx = std::int64_t(c.x) + REAPPEAR_INSET;
            break;
        case Edge::Right:
            lx = right - REAPPEAR_INSET;
            break;
        case Edge::Top:
            ly = std::int64_t(c.y) + REAPPEAR_INSET;
            break;
        case Edge::Bottom:
            ly = bottom - REAPPEAR_INSET;
            break;
    }
    return {Step::Leave{saturate_i32(lx), saturate_i32(ly)}};
}

std::vector<EdgeSegment> Tracker::crossing_segments() const {
    std::vector<EdgeSegment> segments;
    const bool vertical = along_y(edge);
    for (const auto& m : local) {
        std::int64_t start = vertical ? m.y : m.x;
        std::int64_t length = vertical ? m.h : m.w;
        if (length <= 0)
            continue;
        std::vector<Span> spans{{start, start + length - 1}};
        if (window) {
            cut(spans, {LOWEST, std::int64_t(window->lo) - 1});
            cut(spans, {std::int64_t(window->hi) + 1, HIGHEST});
        }
        if (corners) {
            cut(spans, {LOWEST, start + CORNER - 1});
            cut(spans, {start + length - CORNER, HIGHEST});
        }
        const std::int64_t line = beyond_line(m, edge);
        for (const auto& other : local) {
            std::int64_t other_start = vertical ? other.x : other.y;
            std::int64_t other_length = vertical ? other.w : other.h;
            if (line >= other_start && line < other_start + other_length) {
                std::int64_t from = vertical ? other.y : other.x;
                cut(spans, {from, from + (vertical ? other.h : other.w) - 1});
            }
        }
        for (const auto& span : spans)
            segments.push_back(segment_of(m, edge, span));
    }
    return segments;
}

void Tracker::carry_from(const Tracker& earlier) {
    EntryPoint point = clamped_to_peer(earlier.x, earlier.y);
    x = point.x;
    y = point.y;
    entered = earlier.entered;
    push = earlier.push;
    crossing = earlier.crossing;
}

}  // namespace kiv::input
