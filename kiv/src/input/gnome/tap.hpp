// The capture of the GNOME backend, through the program's own shell extension (the compositor
// offers programs no other way to see input). The extension reports pushes against the edges
// registered with it; the cursor is detached by its grab, during which it hands over every
// input event. `ShellEvents` turns what it reports into the seam's tap events; `ShellTap` is the
// tap thread: it registers the edges (again after the shell or the extension came back) and
// hands the events to the capture in the order they came.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gnome/extension.hpp"
#include "input/grabbed_input.hpp"
#include "input/platform.hpp"

namespace kiv::input::gnome {

// A pause this long between pushes means the pointer left the edge meanwhile.
inline constexpr std::chrono::milliseconds PUSH_PAUSE{250};

// How long after this program moved the pointer the extension may still report a push of it.
inline constexpr std::chrono::milliseconds OWN_MOVE_ECHO{500};

// When this program last moved the pointer itself, from any thread. The extension reports every
// push against an edge, whoever moved the pointer: a push made by a move posted here (a pointer
// brought in from another computer lands at the edge it came through) is no push of the user's.
class OwnMoves {
  public:
    void moved(Instant at) { at_.store(at.time_since_epoch().count()); }
    bool recent(Instant now) const {
        auto at = at_.load();
        return at != NEVER && now - Instant(Instant::duration(at)) < OWN_MOVE_ECHO;
    }

  private:
    static constexpr Instant::rep NEVER = std::numeric_limits<Instant::rep>::min();
    std::atomic<Instant::rep> at_{NEVER};
};

class ShellEvents {
  public:
    explicit ShellEvents(std::shared_ptr<const OwnMoves> own_moves = nullptr)
        : own_moves_(std::move(own_moves)) {}
    // The push as a motion at the edge with the push as its delta; after a pause, first a still
    // motion just inside the edge, so that the push gathered before is forgotten. Before it, the
    // left button pressed or released when that changed since the last push (learnt late). Marked
    // as posted here right after a move of this program's own.
    std::vector<TapEvent> on_push(const kiv::gnome::shell::Push& push, Instant now);
    // Nothing for what the seam has no event for (other buttons, empty motion).
    std::optional<TapEvent> on_input(const kiv::gnome::shell::Input& input);
    // A grab starts: keys seen before are no longer known to be held.
    void grabbed() {
        input_.grabbed();
        left_held_.reset();
    }
    // The pixel at which the pointer last pushed: the barrier of a right or bottom edge lies on
    // the line just beyond the screen, where the pointer put back would push at once again.
    std::pair<std::int32_t, std::int32_t> crossed_at() const;

  private:
    std::shared_ptr<const OwnMoves> own_moves_;
    GrabbedInput input_;
    double x_ = 0, y_ = 0;
    settings::Edge edge_ = settings::Edge::Left;
    std::optional<Instant> pushed_at_;
    // As the last push said; unknown after a grab, during which the capture saw the buttons.
    std::optional<bool> left_held_;
};

class ShellTap {
  public:
    ShellTap(kiv::gnome::Extension& extension, std::string version, Platform::TapCallback callback,
             std::shared_ptr<const OwnMoves> own_moves);
    ~ShellTap();
    ShellTap(const ShellTap&) = delete;
    ShellTap& operator=(const ShellTap&) = delete;

    // The body of the tap thread: runs for the life of the process.
    void run();
    // From any thread.
    void set_edges(std::vector<EdgeSegment> segments);
    // What the capture asks (under its lock).
    bool grab();
    void release();
    void warp(std::int32_t x, std::int32_t y);

  private:
    void on_signal(const kiv::gnome::Signal& signal);
    // Registers the edges when needed; false while the extension is not there.
    void keep_registered();
    void hand(const kiv::gnome::shell::Event& event);
    void let_go();

    kiv::gnome::Extension& extension_;
    std::string version_;
    Platform::TapCallback callback_;
    std::uint64_t listener_ = 0;

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<kiv::gnome::shell::Event> queue_;
    std::vector<EdgeSegment> edges_;
    bool edges_changed_ = false;
    std::optional<std::string> owner_;  // the shell's unique name, once the edges were set there

    // Never held while the capture's callback runs or while a signal waits for `lock_`.
    std::mutex grab_lock_;
    bool grabbed_ = false;
    std::pair<std::int32_t, std::int32_t> release_at_;

    // Tap thread only.
    ShellEvents events_;
    std::optional<Instant> last_try_;
};

}  // namespace kiv::input::gnome
