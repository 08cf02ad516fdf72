// Injection on the machine that receives keyboard and mouse input from a peer: each received
// `InputEvent` becomes synthetic events for the platform's poster. The injector keeps what the
// receiving system needs to see consistent input: the keys, modifiers and buttons it holds down,
// the injected cursor, click counts, the Caps Lock state it applies and the scroll not yet posted.
// Everything it pressed is released on Leave and when it is destroyed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "input/event.hpp"
#include "input/platform.hpp"

namespace kiv::input {

class Injector {
  public:
    // Presses of the same button closer than this in time and space count as one more click.
    static constexpr std::chrono::milliseconds CLICK_INTERVAL{500};
    static constexpr double CLICK_DISTANCE = 5;
    // Scroll units per wheel step.
    static constexpr double WHEEL_STEP = 120;

    // Nothing when the platform cannot post events (the caller then injects nothing). The
    // platform must outlive the injector.
    static std::optional<Injector> create(Platform& platform);

    Injector(Injector&&) noexcept = default;
    Injector& operator=(Injector&&) noexcept = default;
    ~Injector();

    void handle(const InputEvent& event);
    void key(std::uint8_t usage, bool down);
    void release_all();

    // Read and changed by the drag choreography on the same thread.
    std::array<bool, 3> buttons{};  // left, right, other held down
    std::int64_t drag_count = 0;    // drag pasteboard change count at the last injected left press
    bool caps = false;

  private:
    Injector(Platform& platform, std::unique_ptr<Poster> poster)
        : platform_(&platform), poster_(std::move(poster)) {}

    void move_to(double x, double y, double dx, double dy);
    void button(std::uint8_t which, bool down);
    void scroll(std::int32_t dx, std::int32_t dy);
    void post_button(std::uint8_t which, bool down, std::uint64_t clicks);
    void post(PostedEvent::Kind kind);
    std::uint64_t clicks_of(std::uint8_t which) const;

    Platform* platform_;
    std::unique_ptr<Poster> poster_;
    std::optional<Instant> last_click_;
    double click_x_ = 0, click_y_ = 0;
    std::uint64_t clicks_ = 0;
    std::uint8_t click_button_ = 0;
    std::set<std::uint8_t> held_modifiers_;
    std::set<std::uint8_t> held_keys_;
    double x_ = 0, y_ = 0;
    double scroll_carry_h_ = 0, scroll_carry_v_ = 0;
};

}  // namespace kiv::input
