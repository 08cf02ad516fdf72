// The windows of mirrored phones: the core's mirror events open, fit and update one window per
// phone, frames pass unchanged to the page's byte channel, and closing the window stops the
// phone's mirror. The phones lock is held while a frame is sent, never while a window is made,
// an event emitted or the core called.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mirror/mirror.hpp"
#include "shell/invoke.hpp"
#include "shell/shared.hpp"

namespace tessaloom {

// The handler installed in the core's mirror sink.
void sync_phone_windows(const Context& context, kiv::mirror::Event event);

// "celular-" and the first 16 bytes of the identifier.
std::string phone_window_label(const std::string& phone_id);

// Where a phone's window goes, in physical pixels.
struct PhoneGeometry {
    Point position;
    Point size;
    double scale = 1;
    bool operator==(const PhoneGeometry&) const = default;
};
// The monitor nearest the phone's chosen screen (or the window's own one) and the window that
// shows the picture as large as fits in 90 % × 88 % of its work area, below the page's bar.
std::optional<PhoneGeometry> phone_geometry(const std::vector<Monitor>& monitors,
                                            const std::optional<Monitor>& current,
                                            const kiv::mirror::Info& info);

// Sends the frame to the phone's page unless the page is behind (MAX_WAITING_FRAMES messages
// not taken yet): then frames are dropped up to the next keyframe. True when the phone is to be
// asked for a keyframe: as the page falls behind, and again for a keyframe that finds it still
// behind.
bool pass_frame(PhoneEntry& entry, const std::vector<std::uint8_t>& bytes);

// The info as the page reads it.
std::string phone_info_json(const kiv::mirror::Info& info);

void close_phone_window(const Context& context, const std::string& phone_id);
// Attaches the page's channel and asks for a keyframe; the info, or nothing without a session.
std::optional<kiv::mirror::Info> connect_phone(const Context& context, const std::string& phone_id,
                                               std::shared_ptr<PageChannel> channel);

}  // namespace tessaloom
