// The capture of the GNOME backend, through the program's own shell extension (the compositor
// offers programs no other way to see input). The extension reports pushes against the edges
// registered with it; the cursor is detached by its grab, during which it hands over every
// input event. `ShellEvents` turns what it reports into the seam's tap events; `ShellTap` is the
// tap thread: it registers with the extension (again after the shell or the extension came back,
// or another program of the user let it go), says once each time why this computer cannot control
// the others from here, confirms while it holds the input and hands the events to the capture in
// the order they came.
#pragma once

#include <atomic>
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

// How often a registration is tried again while the extension is away or refuses it.
inline constexpr std::chrono::seconds REGISTER_AGAIN{2};
// How often this program confirms holding the input while it does: the extension gives it back
// when a confirmation is overdue.
inline constexpr std::chrono::milliseconds CONFIRM_EVERY{200};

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
    bool registered() const { return registered_.load(); }
    // Why the cursor cannot cross from here now, as last said; nothing while registered.
    std::optional<std::string> refusal();
    // What the capture asks (under its lock).
    bool grab();
    void release();
    void warp(std::int32_t x, std::int32_t y);

  private:
    void on_signal(const kiv::gnome::Signal& signal);
    // Waits for the channel, a wake-up or the next confirmation due.
    void wait();
    // Registers and sets the edges when needed.
    void keep_registered();
    // One try: the channel when it is this program's, and the line that says the outcome.
    std::pair<std::unique_ptr<kiv::gnome::Channel>, std::optional<std::string>> try_register(
        const std::vector<EdgeSegment>& edges);
    std::optional<std::string> absent_line();
    // Says `line` unless it was the last said; `refused`: it says why the cursor cannot cross.
    void say_state(const std::optional<std::string>& line, bool refused);
    void wake();
    void take_channel_events();
    void keep_confirming();
    void drop_registration();
    void hand(const kiv::gnome::shell::Event& event);
    void let_go();

    kiv::gnome::Extension& extension_;
    std::string version_;
    Platform::TapCallback callback_;
    std::uint64_t listener_ = 0;
    int wake_fd_ = -1;
    std::atomic<bool> registered_{false};

    std::mutex lock_;
    std::vector<EdgeSegment> edges_;
    bool edges_changed_ = false;
    bool lost_ = false;  // the shell or the extension changed: registered no more
    std::optional<std::string> said_, refusal_;

    // Never held while the capture's callback runs or while a signal waits for `lock_`.
    std::mutex grab_lock_;
    bool grabbed_ = false;
    std::pair<std::int32_t, std::int32_t> release_at_;
    Instant confirmed_at_{};
    // Replaced by the tap thread alone, under the lock.
    std::unique_ptr<kiv::gnome::Channel> channel_;

    // Tap thread only.
    ShellEvents events_;
    std::optional<Instant> last_try_;
    bool refused_by_holder_ = false;
};

}  // namespace kiv::input::gnome
