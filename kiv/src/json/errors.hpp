// The texts of JSON value errors, worded as other builds of the peer protocol word them, so that
// an error seen on either side of a connection reads the same.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json/value.hpp"

namespace kiv::json::errors {

// "invalid type: {found}, expected {expected}"
Error invalid_type(const Value& found, std::string_view expected);
Error invalid_type_text(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
Error invalid_value(std::string_view found, std::string_view expected);
// "invalid length {n}, expected {expected}"
Error invalid_length(std::size_t n, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
// "unknown variant `{name}`, expected one of `A`, `B`, …"
Error unknown_variant(std::string_view name, std::span<const std::string_view> names);

// "{what} with {n} elements" ("1 element" when n is 1)
std::string with_elements(std::string_view what, std::size_t n);
// "{n} elements in sequence" ("1 element in sequence" when n is 1)
std::string in_sequence(std::size_t n);

}  // namespace kiv::json::errors
