// Remote desks: one monitor of the host shown full-screen on the viewer, whose keyboard and mouse
// act on it. The viewer dials with Role Desk, measures the clock offset with DeskTime probes, asks
// for a monitor with DeskOpen and shows the video the host sends over UDP; both sides end with
// DeskBye. `serve` is the host's side, `open` the viewer's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "channel/msg.hpp"
#include "channel/socket.hpp"
#include "error.hpp"
#include "input/event.hpp"
#include "input/rect.hpp"
#include "view/view.hpp"

namespace kiv::channel {
class Channel;
}

namespace kiv::stream::desk {

// How long either side's desk channel waits for its next message: a desk may stay open all day
// without one, and its end comes as DeskBye or a closed connection.
inline constexpr auto STREAM_READ_TIMEOUT = std::chrono::seconds(86'400);

// The host's side of one desk, on a channel the dispatcher accepted with Role Desk from a super
// host. Success also when the viewer said DeskBye before DeskOpen.
Result<void> serve(const std::shared_ptr<channel::Channel>& channel, std::string_view viewer_name);

// Answers a clock probe (DeskTime with t1 = 0) with the same t0 and this clock; false for any
// other message, which it leaves alone.
bool reply_time(channel::Channel& channel, const channel::Msg& message);

// The host's input thread: injects the viewer's Input until the channel fails or DeskBye comes,
// then sets `stop`.
void input_loop(std::string viewer_os, std::shared_ptr<channel::Channel> channel,
                std::string viewer_name, std::shared_ptr<std::atomic<bool>> stop);

// A host's IP address (IPv4 or IPv6) and TCP port.
struct HostAddress {
    channel::IpAddr ip;
    std::uint16_t port = 0;
};
// "a.b.c.d:port" or "[v6]:port".
std::string address_text(const HostAddress& address);

// The host by its peer identifier and address. Finding a host by name is not built: the only
// caller, the super host's desk child, always knows both.
struct Direct {
    std::string id;
    HostAddress addr;
};
using Target = std::variant<Direct>;

struct OpenOptions {
    Target target;
    std::optional<std::uint32_t> monitor;  // from 0; absent means the first
    std::uint32_t fps = 60;
    std::uint32_t max_kbps = 60'000;
    bool follow_parent = false;  // a desk child: ends with standard input, accessory window
};

// The viewer's side of one desk: true when it ended without the user closing the window, false
// when the user closed it.
Result<bool> open(const OpenOptions& options);

// The codecs this viewer asks for, in its order of preference.
std::vector<std::string> accepted_codecs();

// Ends the process with status 1 once standard input closes (the parent went away).
void follow_parent();

// The viewer's control thread: answers clock probes and logs the host's DeskBye.
void watch_control(std::shared_ptr<channel::Channel> channel);

// The viewer window's input callback: turns window events into Input messages on the channel.
class ForwardInput {
  public:
    ForwardInput(input::Rect area, std::shared_ptr<channel::Channel> channel)
        : area_(area), channel_(std::move(channel)) {}
    view::Answer operator()(const view::WindowInput& input);

  private:
    view::Answer on_event(const view::WindowEvent& event);
    view::Answer on_scroll(const view::SystemEvent& system);
    view::Answer on_key(const view::WindowEvent& event);
    void send(const input::InputEvent& event);

    input::Rect area_;
    std::shared_ptr<channel::Channel> channel_;
    bool active_ = false;
    bool entered_ = false;
    double remainder_x_ = 0, remainder_y_ = 0;
};

}  // namespace kiv::stream::desk
