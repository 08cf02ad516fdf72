// Audio messages: an audio connection negotiates the UDP port, the stream format and a fresh
// session key; the control session carries calls back and the hand-over of listening.
#pragma once

#include <cstdint>
#include <string>

#include "json/record.hpp"

namespace kiv::channel {

struct AudioListen {
    std::string key;  // session key, 64 hexadecimal digits
    std::uint16_t udp_port = 0;
    bool mute = false;
    bool operator==(const AudioListen&) const = default;
};
struct AudioStart {
    std::uint16_t udp_port = 0;
    std::uint32_t rate = 0;
    std::uint8_t channels = 0;
    std::uint32_t frame_ms = 0;
    std::uint32_t kbps = 0;
    bool operator==(const AudioStart&) const = default;
};
struct AudioBye {
    std::string reason;
    bool operator==(const AudioBye&) const = default;
};
using AudioCall = json::Empty<"AudioCall">;
using AudioCallback = json::Empty<"AudioCallback">;
struct AudioTake {
    std::uint64_t since = 0;
    bool operator==(const AudioTake&) const = default;
};

}  // namespace kiv::channel

namespace kiv::json {

template <>
struct Record<channel::AudioListen> {
    using T = channel::AudioListen;
    static constexpr std::string_view name = "AudioListen";
    static constexpr auto fields =
        std::tuple{required("key", &T::key).redacted(), required("udp_port", &T::udp_port),
                   required("mute", &T::mute)};
};
template <>
struct Record<channel::AudioStart> {
    using T = channel::AudioStart;
    static constexpr std::string_view name = "AudioStart";
    static constexpr auto fields =
        std::tuple{required("udp_port", &T::udp_port), required("rate", &T::rate),
                   required("channels", &T::channels), required("frame_ms", &T::frame_ms),
                   required("kbps", &T::kbps)};
};
template <>
struct Record<channel::AudioBye> {
    static constexpr std::string_view name = "AudioBye";
    static constexpr auto fields = std::tuple{required("reason", &channel::AudioBye::reason)};
};
template <>
struct Record<channel::AudioTake> {
    static constexpr std::string_view name = "AudioTake";
    static constexpr auto fields = std::tuple{defaulted("since", &channel::AudioTake::since)};
};

}  // namespace kiv::json
