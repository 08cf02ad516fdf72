// The page arguments of the shell's commands: each command's arguments are declared once (key,
// kind, optional), and read from the call's JSON object in that order. Object keys are read in
// ascending byte order at every level, so of two faulty members the one that sorts first is
// reported. A faulty argument rejects the call before it does anything, with
// "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "settings.hpp"

namespace tessaloom {

enum class ArgKind {
    Text,
    Flag,      // JSON true or false only
    Number,    // any JSON number, as a 64-bit float
    Port,      // an integer 0 to 65535
    Settings,  // the whole settings record
    Screens,   // a list of ScreenTag
    Channel,   // a page byte channel ({"__tl_canal": id})
    Value,     // any JSON value, read by the command's body
};

struct ArgRule {
    std::string_view key;
    ArgKind kind;
    bool optional = false;  // missing or null is absent
};

// One monitor to identify, from an object or a five-element array [x, y, w, h, n].
struct ScreenTag {
    double x = 0, y = 0, w = 0, h = 0;
    std::uint32_t n = 0;
    bool operator==(const ScreenTag&) const = default;
};

// The arguments of one call, read and typed; the getters take keys the command declared.
class Args {
  public:
    using Typed = std::variant<std::monostate, std::string, bool, double, std::uint16_t,
                               kiv::settings::Settings, std::vector<ScreenTag>, kiv::json::Value>;

    const std::string& text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    bool flag(std::string_view key) const;
    double number(std::string_view key) const;
    std::uint16_t port(std::string_view key) const;
    const kiv::settings::Settings& settings(std::string_view key) const;
    const std::vector<ScreenTag>& screens(std::string_view key) const;
    // Channel and Value arguments, as the page sent them (keys sorted).
    const kiv::json::Value& value(std::string_view key) const;

    std::map<std::string, Typed, std::less<>> values;
};

// The value with the members of every object sorted by key (stable for repeated keys).
kiv::json::Value sorted_keys(kiv::json::Value value);

// Reads `rules` from `arguments` (an object) in order; the first failure's full error text.
kiv::Result<Args> read_args(std::string_view command, std::span<const ArgRule> rules,
                            const kiv::json::Value& arguments);

// The settings record a page sends: strict (the first faulty value refuses the whole record),
// with the record's defaults for absent keys. The settings file keeps its own lenient loader.
kiv::Result<kiv::settings::Settings> settings_from_json(const kiv::json::Value& value);

}  // namespace tessaloom

namespace kiv::json {
template <>
struct Record<tessaloom::ScreenTag> {
    using S = tessaloom::ScreenTag;
    static constexpr std::string_view name = "ScreenTag";
    static constexpr auto fields = std::tuple{
        required("x", &S::x), required("y", &S::y), required("w", &S::w),
        required("h", &S::h), required("n", &S::n),
    };
};
}  // namespace kiv::json
