// The window loop's rules that need no window system, shared by the X11 window and the headless
// stand-in and tested in virtual time: where the picture sits in the window (letterboxed, aspect
// kept) and where a pointer falls on it, when full screen is asked for again, and when the
// snapshot is taken and the window closes after the stream ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "view/view.hpp"

namespace kiv::view {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The event loop wakes at least this often.
inline constexpr auto LOOP_WAIT = std::chrono::milliseconds(20);
inline constexpr int FULLSCREEN_RETRIES = 5;
inline constexpr auto FULLSCREEN_RETRY_AFTER = std::chrono::seconds(2);
// The window's first content size.
inline constexpr int FIRST_WIDTH = 960;
inline constexpr int FIRST_HEIGHT = 600;

struct Area {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const Area&) const = default;
};

// The picture fitted into an output of width × height, aspect kept and centred; the whole
// output while no picture size is known.
Area letterbox(int width, int height, std::optional<PixelSize> picture);

// A pixel of the output as fractions of the shown picture, clamped into 0 … 1.
Point picture_fraction(double x, double y, const Area& shown);

// Asks for full screen again, at most FULLSCREEN_RETRIES times, each more than
// FULLSCREEN_RETRY_AFTER after the previous attempt (or the start), while it has not taken.
class FullscreenKeeper {
  public:
    explicit FullscreenKeeper(Instant start) : last_attempt_(start) {}
    // Whether to try again now; counts the retry when it says yes.
    bool retry_due(Instant now, bool fullscreen);
    int retries() const { return retries_; }

  private:
    Instant last_attempt_;
    int retries_ = 0;
};

// KIV_VIEW_SNAPSHOT (a path) and KIV_VIEW_SNAPSHOT_AFTER (seconds, a decimal number).
struct SnapshotRequest {
    std::optional<std::filesystem::path> path;
    std::optional<double> after_seconds;

    static SnapshotRequest parse(const char* path, const char* after);
    static SnapshotRequest from_env();
};

// When the loop takes the snapshot (at most once) and when it ends after the stream.
class Schedule {
  public:
    Schedule(SnapshotRequest request, std::chrono::milliseconds linger, Instant start);

    struct Due {
        std::optional<std::filesystem::path> snapshot;  // take it now, to this path
        bool close = false;                             // the linger after the end has passed
    };
    Due at(Instant now, bool ended);

  private:
    SnapshotRequest request_;
    std::chrono::milliseconds linger_;
    Instant start_;
    std::optional<Instant> ended_at_;
};

// The window's content size for a new picture size outside full screen: pixels over the
// backing scale, never enlarged by a scale below 1.
std::pair<int, int> content_size(PixelSize picture, double scale);

}  // namespace kiv::view
