// What the daemon records about files dragged between machines: the drag going out, the drag
// coming in with its drop position and received files, and a drag brought back from the
// controlled peer. Each is a field of `State` under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv::daemon {

using DragClock = std::chrono::steady_clock;

// On the machine the files come from: what was sent, kept until the peer reports it placed.
struct OutgoingDrag {
    std::string peer;
    std::vector<std::filesystem::path> paths;
    std::uint64_t serial = 0;  // tells this drag from a later one to the same peer
    // The originals go to the Trash only once both hold: the peer placed them and this side's
    // own send of the set succeeded.
    bool delivered = false;
    bool placed = false;
};

// On the machine the files go to: the drag a peer announced.
struct IncomingDrag {
    enum class Phase { Announced, Dropped };
    Phase phase = Phase::Announced;
    double x = 0, y = 0;  // the drop position, once dropped
    std::string peer;
    std::string name;
    std::optional<std::vector<std::filesystem::path>> received;
    std::uint64_t serial = 0;  // of the DragStart that announced it
};

// On the controller: a drag back asked of the peer and, once the user let go here, where and
// when.
struct DragBack {
    struct Drop {
        double x = 0, y = 0;
        DragClock::time_point at;
    };
    std::optional<std::string> peer;
    DragClock::time_point asked;
    std::optional<Drop> drop;
};

}  // namespace kiv::daemon
