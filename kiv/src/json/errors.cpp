#include "json/errors.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace kiv::json::errors {
namespace {

std::string elements(std::size_t n) {
    return n == 1 ? "1 element" : fmt::format("{} elements", n);
}

std::string one_of(std::span<const std::string_view> names) {
    if (names.empty())
        return "there are no variants";
    if (names.size() == 1)
        return fmt::format("`{}`", names[0]);
    if (names.size() == 2)
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    return text;
}

}  // namespace

Error invalid_type(const Value& found, std::string_view expected) {
    return invalid_type_text(describe(found), expected);
}

Error invalid_type_text(std::string_view found, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", found, expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
    return Error(fmt::format("invalid value: {}, expected {}", found, expected));
}

Error invalid_length(std::size_t n, std::string_view expected) {
    return Error(fmt::format("invalid length {}, expected {}", n, expected));
}

Error missing_field(std::string_view name) {
    return Error(fmt::format("missing field `{}`", name));
}

Error duplicate_field(std::string_view name) {
    return Error(fmt::format("duplicate field `{}`", name));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    // The name comes from the other side: it must not break the error's line.
    return Error(fmt::format("unknown variant `{}`, expected {}", text::escape_control(name),
                             one_of(names)));
}

std::string with_elements(std::string_view what, std::size_t n) {
    return fmt::format("{} with {}", what, elements(n));
}

std::string in_sequence(std::size_t n) {
    return elements(n) + " in sequence";
}

}  // namespace kiv::json::errors
