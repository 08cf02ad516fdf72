// Screen-stream and remote-desk messages: stream and desk connections negotiate the UDP ports and
// a fresh session key; the super host learns each peer's monitors from DeskSource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coordinates.hpp"
#include "json/record.hpp"

namespace kiv::channel {

// The defaults of DeskOpen and DeskReady for viewers that leave them out.
std::string hevc();                    // codec
std::string macos();                   // os
std::vector<std::string> hevc_only();  // codecs

// A size in physical pixels; on the wire the pair [width, height].
struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct StreamHello {
    std::string key;  // session key, 64 hexadecimal digits
    std::uint16_t udp_port = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    bool fullscreen = false;
    bool operator==(const StreamHello&) const = default;
};
struct StreamReady {
    std::uint16_t udp_port = 0;
    bool operator==(const StreamReady&) const = default;
};
using StreamBye = json::Empty<"StreamBye">;

struct DeskTime {
    std::uint64_t t0 = 0;  // microseconds
    std::uint64_t t1 = 0;
    bool operator==(const DeskTime&) const = default;
};
struct DeskOpen {
    std::uint32_t monitor = 0;
    std::string key;  // session key, 64 hexadecimal digits
    std::uint16_t udp_port = 0;
    std::uint32_t max_kbps = 0;
    std::uint32_t fps = 0;
    std::vector<std::string> codecs = hevc_only();  // most preferred first
    std::string os = macos();
    std::optional<PixelSize> view;  // the viewer's main display mode, when it could be read
    bool operator==(const DeskOpen&) const = default;
};
struct DeskReady {
    std::uint16_t udp_port = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Rect area;
    std::uint32_t monitors = 0;
    std::string name;
    std::string codec = hevc();
    bool operator==(const DeskReady&) const = default;
};
struct DeskSource {
    std::uint32_t monitors = 0;
    std::uint16_t port = 0;
    bool operator==(const DeskSource&) const = default;
};
struct DeskBye {
    std::string reason;
    bool operator==(const DeskBye&) const = default;
};

}  // namespace kiv::channel

namespace kiv::json {

// "[width, height]", exactly two unsigned 32-bit integers.
template <>
struct Codec<channel::PixelSize> {
    static void write(Writer& w, const channel::PixelSize& size);
    static Result<void> read(const Value& v, channel::PixelSize& out);
    static void debug(std::string& out, const channel::PixelSize& size);
};

template <>
struct Record<channel::StreamHello> {
    using T = channel::StreamHello;
    static constexpr std::string_view name = "StreamHello";
    static constexpr auto fields = std::tuple{required("key", &T::key).redacted(),
                                              required("udp_port", &T::udp_port),
                                              required("width", &T::width),
                                              required("height", &T::height),
                                              required("fps", &T::fps),
                                              defaulted("fullscreen", &T::fullscreen)};
};
template <>
struct Record<channel::StreamReady> {
    static constexpr std::string_view name = "StreamReady";
    static constexpr auto fields =
        std::tuple{required("udp_port", &channel::StreamReady::udp_port)};
};
template <>
struct Record<channel::DeskTime> {
    static constexpr std::string_view name = "DeskTime";
    static constexpr auto fields =
        std::tuple{required("t0", &channel::DeskTime::t0), required("t1", &channel::DeskTime::t1)};
};
template <>
struct Record<channel::DeskOpen> {
    using T = channel::DeskOpen;
    static constexpr std::string_view name = "DeskOpen";
    static constexpr auto fields = std::tuple{required("monitor", &T::monitor),
                                              required("key", &T::key).redacted(),
                                              required("udp_port", &T::udp_port),
                                              required("max_kbps", &T::max_kbps),
                                              required("fps", &T::fps),
                                              defaulted("codecs", &T::codecs),
                                              defaulted("os", &T::os),
                                              defaulted("view", &T::view)};
};
template <>
struct Record<channel::DeskReady> {
    using T = channel::DeskReady;
    static constexpr std::string_view name = "DeskReady";
    static constexpr auto fields =
        std::tuple{required("udp_port", &T::udp_port), required("width", &T::width),
                   required("height", &T::height),     required("area", &T::area),
                   required("monitors", &T::monitors), required("name", &T::name),
                   defaulted("codec", &T::codec)};
};
template <>
struct Record<channel::DeskSource> {
    static constexpr std::string_view name = "DeskSource";
    static constexpr auto fields = std::tuple{required("monitors", &channel::DeskSource::monitors),
                                              defaulted("port", &channel::DeskSource::port)};
};
template <>
struct Record<channel::DeskBye> {
    static constexpr std::string_view name = "DeskBye";
    static constexpr auto fields = std::tuple{required("reason", &channel::DeskBye::reason)};
};

}  // namespace kiv::json
