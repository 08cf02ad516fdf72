#include "input/gnome/tap.hpp"

#include <cmath>

#include "input/geometry.hpp"

namespace kiv::input::gnome {
namespace {

using kiv::gnome::shell::Input;
using kiv::gnome::shell::Push;
using settings::Edge;

// How far inside the edge the still motion after a pause lies.
constexpr double AWAY_FROM_EDGE = 4;

constexpr std::uint32_t EVDEV_LEFT = 272;

TapEvent marked(TapEvent event, bool posted_here) {
    event.marked = posted_here;
    return event;
}

// The left button let go outside a grab, where a drag brought back from another computer drops.
TapEvent left_let_go() {
    return TapEvent{tap::Button{tap::Which::Left, 0, false}, {}, false};
}

bool left_released(const Input& input) {
    return input.kind == Input::Kind::Button && input.code == EVDEV_LEFT && !input.down;
}

}  // namespace

std::vector<TapEvent> ShellEvents::on_push(const Push& push, Instant now) {
    const bool own = own_moves_ && own_moves_->recent(now);
    std::vector<TapEvent> events;
    if (pushed_at_ && now - *pushed_at_ > PUSH_PAUSE) {
        double inward =
            push.edge == Edge::Left || push.edge == Edge::Top ? AWAY_FROM_EDGE : -AWAY_FROM_EDGE;
        bool along_x = push.edge == Edge::Left || push.edge == Edge::Right;
        events.push_back(marked(
            input_.motion(push.x + (along_x ? inward : 0), push.y + (along_x ? 0 : inward), 0, 0),
            own));
    }
    pushed_at_ = now;
    if (push.left_held != left_held_) {
        left_held_ = push.left_held;
        events.push_back(input_.event(tap::Button{tap::Which::Left, 0, push.left_held, true}));
    }
    x_ = push.x;
    y_ = push.y;
    edge_ = push.edge;
    double outward =
        push.edge == Edge::Left || push.edge == Edge::Top ? -push.distance : push.distance;
    bool along_x = push.edge == Edge::Left || push.edge == Edge::Right;
    events.push_back(
        marked(input_.motion(push.x, push.y, along_x ? outward : 0, along_x ? 0 : outward), own));
    return events;
}

std::optional<TapEvent> ShellEvents::on_input(const Input& input) {
    switch (input.kind) {
        case Input::Kind::Motion:
            return input_.moved(x_, y_, input.dx, input.dy);
        case Input::Kind::Key:
            return input_.key(input.code, input.down);
        case Input::Kind::Button:
            return input_.button(input.code, input.down);
        case Input::Kind::Scroll:
            return input_.wheel(input.dx, input.dy);
    }
    return std::nullopt;
}

std::pair<std::int32_t, std::int32_t> ShellEvents::crossed_at() const {
    auto inside = [](double at, bool before_line) {
        return before_line ? floor_i32(std::ceil(at) - 1) : floor_i32(at);
    };
    return {inside(x_, edge_ == Edge::Right), inside(y_, edge_ == Edge::Bottom)};
}

ShellTap::ShellTap(kiv::gnome::Extension& extension, std::string version,
                   Platform::TapCallback callback, std::shared_ptr<const OwnMoves> own_moves)
    : extension_(extension),
      version_(std::move(version)),
      callback_(std::move(callback)),
      events_(std::move(own_moves)) {
    auto& bus = extension_.bus();
    bus.match(kiv::gnome::owner_rule(kiv::gnome::EXTENSION.name));
    bus.match(kiv::gnome::extension_state_rule());
    listener_ = bus.listen([this](const kiv::gnome::Signal& signal) { on_signal(signal); });
}

ShellTap::~ShellTap() {
    extension_.bus().unlisten(listener_);
}

void ShellTap::run() {
    for (;;) {
        std::deque<kiv::gnome::shell::Event> ready;
        {
            std::unique_lock guard(lock_);
            wake_.wait_for(guard, kiv::gnome::Bus::RETRY,
                           [&] { return !queue_.empty() || edges_changed_; });
            ready.swap(queue_);
        }
        keep_registered();
        for (const auto& event : ready)
            hand(event);
    }
}

void ShellTap::set_edges(std::vector<EdgeSegment> segments) {
    std::lock_guard guard(lock_);
    // Set again, the barriers would forget a push that a grab is about to follow.
    if (segments == edges_)
        return;
    edges_ = std::move(segments);
    edges_changed_ = true;
    wake_.notify_one();
}

void ShellTap::keep_registered() {
    std::vector<EdgeSegment> edges;
    {
        std::lock_guard guard(lock_);
        if (owner_ && !edges_changed_)
            return;
        edges_changed_ = false;
        edges = edges_;
    }
    // While unregistered the loop wakes at least once a pause and tries again then.
    auto now = Clock::now();
    if (last_try_ && now - *last_try_ < kiv::gnome::Bus::RETRY) {
        std::lock_guard guard(lock_);
        owner_.reset();
        return;
    }
    last_try_ = now;
    auto owner = extension_.bus().owner(kiv::gnome::EXTENSION.name);
    auto version = extension_.hello();
    bool registered = owner && version && *version == version_ && extension_.set_edges(edges);
    std::lock_guard guard(lock_);
    owner_ = registered ? owner : std::nullopt;
    if (registered)
        last_try_.reset();
}

void ShellTap::on_signal(const kiv::gnome::Signal& signal) {
    std::lock_guard guard(lock_);
    if (kiv::gnome::is_owner_change(signal, kiv::gnome::EXTENSION.name)) {
        owner_.reset();
        queue_.push_back(kiv::gnome::shell::Released{"o GNOME Shell saiu"});
        wake_.notify_one();
        return;
    }
    if (kiv::gnome::is_own_state_change(signal)) {
        owner_.reset();
        edges_changed_ = true;
        wake_.notify_one();
        return;
    }
    if (!owner_ || signal.sender != *owner_)
        return;
    if (auto event = kiv::gnome::shell::decode(signal)) {
        queue_.push_back(std::move(*event));
        wake_.notify_one();
    }
}

void ShellTap::hand(const kiv::gnome::shell::Event& event) {
    if (const auto* push = std::get_if<Push>(&event)) {
        for (const auto& seen : events_.on_push(*push, Clock::now()))
            callback_(seen);
        return;
    }
    if (std::holds_alternative<kiv::gnome::shell::LeftLetGo>(event)) {
        callback_(left_let_go());
        return;
    }
    if (const auto* input = std::get_if<Input>(&event)) {
        bool grabbed = false;
        {
            std::lock_guard guard(grab_lock_);
            grabbed = grabbed_;
        }
        if (grabbed) {
            if (auto seen = events_.on_input(*input))
                callback_(*seen);
        } else if (left_released(*input)) {
            // Let go while the shell was still giving input back: the grab caught the release
            // that tells where a drag brought back drops, and nobody else saw it.
            callback_(left_let_go());
        }
        return;
    }
    let_go();
}

// The extension let go by itself: registered again once it is back, and control ends as if the
// user asked for it (Control+Alt+Escape), so the peer releases what it holds.
void ShellTap::let_go() {
    {
        std::lock_guard guard(lock_);
        owner_.reset();
    }
    {
        std::lock_guard guard(grab_lock_);
        if (!grabbed_)
            return;
        grabbed_ = false;
    }
    callback_(control_alt_escape());
}

bool ShellTap::grab() {
    std::lock_guard guard(grab_lock_);
    if (grabbed_)
        return true;
    if (!extension_.grab())
        return false;
    grabbed_ = true;
    release_at_ = events_.crossed_at();
    events_.grabbed();
    return true;
}

void ShellTap::release() {
    std::lock_guard guard(grab_lock_);
    if (!grabbed_)
        return;
    grabbed_ = false;
    extension_.release(release_at_.first, release_at_.second);
}

void ShellTap::warp(std::int32_t x, std::int32_t y) {
    std::lock_guard guard(grab_lock_);
    if (grabbed_)
        release_at_ = {x, y};
    else
        extension_.warp(x, y);
}

}  // namespace kiv::input::gnome
