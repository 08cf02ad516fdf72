// Phone mirroring, core side: a phone's mirror connection is checked, registered as that phone's
// one current session, and everything it sends is passed unchanged to the one callback the
// shell registers (`SINK`), which shows the video and sends touches and keys back with
// `control`. The core never decodes the phone's video; without a registered callback every
// phone is refused with MirrorBye "noviewer".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "channel/msg.hpp"
#include "coordinates.hpp"
#include "error.hpp"

namespace kiv::channel {
class Channel;
}

namespace kiv::mirror {

// The phone's screen: when the session started (Info) and at every change (Size).
struct Info {
    std::string id;
    std::string name;
    std::optional<Rect> target;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rotation = 0;  // degrees, 0 … 359
    bool control = false;
    bool operator==(const Info&) const = default;
};
struct Size : Info {
    bool operator==(const Size&) const = default;
};
// One video message as the phone sent it.
struct Frame {
    std::string id;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Frame&) const = default;
};
// The session ended on its own while it was the phone's current one.
struct End {
    std::string id;
    std::string reason;
    bool operator==(const End&) const = default;
};
using Event = std::variant<Info, Size, Frame, End>;

using Sink = std::function<void(Event)>;
// Registers the shell's callback; only the first call takes effect. True when this one did.
bool set_sink(Sink sink);
// Calls the registered callback, or drops the event when there is none.
void emit(Event event);

struct Timing {
    std::chrono::milliseconds silence{10000};  // a phone silent this long ends the session
    std::chrono::milliseconds ping{2000};
};

// One mirror session on the dispatcher's connection thread, until it ends.
Result<void> serve(const std::shared_ptr<channel::Channel>& channel, std::string_view peer_id,
                   std::string_view peer_name, std::optional<Rect> target,
                   const Timing& timing = {});
// Sends `ping` every period while the session is the phone's current one and the send works.
void keep_alive(std::shared_ptr<channel::Channel> channel, std::string phone_id,
                std::chrono::milliseconds period);
// Sends a touch, scroll, key, text or keyframe request to the phone. Keyframe requests go out at
// most once per 400 ms to one session; one sooner is dropped and succeeds.
Result<void> control(std::string_view phone_id, const channel::Msg& message);
// Closes the phone's session with MirrorBye "closed"; nothing when it has none.
void stop(std::string_view phone_id);
// The phones with a session, in no particular order.
std::vector<std::string> mirroring();

}  // namespace kiv::mirror
