// The strict JSON reader: exactly one RFC 8259 value, nesting at most `max_depth` levels, every
// syntax fault reported with "{} at line {} column {}". Besides whole documents it reads the
// tagged envelope of peer messages, whose errors depend on how far the walk got.
#pragma once

#include <functional>
#include <string_view>

#include "error.hpp"
#include "json/value.hpp"

namespace kiv::json {

inline constexpr int max_depth = 127;

// One whole document: a value with only blanks (space, tab, line feed, carriage return) around.
Result<Value> parse(std::string_view text);

// A document whose outer value is an object holding the tag under `TagRules::key`, anywhere among
// its members, or an array whose first element is the tag.
struct Tagged {
    std::string tag;
    bool array_form = false;
    Object members;  // object form: every other member, in order
    Array elements;  // array form: the elements after the tag
};

struct TagRules {
    std::string_view key;        // "t"
    std::string_view expecting;  // what a value that is neither object nor array was expected to be
};

// Reads the envelope, then hands it to `decode`; characters after the value are reported only
// when `decode` succeeded, so a fault in the fields wins over trailing characters.
Result<void> read_tagged(std::string_view text, const TagRules& rules,
                         const std::function<Result<void>(Tagged&&)>& decode);

}  // namespace kiv::json
