// The virtual cursor on a peer's monitors while this machine's keyboard and mouse act there.
// Pure geometry with an injected clock: whether a local cursor position at the edge may cross
// and where it lands (`try_enter`), where each mouse movement takes the virtual cursor, and when
// pushing back toward home returns control with the local point where the cursor reappears
// (`advance`). Allocation-free after construction.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "input/geometry.hpp"

namespace kiv::input {

struct Step {
    struct Move {
        double x = 0, y = 0;    // new virtual position on the peer
        double dx = 0, dy = 0;  // scaled deltas
        bool operator==(const Move&) const = default;
    };
    struct Leave {
        std::int32_t x = 0, y = 0;  // where the real cursor reappears here
        bool operator==(const Leave&) const = default;
    };
    std::variant<Move, Leave> kind;
    bool operator==(const Step&) const = default;
};

struct EntryPoint {
    double x = 0, y = 0;
    bool operator==(const EntryPoint&) const = default;
};

struct Tracker {
    // Pushes of this much toward home, at least GRACE after entry, end the stay on the peer.
    static constexpr double PUSH_TO_LEAVE = 12;
    static constexpr std::chrono::milliseconds GRACE{300};
    // No crossing this close to a monitor's corner when `corners` is set.
    static constexpr std::int64_t CORNER = 48;
    // The reappear point lies this far inside the monitor the cursor left through.
    static constexpr std::int32_t REAPPEAR_INSET = 4;

    std::optional<Window> window;
    std::vector<Rect> local;
    std::vector<Rect> remote;  // never empty
    Instant entered{};
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // inclusive bounding box of `remote`
    double scale = 1;
    double x = 0, y = 0;
    double push = 0;
    Rect crossing;
    bool corners = false;
    settings::Edge edge = settings::Edge::Right;

    static Tracker with_peer(settings::Edge edge, std::vector<Rect> local, std::vector<Rect> remote,
                             double scale, Instant now);

    std::optional<EntryPoint> try_enter(std::int32_t local_x, std::int32_t local_y, Instant now);
    Step advance(std::int32_t dx, std::int32_t dy, Instant now);

    // The stretches of the local monitors' edges where `try_enter` may cross, for a system that
    // reports pushes against chosen edges only.
    std::vector<EdgeSegment> crossing_segments() const;

    // Continues the stay of `earlier` (position kept inside this tracker's monitors, entry time,
    // push and the monitor crossed), so that re-arming while engaged does not move the cursor.
    void carry_from(const Tracker& earlier);

  private:
    EntryPoint clamped_to_peer(double px, double py) const;
};

}  // namespace kiv::input
