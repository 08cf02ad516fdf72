// The JSON writer: compact text for peer messages, two-space indentation for configuration files.
// Values are appended in one pass into one growing buffer. A value that refuses to be written
// records an error; the first one recorded is the outcome of the whole text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json/value.hpp"

namespace kiv::json {

enum class Style { Compact, Indented };

class Writer {
  public:
    explicit Writer(Style style = Style::Compact) : style_(style) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);  // inside an object, before each member's value

    void null();
    void boolean(bool b);
    void number(std::uint64_t n);
    void number(std::int64_t n);
    // Floats: the shortest text that reads back the same, ".0" kept on whole numbers, null when
    // not finite.
    void number(double d);
    void number(float f);
    // As read: the digits stand as they came.
    void number(const BigInteger& n);
    void string(std::string_view text);
    void value(const Value& v);

    void fail(Error error);  // keeps the first error
    bool failed() const { return error_.has_value(); }

    // The text written, or the first error recorded.
    Result<std::string> finish() &&;

  private:
    Style style_;
    std::string out_;
    std::vector<bool> has_items_;  // per open container: whether an item was written
    bool after_key_ = false;
    std::optional<Error> error_;

    void before_value();
    void newline();
    void close(char bracket);
};

// A whole value as text.
std::string write(const Value& value, Style style = Style::Compact);

}  // namespace kiv::json
