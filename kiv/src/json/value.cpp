#include "json/value.hpp"

#include <fmt/format.h>

#include <cmath>

#include "json/escape.hpp"

namespace kiv::json {

const Value* Value::find(std::string_view key) const {
    if (const auto* members = get<Object>()) {
        for (const auto& member : *members) {
            if (member.key == key)
                return &member.value;
        }
    }
    return nullptr;
}

bool Value::operator==(const Value& other) const {
    return data == other.data;
}

namespace {
template <class F>
std::string format_shortest(F f) {
    if (!std::isfinite(f))
        return "null";
    std::string text = fmt::format("{}", f);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}
}  // namespace

std::string format_double(double d) {
    return format_shortest(d);
}

std::string format_float(float f) {
    return format_shortest(f);
}

std::string describe(const Value& value) {
    struct Describe {
        std::string operator()(Null) const { return "null"; }
        std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
        std::string operator()(std::uint64_t n) const { return fmt::format("integer `{}`", n); }
        std::string operator()(std::int64_t n) const { return fmt::format("integer `{}`", n); }
        std::string operator()(double d) const {
            return fmt::format("floating point `{}`", format_double(d));
        }
        std::string operator()(const BigInteger& n) const {
            return fmt::format("integer `{}`", n.text);
        }
        std::string operator()(const std::string& s) const {
            std::string text = "string ";
            append_string(text, s);
            return text;
        }
        std::string operator()(const Array&) const { return "sequence"; }
        std::string operator()(const Object&) const { return "map"; }
    };
    return std::visit(Describe{}, value.data);
}

}  // namespace kiv::json
