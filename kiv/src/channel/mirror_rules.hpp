// Decisions of phone mirroring taken from its messages: the label offered to a phone, whether a
// phone's stream is accepted, how its pictures are turned and framed, and how two computers merge
// their maps of where each phone is shown. Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "channel/msg.hpp"
#include "error.hpp"
#include "settings.hpp"

namespace kiv::channel {

using PhoneScreenMap = std::map<std::string, settings::PhoneScreen>;

// MirrorOffer's target: "Monitor {} · {}" when this computer shows the phone on one of its
// monitors, else none.
std::optional<std::string> mirror_target(const PhoneScreenMap& screens, std::string_view phone_id,
                                         std::string_view self_id, std::string_view device_name);

// The MirrorBye reason a computer answers a MirrorHello with, or none to accept it: the codec
// is looked at first ("codec"), then whether anything here can show it ("noviewer").
std::optional<std::string_view> mirror_refusal(std::string_view codec, bool can_show);

// One coded picture from the phone: the payload as it came (the window reads it whole) and
// whether it is a keyframe. None for a payload too short to hold a picture.
struct PhoneFrame {
    std::span<const std::uint8_t> payload;
    bool keyframe = false;
};
std::optional<PhoneFrame> parse_phone_frame(std::span<const std::uint8_t> payload);

// The rotation a window applies, and the size of the picture it then shows.
std::uint32_t shown_rotation(std::uint32_t rotation);
struct ShownSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ShownSize&) const = default;
};
ShownSize shown_size(std::uint32_t width, std::uint32_t height, std::uint32_t rotation);

// A message the mirror window may send to the phone: touches, scrolls, keys, text and keyframe
// requests; anything else fails with "mensagem que não é de controle da tela do celular".
Result<void> check_mirror_control(const Msg& message);

// Whether this computer sends its phone map to a computer it has just met: only the one whose
// identifier sorts after the peer's (bytewise, the longer after its prefix), so one side starts.
bool sends_phone_screens_first(std::string_view self_id, std::string_view peer_id);

// Merges a map received from another computer into ours: an entry is taken when we have none
// for that phone or ours is older; nothing is ever removed. True when anything was taken.
bool merge_phone_screens(PhoneScreenMap& local, const PhoneScreenMap& received);

}  // namespace kiv::channel
