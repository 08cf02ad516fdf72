#include "input/gnome/tap.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "gnome/extension_access.hpp"
#include "input/geometry.hpp"
#include "say.hpp"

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

std::string taken_line(const kiv::gnome::Registration& refused) {
    return fmt::format(
        "teclado e mouse: outro programa do Tessaloom neste computador ({}, processo {}) controla "
        "os outros pelas bordas; este não controla enquanto aquele estiver rodando",
        refused.holder, refused.holder_pid);
}

constexpr const char* BACK_AFTER_TAKEN =
    "teclado e mouse: o outro programa do Tessaloom largou as bordas; este computador controla "
    "os outros daqui de novo";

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
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      events_(std::move(own_moves)) {
    auto& bus = extension_.bus();
    bus.match(kiv::gnome::owner_rule(kiv::gnome::EXTENSION.name));
    bus.match(kiv::gnome::extension_state_rule());
    listener_ = bus.listen([this](const kiv::gnome::Signal& signal) { on_signal(signal); });
}

ShellTap::~ShellTap() {
    extension_.bus().unlisten(listener_);
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

void ShellTap::run() {
    for (;;) {
        wait();
        bool lost = false;
        {
            std::lock_guard guard(lock_);
            lost = std::exchange(lost_, false);
        }
        if (lost) {
            drop_registration();
            last_try_.reset();
        }
        keep_registered();
        take_channel_events();
        keep_confirming();
    }
}

void ShellTap::wait() {
    std::array<pollfd, 2> watched{pollfd{wake_fd_, POLLIN, 0}, pollfd{-1, POLLIN, 0}};
    if (channel_)
        watched[1].fd = channel_->fd();
    bool holding = false;
    {
        std::lock_guard guard(grab_lock_);
        holding = grabbed_;
    }
    auto pause = holding ? std::chrono::milliseconds(CONFIRM_EVERY)
                         : std::chrono::milliseconds(kiv::gnome::Bus::RETRY);
    (void)::poll(watched.data(), watched.size(), int(pause.count()));
    std::uint64_t count = 0;
    if (watched[0].revents & POLLIN)
        (void)::read(wake_fd_, &count, sizeof count);
}

void ShellTap::set_edges(std::vector<EdgeSegment> segments) {
    std::lock_guard guard(lock_);
    // Set again, the barriers would forget a push that a grab is about to follow.
    if (segments == edges_)
        return;
    edges_ = std::move(segments);
    edges_changed_ = true;
    wake();
}

void ShellTap::wake() {
    std::uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
}

std::optional<std::string> ShellTap::refusal() {
    if (registered_)
        return std::nullopt;
    std::lock_guard guard(lock_);
    return refusal_;
}

void ShellTap::keep_registered() {
    std::vector<EdgeSegment> edges;
    {
        std::lock_guard guard(lock_);
        if (registered_ && !edges_changed_)
            return;
        edges = edges_;
    }
    if (registered_) {
        {
            std::lock_guard guard(lock_);
            edges_changed_ = false;
        }
        // Tried again from the start: the extension may have forgotten this program.
        if (!extension_.set_edges(edges))
            drop_registration();
        return;
    }
    auto now = Clock::now();
    if (last_try_ && now - *last_try_ < REGISTER_AGAIN)
        return;
    last_try_ = now;
    {
        std::lock_guard guard(lock_);
        edges_changed_ = false;
    }
    auto [channel, line] = try_register(edges);
    const bool granted = channel != nullptr;
    if (granted) {
        std::lock_guard guard(grab_lock_);
        channel_ = std::move(channel);
        registered_ = true;
    }
    say_state(line, !granted);
}

std::pair<std::unique_ptr<kiv::gnome::Channel>, std::optional<std::string>> ShellTap::try_register(
    const std::vector<EdgeSegment>& edges) {
    auto version = extension_.hello();
    if (!version && kiv::gnome::refused_as_stranger(version.error()))
        return {nullptr, absent_line().value_or(kiv::gnome::access_line(
                             {kiv::gnome::Access::OtherCopy, ""}, version_))};
    if (!version || *version != version_)
        return {nullptr, absent_line()};
    auto channel = kiv::gnome::Channel::open();
    if (!channel)
        return {nullptr, std::nullopt};
    auto registration = extension_.register_channel(*channel);
    if (!registration)
        return {nullptr, std::nullopt};
    if (!registration->granted) {
        refused_by_holder_ = true;
        return {nullptr, taken_line(*registration)};
    }
    if (!extension_.set_edges(edges))
        return {nullptr, std::nullopt};
    auto line = std::exchange(refused_by_holder_, false)
                    ? std::string(BACK_AFTER_TAKEN)
                    : kiv::gnome::access_line({kiv::gnome::Access::Active, ""}, version_);
    return {std::move(channel), line};
}

// Why the extension does not answer as this program's, as the shell tells; nothing when the
// shell counts it active (it did not answer in time).
std::optional<std::string> ShellTap::absent_line() {
    auto state = kiv::gnome::extension_access(extension_.bus(), version_);
    if (state.access == kiv::gnome::Access::Active)
        return std::nullopt;
    refused_by_holder_ = false;
    return kiv::gnome::access_line(state, version_);
}

void ShellTap::say_state(const std::optional<std::string>& line, bool refused) {
    {
        std::lock_guard guard(lock_);
        if (!line)
            return;
        refusal_ = refused ? line : std::nullopt;
        if (said_ == line)
            return;
        said_ = line;
    }
    say(*line);
}

void ShellTap::take_channel_events() {
    if (!channel_)
        return;
    auto events = channel_->read();
    if (!events) {
        // The extension forgot this program (switched off, or the shell gone): registered again
        // once it can be.
        drop_registration();
        return;
    }
    for (const auto& event : *events)
        hand(event);
}

void ShellTap::keep_confirming() {
    std::lock_guard guard(grab_lock_);
    auto now = Clock::now();
    if (grabbed_ && channel_ && now - confirmed_at_ >= CONFIRM_EVERY) {
        channel_->confirm();
        confirmed_at_ = now;
    }
}

void ShellTap::drop_registration() {
    {
        std::lock_guard guard(grab_lock_);
        registered_ = false;
        channel_.reset();
    }
    let_go();
}

void ShellTap::on_signal(const kiv::gnome::Signal& signal) {
    if (!kiv::gnome::is_owner_change(signal, kiv::gnome::EXTENSION.name) &&
        !kiv::gnome::is_own_state_change(signal))
        return;
    std::lock_guard guard(lock_);
    lost_ = true;
    wake();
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

// The extension let go by itself: control ends as if the user asked for it
// (Control+Alt+Escape), so the peer releases what it holds.
void ShellTap::let_go() {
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
    if (!channel_)
        return false;
    if (!extension_.grab()) {
        // An answer that comes too late may still have taken the input: given back at once.
        channel_->let_go();
        return false;
    }
    channel_->confirm();
    confirmed_at_ = Clock::now();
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
