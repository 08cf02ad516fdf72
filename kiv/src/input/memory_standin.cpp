#include "input/memory_standin.hpp"

namespace kiv::input {

class MemoryPlatform::Recorder : public Poster {
  public:
    explicit Recorder(MemoryPlatform& owner) : owner_(owner) {}
    void post(const PostedEvent& event) override {
        std::lock_guard guard(owner_.lock_);
        owner_.posted_.push_back(event);
    }

  private:
    MemoryPlatform& owner_;
};

Verdict MemoryPlatform::feed(const TapEvent& event) {
    TapCallback tap;
    {
        std::lock_guard guard(lock_);
        tap = tap_;
    }
    return tap ? tap(event) : Verdict::Pass;
}

bool MemoryPlatform::tapped() const {
    std::lock_guard guard(lock_);
    return bool(tap_);
}

std::vector<Action> MemoryPlatform::actions() const {
    std::lock_guard guard(lock_);
    return actions_;
}

std::vector<EdgeSegment> MemoryPlatform::crossing_edges() const {
    std::lock_guard guard(lock_);
    return edges_;
}

std::vector<PostedEvent> MemoryPlatform::posted() const {
    std::lock_guard guard(lock_);
    return posted_;
}

void MemoryPlatform::clear_records() {
    std::lock_guard guard(lock_);
    actions_.clear();
    posted_.clear();
}

std::optional<Displays> MemoryPlatform::displays() {
    std::lock_guard guard(lock_);
    return settings_.displays;
}

std::optional<std::string> MemoryPlatform::unusable_reason() {
    std::lock_guard guard(lock_);
    return settings_.unusable;
}

std::optional<Platform::TapBody> MemoryPlatform::make_tap(TapCallback callback) {
    std::lock_guard guard(lock_);
    if (!settings_.can_tap)
        return std::nullopt;
    tap_ = std::move(callback);
    return TapBody([] {});
}

void MemoryPlatform::set_crossing_edges(std::vector<EdgeSegment> segments) {
    std::lock_guard guard(lock_);
    edges_ = std::move(segments);
}

bool MemoryPlatform::detach_cursor() {
    std::lock_guard guard(lock_);
    if (!settings_.can_detach)
        return false;
    actions_.push_back(action::Detach{});
    return true;
}

void MemoryPlatform::attach_cursor() {
    record(action::Attach{});
}

void MemoryPlatform::warp(std::int32_t x, std::int32_t y) {
    record(action::Warp{x, y});
}

DraggedFiles MemoryPlatform::dragged_files() {
    std::lock_guard guard(lock_);
    return settings_.drag;
}

std::pair<double, double> MemoryPlatform::cursor_location() {
    std::lock_guard guard(lock_);
    return settings_.cursor;
}

void MemoryPlatform::end_local_drag() {
    record(action::EndDrag{});
}

std::unique_ptr<Poster> MemoryPlatform::make_poster() {
    std::lock_guard guard(lock_);
    if (!settings_.can_post)
        return nullptr;
    return std::make_unique<Recorder>(*this);
}

Instant MemoryPlatform::now() {
    std::lock_guard guard(lock_);
    return settings_.now ? *settings_.now : Clock::now();
}

void MemoryPlatform::record(Action action) {
    std::lock_guard guard(lock_);
    actions_.push_back(action);
}

}  // namespace kiv::input
