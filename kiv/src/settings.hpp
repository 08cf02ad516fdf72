// The user's settings kept in settings.json: sharing switches, how the cursor crosses an edge,
// where each paired computer's screens sit (the arrangement), where each phone's screen is
// shown, the super host with the audio settings it remembers, the language and the welcome flag.
// Loading never fails (a faulty file gives the defaults as a whole); saving replaces the file
// through settings.json.novo and a rename. Also the rules that time-stamp the user's changes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json/record.hpp"

namespace kiv::settings {

enum class PassMode : std::uint8_t { Push, Touch, Ctrl };
enum class Edge : std::uint8_t { Left, Right, Top, Bottom };

std::string_view name_of(PassMode mode);  // "push", "touch", "ctrl"
std::string_view name_of(Edge edge);      // "left", "right", "top", "bottom"
std::optional<PassMode> pass_mode_named(std::string_view name);
std::optional<Edge> edge_named(std::string_view name);
std::string_view debug_text(Edge edge);  // "Left", "Right", "Top", "Bottom"
Edge opposite(Edge edge);

// Where a paired computer's screens sit beyond an edge of this computer's screens.
struct Placement {
    Edge edge = Edge::Left;
    double offset = 0.5;      // along the edge, as a fraction of the free run
    std::optional<double> x;  // free position, in widths of this computer's screens
    std::optional<double> y;  // and in its heights; set together with x
    std::uint64_t at = 0;     // last change by a user, ms since the Unix epoch; 0 is no time

    bool operator==(const Placement&) const = default;
};

// Where a phone's mirror window is shown.
struct PhoneScreen {
    std::string computer;  // peer identifier; empty when none is chosen
    std::optional<std::uint32_t> monitor;
    std::uint64_t at = 0;

    bool operator==(const PhoneScreen&) const = default;
};

struct Settings {
    bool input = true;
    bool clipboard = true;
    bool paused = false;
    PassMode mode = PassMode::Push;
    bool corners = true;
    std::map<std::string, Placement> placement;
    std::optional<std::string> language;
    bool welcomed = false;
    std::map<std::string, PhoneScreen> phone_screens;
    bool translate_shortcuts = true;
    bool super_host = false;
    // "listen" and "mute_source" as they were when the super host was switched on.
    std::optional<std::array<bool, 2>> super_host_audio;

    // settings.json from the configuration folder; the defaults on any fault, silently.
    static Settings load();
    // Writes settings.json; the first file-system error, unchanged. A file that could not be
    // read is kept aside before it is replaced.
    static Result<void> save(const Settings& settings);

    bool operator==(const Settings&) const = default;
};

// A settings.json that exists but cannot be read is copied aside at once (with the log line
// naming the copy), so a fallback to the defaults is never silent in the log; the file itself
// stays as it is.
Result<void> keep_unreadable_aside();

// The indented text of settings.json (no line feed at the end) and its reader; parse errors
// name the records "struct Settings", "struct Placement" and "struct PhoneScreen".
std::string settings_json(const Settings& settings);
Result<Settings> parse_settings(std::string_view text);

// The system clock in milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_ms();

// What stamping the user's new settings found changed.
struct Stamped {
    bool phones_changed = false;
    std::vector<std::string> placements_stamped;  // identifiers, in key order
};

// Sets "at" to `now` on each phone entry and placement of `fresh` that is new or differs from
// `old` in what the user chooses; the others keep the "at" they came with.
Stamped stamp_changes(const Settings& old, Settings& fresh, std::uint64_t now);

}  // namespace kiv::settings

// The JSON form of the records, the same in settings.json, in messages and in the status.
namespace kiv::json {

template <>
struct Names<settings::PassMode> {
    static constexpr std::array<std::string_view, 3> names{"push", "touch", "ctrl"};
};

template <>
struct Names<settings::Edge> {
    static constexpr std::array<std::string_view, 4> names{"left", "right", "top", "bottom"};
    static constexpr std::array<std::string_view, 4> debug_names{"Left", "Right", "Top", "Bottom"};
};

template <>
struct Record<settings::Placement> {
    using P = settings::Placement;
    static constexpr std::string_view name = "Placement";
    static constexpr auto fields = std::tuple{
        required("edge", &P::edge),
        defaulted("offset", &P::offset),
        optional("x", &P::x).omitted_when_empty(),
        optional("y", &P::y).omitted_when_empty(),
        defaulted("at", &P::at),
    };
};

template <>
struct Record<settings::PhoneScreen> {
    using P = settings::PhoneScreen;
    static constexpr std::string_view name = "PhoneScreen";
    static constexpr auto fields = std::tuple{
        required("computer", &P::computer),
        optional("monitor", &P::monitor),
        defaulted("at", &P::at),
    };
};

// The remembered "listen" and "mute_source": exactly two booleans.
template <>
struct Codec<std::array<bool, 2>> {
    static void write(Writer& w, const std::array<bool, 2>& pair);
    static Result<void> read(const Value& v, std::array<bool, 2>& out);
    static void debug(std::string& out, const std::array<bool, 2>& pair);
};

template <>
struct Record<settings::Settings> {
    using S = settings::Settings;
    static constexpr std::string_view name = "Settings";
    static constexpr auto fields = std::tuple{
        defaulted("input", &S::input),
        defaulted("clipboard", &S::clipboard),
        defaulted("paused", &S::paused),
        defaulted("mode", &S::mode),
        defaulted("corners", &S::corners),
        defaulted("placement", &S::placement),
        defaulted("language", &S::language),
        defaulted("welcomed", &S::welcomed),
        defaulted("phone_screens", &S::phone_screens),
        defaulted("translate_shortcuts", &S::translate_shortcuts),
        defaulted("super_host", &S::super_host),
        defaulted("super_host_audio", &S::super_host_audio).omitted_when_empty(),
    };
};

}  // namespace kiv::json
