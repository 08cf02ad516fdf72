// Memory-backed stand-in of the input platform, for unit tests and for machines without a
// display. Everything is settable: displays, whether input is usable, whether a tap and a poster
// can be made, the drag pasteboard and the clock. The test thread drives the tap synchronously
// with `feed`, as if it were the tap thread; every cursor action, ended local drag and posted
// event is recorded in order.
#pragma once

#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "input/platform.hpp"

namespace kiv::input {

namespace action {
struct Detach {
    bool operator==(const Detach&) const = default;
};
struct Attach {
    bool operator==(const Attach&) const = default;
};
struct Warp {
    std::int32_t x = 0, y = 0;
    bool operator==(const Warp&) const = default;
};
struct EndDrag {
    bool operator==(const EndDrag&) const = default;
};
}  // namespace action
using Action = std::variant<action::Detach, action::Attach, action::Warp, action::EndDrag>;

class MemoryPlatform : public Platform {
  public:
    // What the test sets; read and changed under the stand-in's lock through `set`.
    struct Settings {
        std::optional<Displays> displays = Displays{};
        std::optional<std::string> unusable;  // the reason, when input is unusable
        bool can_tap = true;
        bool can_detach = true;
        bool can_post = true;
        DraggedFiles drag;
        std::pair<double, double> cursor{0, 0};
        std::optional<Instant> now = Instant{};  // nothing: the real monotonic clock
    };

    MemoryPlatform() = default;
    explicit MemoryPlatform(Settings settings) : settings_(std::move(settings)) {}

    template <class F>
    void set(F&& change) {
        std::lock_guard guard(lock_);
        change(settings_);
    }
    void advance(std::chrono::nanoseconds by) {
        set([&](Settings& s) { s.now = s.now.value_or(Instant{}) + by; });
    }

    // Hands one event to the tap's callback on the calling thread; Pass without a tap.
    Verdict feed(const TapEvent& event);
    bool tapped() const;

    std::vector<Action> actions() const;
    // The crossing edges last set.
    std::vector<EdgeSegment> crossing_edges() const;
    std::vector<PostedEvent> posted() const;
    void clear_records();

    std::optional<Displays> displays() override;
    std::optional<std::string> unusable_reason() override;
    std::optional<TapBody> make_tap(TapCallback callback) override;
    void set_crossing_edges(std::vector<EdgeSegment> segments) override;
    bool detach_cursor() override;
    void attach_cursor() override;
    void warp(std::int32_t x, std::int32_t y) override;
    DraggedFiles dragged_files() override;
    std::pair<double, double> cursor_location() override;
    void end_local_drag() override;
    std::unique_ptr<Poster> make_poster() override;
    Instant now() override;

  private:
    class Recorder;
    void record(Action action);

    mutable std::mutex lock_;
    Settings settings_;
    TapCallback tap_;
    std::vector<Action> actions_;
    std::vector<PostedEvent> posted_;
    std::vector<EdgeSegment> edges_;
};

}  // namespace kiv::input
