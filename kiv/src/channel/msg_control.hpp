// Control-session messages: the greeting of every channel, liveness, clipboard text, the pairing
// answer, a computer's monitors, the super-host switch and the peer's kind.
#pragma once

#include <string>
#include <vector>

#include "channel/role.hpp"
#include "coordinates.hpp"
#include "json/record.hpp"

namespace kiv::channel {

struct Hello {
    std::string name;
    Role role = Role::Daemon;
    bool operator==(const Hello&) const = default;
};

using Ping = json::Empty<"Ping">;

struct Clipboard {
    std::string text;
    bool operator==(const Clipboard&) const = default;
};

struct PairConfirm {
    bool ok = false;
    bool operator==(const PairConfirm&) const = default;
};

// "w" and "h" are the first monitor's size (0 without monitors), sent as floats.
struct Screen {
    double w = 0;
    double h = 0;
    std::vector<Rect> monitors;
    std::vector<std::uint32_t> numbers;  // the number each monitor is shown to users under
    bool operator==(const Screen&) const = default;
};

struct SuperHost {
    bool on = false;
    bool operator==(const SuperHost&) const = default;
};

// Sent once by each side when a control session starts.
struct Intro {
    std::string kind;  // "computer" or "phone"
    std::string os;    // "macos", "windows", "linux", "ios" or "android"
    bool operator==(const Intro&) const = default;
};

}  // namespace kiv::channel

namespace kiv::json {

template <>
struct Record<channel::Hello> {
    static constexpr std::string_view name = "Hello";
    static constexpr auto fields = std::tuple{required("name", &channel::Hello::name),
                                              required("role", &channel::Hello::role)};
};
template <>
struct Record<channel::Clipboard> {
    static constexpr std::string_view name = "Clipboard";
    static constexpr auto fields = std::tuple{required("text", &channel::Clipboard::text)};
};
template <>
struct Record<channel::PairConfirm> {
    static constexpr std::string_view name = "PairConfirm";
    static constexpr auto fields = std::tuple{required("ok", &channel::PairConfirm::ok)};
};
template <>
struct Record<channel::Screen> {
    static constexpr std::string_view name = "Screen";
    static constexpr auto fields =
        std::tuple{required("w", &channel::Screen::w), required("h", &channel::Screen::h),
                   defaulted("monitors", &channel::Screen::monitors),
                   defaulted("numbers", &channel::Screen::numbers).omitted_when_empty()};
};
template <>
struct Record<channel::SuperHost> {
    static constexpr std::string_view name = "SuperHost";
    static constexpr auto fields = std::tuple{required("on", &channel::SuperHost::on)};
};
template <>
struct Record<channel::Intro> {
    static constexpr std::string_view name = "Intro";
    static constexpr auto fields =
        std::tuple{required("kind", &channel::Intro::kind), required("os", &channel::Intro::os)};
};

}  // namespace kiv::json
