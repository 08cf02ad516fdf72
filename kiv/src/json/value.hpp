// A parsed JSON value as peers and configuration files need it: object members keep their order
// and duplicates stay visible, and numbers keep their class (unsigned, signed or float) so that
// integer widths can be checked exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kiv::json {

struct Member;
struct Value;

using Array = std::vector<Value>;
using Object = std::vector<Member>;
struct Null {
    bool operator==(const Null&) const = default;
};
// An integer without fraction or exponent beyond the 64-bit range: kept as written, so that an
// integer field refuses it naming the number as it stood, and with its nearest double, which
// float fields take.
struct BigInteger {
    std::string text;
    double value = 0;
    bool operator==(const BigInteger&) const = default;
};

struct Value {
    // Integers without fraction or exponent are Unsigned when >= 0, Signed when negative, a
    // BigInteger beyond 64 bits; any other number is a double.
    using Data = std::variant<Null, bool, std::uint64_t, std::int64_t, double, BigInteger,
                              std::string, Array, Object>;
    Data data;

    // Defined after Member, which must be complete first.
    Value();
    Value(Null);
    Value(bool b);
    Value(std::uint64_t n);
    Value(std::int64_t n);
    Value(double d);
    Value(BigInteger n);
    Value(std::string s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);

    bool is_null() const { return std::holds_alternative<Null>(data); }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&data);
    }
    // The first member named `key`, or null when there is none.
    const Value* find(std::string_view key) const;

    bool operator==(const Value&) const;
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::Value(Null) {}
inline Value::Value(bool b) : data(b) {}
inline Value::Value(std::uint64_t n) : data(n) {}
inline Value::Value(std::int64_t n) : data(n) {}
inline Value::Value(double d) : data(d) {}
inline Value::Value(BigInteger n) : data(std::move(n)) {}
inline Value::Value(std::string s) : data(std::move(s)) {}
inline Value::Value(const char* s) : data(std::string(s)) {}
inline Value::Value(Array a) : data(std::move(a)) {}
inline Value::Value(Object o) : data(std::move(o)) {}

// How an error text names an unexpected value: `string "x"`, "integer `5`", "floating point
// `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& value);

// The shortest decimal text that reads back as `d`, keeping ".0" on whole numbers; "null" when
// `d` is not finite.
std::string format_double(double d);
// The same for a 32-bit float, shortest as a float ("0.1", not its double expansion).
std::string format_float(float f);

}  // namespace kiv::json
