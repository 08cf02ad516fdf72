// Phone-mirror messages: offers on the control session, then the mirror connection's greeting,
// size changes, the computer's touches, scrolls, keys and text, and the phones' screen map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "settings.hpp"

namespace kiv::channel {

struct MirrorOffer {
    std::optional<std::string> target;
    bool operator==(const MirrorOffer&) const = default;
};
using MirrorAsk = json::Empty<"MirrorAsk">;
using MirrorStop = json::Empty<"MirrorStop">;
struct MirrorHello {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string codec;
    bool control = false;
    std::uint32_t rotation = 0;
    bool operator==(const MirrorHello&) const = default;
};
using MirrorReady = json::Empty<"MirrorReady">;
struct MirrorSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool control = false;
    std::uint32_t rotation = 0;
    bool operator==(const MirrorSize&) const = default;
};
struct MirrorTouch {
    std::string action;
    double x = 0;
    double y = 0;
    bool operator==(const MirrorTouch&) const = default;
};
struct MirrorScroll {
    double x = 0, y = 0, dx = 0, dy = 0;
    bool operator==(const MirrorScroll&) const = default;
};
struct MirrorKey {
    std::string key;
    bool operator==(const MirrorKey&) const = default;
};
struct MirrorText {
    std::string text;
    bool operator==(const MirrorText&) const = default;
};
using MirrorKeyframe = json::Empty<"MirrorKeyframe">;
struct MirrorBye {
    std::string reason;
    bool operator==(const MirrorBye&) const = default;
};
// The whole phone-screens map of the sender's settings, keyed by phone identifier.
struct PhoneScreens {
    std::map<std::string, settings::PhoneScreen> screens;
    bool operator==(const PhoneScreens&) const = default;
};

}  // namespace kiv::channel

namespace kiv::json {

template <>
struct Record<channel::MirrorOffer> {
    static constexpr std::string_view name = "MirrorOffer";
    static constexpr auto fields = std::tuple{optional("target", &channel::MirrorOffer::target)};
};
template <>
struct Record<channel::MirrorHello> {
    using T = channel::MirrorHello;
    static constexpr std::string_view name = "MirrorHello";
    static constexpr auto fields = std::tuple{
        required("width", &T::width), required("height", &T::height), required("codec", &T::codec),
        defaulted("control", &T::control), defaulted("rotation", &T::rotation)};
};
template <>
struct Record<channel::MirrorSize> {
    using T = channel::MirrorSize;
    static constexpr std::string_view name = "MirrorSize";
    static constexpr auto fields =
        std::tuple{required("width", &T::width), required("height", &T::height),
                   defaulted("control", &T::control), defaulted("rotation", &T::rotation)};
};
template <>
struct Record<channel::MirrorTouch> {
    using T = channel::MirrorTouch;
    static constexpr std::string_view name = "MirrorTouch";
    static constexpr auto fields =
        std::tuple{required("action", &T::action), required("x", &T::x), required("y", &T::y)};
};
template <>
struct Record<channel::MirrorScroll> {
    using T = channel::MirrorScroll;
    static constexpr std::string_view name = "MirrorScroll";
    static constexpr auto fields = std::tuple{required("x", &T::x), required("y", &T::y),
                                              required("dx", &T::dx), required("dy", &T::dy)};
};
template <>
struct Record<channel::MirrorKey> {
    static constexpr std::string_view name = "MirrorKey";
    static constexpr auto fields = std::tuple{required("key", &channel::MirrorKey::key)};
};
template <>
struct Record<channel::MirrorText> {
    static constexpr std::string_view name = "MirrorText";
    static constexpr auto fields = std::tuple{required("text", &channel::MirrorText::text)};
};
template <>
struct Record<channel::MirrorBye> {
    static constexpr std::string_view name = "MirrorBye";
    static constexpr auto fields = std::tuple{required("reason", &channel::MirrorBye::reason)};
};
template <>
struct Record<channel::PhoneScreens> {
    static constexpr std::string_view name = "PhoneScreens";
    static constexpr auto fields = std::tuple{required("screens", &channel::PhoneScreens::screens)};
};

}  // namespace kiv::json
