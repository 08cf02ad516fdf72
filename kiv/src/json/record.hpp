// Declarative records over the JSON reader and writer: a type is described once, as a table of
// its fields, and that table writes it, reads it and shows it in diagnostic texts. Peer messages
// and configuration files are both written this way.
//
//   struct Rect { std::int32_t x = 0, y = 0, w = 0, h = 0; };
//   template <> struct kiv::json::Record<Rect> {
//       static constexpr std::string_view name = "Rect";
//       static constexpr auto fields = std::tuple{required("x", &Rect::x), ...};
//   };
//
// Field kinds: `required` (missing is an error), `defaulted` (missing keeps the value that a
// default-constructed record holds), `optional` (a std::optional; null or missing is absent).
// `.omitted_when_empty()` leaves the member out on writing when it is an empty list or map or an
// absent optional; `.redacted()` hides the value in diagnostic texts (keys, tokens).
// Enumerations written as names describe themselves with `Names<E>`; any other type can
// specialise `Codec<T>` with write, read and debug.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "error.hpp"
#include "json/errors.hpp"
#include "json/escape.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace kiv::json {

template <class T>
struct Record;  // static constexpr std::string_view name; static constexpr auto fields (a tuple)

template <class E>
struct Names;  // static constexpr std::array<std::string_view, N> names: the values 0 to N-1

template <class T>
struct Codec;  // write(Writer&, const T&), read(const Value&, T&) -> Result<void>,
               // debug(std::string&, const T&)

template <class T>
concept Recorded = requires {
    Record<T>::name;
    Record<T>::fields;
};

template <class E>
concept Named = std::is_enum_v<E> && requires {
    Names<E>::names;
};

enum class Presence : std::uint8_t { Required, Defaulted, Optional };

template <class Owner, class T>
struct Field {
    std::string_view name;
    T Owner::*member;
    Presence presence = Presence::Required;
    bool omit_empty = false;
    bool secret = false;

    constexpr Field omitted_when_empty() const {
        Field f = *this;
        f.omit_empty = true;
        return f;
    }
    constexpr Field redacted() const {
        Field f = *this;
        f.secret = true;
        return f;
    }
    // Whether the array form may end before this field. An optional left out on writing must
    // be readable without its element too.
    constexpr bool may_be_missing() const {
        return presence == Presence::Defaulted || (presence == Presence::Optional && omit_empty);
    }
};

template <class O, class T>
constexpr Field<O, T> required(std::string_view name, T O::*member) {
    return {name, member, Presence::Required};
}
template <class O, class T>
constexpr Field<O, T> defaulted(std::string_view name, T O::*member) {
    return {name, member, Presence::Defaulted};
}
template <class O, class T>
constexpr Field<O, std::optional<T>> optional(std::string_view name, std::optional<T> O::*member) {
    return {name, member, Presence::Optional};
}

inline constexpr std::string_view redacted_text = "<oculto>";

// A name usable as a template argument: Empty<"Ping">.
template <std::size_t N>
struct FixedName {
    char text[N];
    constexpr FixedName(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i)
            text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// A record without fields, known only by its name (messages that carry nothing but their tag).
template <FixedName Name>
struct Empty {
    bool operator==(const Empty&) const = default;
};

template <FixedName Name>
struct Record<Empty<Name>> {
    static constexpr std::string_view name = Name.view();
    static constexpr std::tuple<> fields{};
};

namespace detail {

// Calls f(index, field) for each field of T in declaration order until f returns false.
template <class T, class F>
bool each_field(F&& f) {
    return std::apply(
        [&](const auto&... field) {
            std::size_t index = 0;
            return (f(index++, field) && ...);
        },
        Record<T>::fields);
}

template <class T>
constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <class T>
bool is_empty(const T& value) {
    if constexpr (requires { value.has_value(); })
        return !value.has_value();
    else if constexpr (requires { value.empty(); })
        return value.empty();
    else
        return false;
}

std::string struct_text(std::string_view name);

}  // namespace detail

// The fields of a record as object members (after whatever the caller wrote before them).
template <class T>
void write_fields(Writer& w, const T& value) {
    detail::each_field<T>([&](std::size_t, const auto& field) {
        const auto& member = value.*(field.member);
        if (!(field.omit_empty && detail::is_empty(member))) {
            w.key(field.name);
            Codec<std::remove_cvref_t<decltype(member)>>::write(w, member);
        }
        return !w.failed();
    });
}

// Object form: members set fields by name; unknown members are ignored; a field given twice, a
// required field missing or a value of the wrong type is an error.
template <class T>
Result<void> read_fields(std::span<const Member> members, T& out) {
    std::array<bool, detail::field_count<T>> seen{};
    Result<void> result;
    for (const auto& m : members) {
        detail::each_field<T>([&](std::size_t index, const auto& field) {
            if (field.name != m.key)
                return true;
            if (seen[index]) {
                result = fail(errors::duplicate_field(field.name));
            } else {
                seen[index] = true;
                auto& member = out.*(field.member);
                result = Codec<std::remove_cvref_t<decltype(member)>>::read(m.value, member);
            }
            return false;
        });
        if (!result)
            return result;
    }
    detail::each_field<T>([&](std::size_t index, const auto& field) {
        if (seen[index] || field.presence == Presence::Defaulted)
            return true;
        if (field.presence == Presence::Optional) {
            auto& member = out.*(field.member);
            if constexpr (requires { member.reset(); })
                member.reset();
            return true;
        }
        result = fail(errors::missing_field(field.name));
        return false;
    });
    return result;
}

// Array form: the fields by position; `what` names the record in the length error
// ("struct Rect" gives "struct Rect with 4 elements").
template <class T>
Result<void> read_fields(std::span<const Value> elements, T& out, std::string_view what) {
    constexpr std::size_t count = detail::field_count<T>;
    Result<void> result;
    detail::each_field<T>([&](std::size_t index, const auto& field) {
        auto& member = out.*(field.member);
        if (index < elements.size())
            result = Codec<std::remove_cvref_t<decltype(member)>>::read(elements[index], member);
        else if (!field.may_be_missing())
            result = fail(errors::invalid_length(index, errors::with_elements(what, count)));
        return result.has_value();
    });
    if (result && elements.size() > count)
        return fail(errors::invalid_length(elements.size(), errors::in_sequence(count)));
    return result;
}

// "Name { a: 1, b: \"x\" }", or "Name" for a record without fields.
template <class T>
void append_debug(std::string& out, const T& value) {
    out += Record<T>::name;
    if constexpr (detail::field_count < T >> 0) {
        out += " { ";
        detail::each_field<T>([&](std::size_t index, const auto& field) {
            if (index > 0)
                out += ", ";
            out += field.name;
            out += ": ";
            const auto& member = value.*(field.member);
            if (field.secret)
                out += redacted_text;
            else
                Codec<std::remove_cvref_t<decltype(member)>>::debug(out, member);
            return true;
        });
        out += " }";
    }
}

template <Recorded T>
struct Codec<T> {
    static void write(Writer& w, const T& value) {
        w.begin_object();
        write_fields(w, value);
        w.end_object();
    }
    static Result<void> read(const Value& v, T& out) {
        if (const auto* members = v.get<Object>())
            return read_fields(std::span<const Member>(*members), out);
        std::string what = detail::struct_text(Record<T>::name);
        if (const auto* elements = v.get<Array>())
            return read_fields(std::span<const Value>(*elements), out, what);
        return fail(errors::invalid_type(v, what));
    }
    static void debug(std::string& out, const T& value) { append_debug(out, value); }
};

template <>
struct Codec<bool> {
    static void write(Writer& w, bool b) { w.boolean(b); }
    static Result<void> read(const Value& v, bool& out);
    static void debug(std::string& out, bool b) { out += b ? "true" : "false"; }
};

template <>
struct Codec<std::string> {
    static void write(Writer& w, const std::string& s) { w.string(s); }
    static Result<void> read(const Value& v, std::string& out);
    static void debug(std::string& out, const std::string& s) { append_string(out, s); }
};

template <>
struct Codec<double> {
    static void write(Writer& w, double d) { w.number(d); }
    static Result<void> read(const Value& v, double& out);
    static void debug(std::string& out, double d);
};

template <>
struct Codec<float> {
    static void write(Writer& w, float f) { w.number(f); }
    static Result<void> read(const Value& v, float& out);
    static void debug(std::string& out, float f) { out += format_float(f); }
};

// Any JSON value, kept as it came (content passed on unread).
template <>
struct Codec<Value> {
    static void write(Writer& w, const Value& v) { w.value(v); }
    static Result<void> read(const Value& v, Value& out) {
        out = v;
        return {};
    }
    static void debug(std::string& out, const Value& v) { out += json::write(v); }
};

template <>
struct Codec<std::filesystem::path> {
    static void write(Writer& w, const std::filesystem::path& p) { w.string(p.string()); }
    static Result<void> read(const Value& v, std::filesystem::path& out);
    static void debug(std::string& out, const std::filesystem::path& p) {
        append_string(out, p.string());
    }
};

namespace detail {
template <class I>
constexpr std::string_view integer_name() {
    constexpr char sign = std::is_signed_v<I> ? 'i' : 'u';
    constexpr int bits = std::numeric_limits<I>::digits + (std::is_signed_v<I> ? 1 : 0);
    if constexpr (bits == 8)
        return sign == 'i' ? "i8" : "u8";
    else if constexpr (bits == 16)
        return sign == 'i' ? "i16" : "u16";
    else if constexpr (bits == 32)
        return sign == 'i' ? "i32" : "u32";
    else
        return sign == 'i' ? "i64" : "u64";
}
}  // namespace detail

// Integers of every width: a JSON number without fraction or exponent that fits the width.
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
         !std::is_same_v<I, char>) struct Codec<I> {
    static constexpr std::string_view type = detail::integer_name<I>();
    static void write(Writer& w, I n) {
        if constexpr (std::is_signed_v<I>)
            w.number(static_cast<std::int64_t>(n));
        else
            w.number(static_cast<std::uint64_t>(n));
    }
    static Result<void> read(const Value& v, I& out) {
        if (const auto* u = v.get<std::uint64_t>()) {
            if (*u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                return fail(errors::invalid_value(fmt::format("integer `{}`", *u), type));
            out = static_cast<I>(*u);
            return {};
        }
        if (const auto* s = v.get<std::int64_t>()) {
            if (!std::is_signed_v<I> ||
                *s < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
                return fail(errors::invalid_value(fmt::format("integer `{}`", *s), type));
            out = static_cast<I>(*s);
            return {};
        }
        if (const auto* big = v.get<BigInteger>())
            return fail(errors::invalid_value(fmt::format("integer `{}`", big->text), type));
        return fail(errors::invalid_type(v, type));
    }
    static void debug(std::string& out, I n) { fmt::format_to(std::back_inserter(out), "{}", n); }
};

template <class T>
struct Codec<std::optional<T>> {
    static void write(Writer& w, const std::optional<T>& value) {
        if (value)
            Codec<T>::write(w, *value);
        else
            w.null();
    }
    static Result<void> read(const Value& v, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        return Codec<T>::read(v, out.emplace());
    }
    static void debug(std::string& out, const std::optional<T>& value) {
        if (!value) {
            out += "None";
            return;
        }
        out += "Some(";
        Codec<T>::debug(out, *value);
        out += ')';
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static void write(Writer& w, const std::vector<T>& list) {
        w.begin_array();
        for (const auto& element : list) {
            Codec<T>::write(w, element);
            if (w.failed())
                break;
        }
        w.end_array();
    }
    static Result<void> read(const Value& v, std::vector<T>& out) {
        const auto* elements = v.get<Array>();
        if (!elements)
            return fail(errors::invalid_type(v, "a sequence"));
        out.clear();
        out.reserve(elements->size());
        for (const auto& element : *elements) {
            if (auto read = Codec<T>::read(element, out.emplace_back()); !read)
                return read;
        }
        return {};
    }
    static void debug(std::string& out, const std::vector<T>& list) {
        out += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0)
                out += ", ";
            Codec<T>::debug(out, list[i]);
        }
        out += ']';
    }
};

// A map keyed by text is a JSON object; a key given twice keeps its last value.
template <class T>
struct Codec<std::map<std::string, T>> {
    static void write(Writer& w, const std::map<std::string, T>& map) {
        w.begin_object();
        for (const auto& [key, value] : map) {
            w.key(key);
            Codec<T>::write(w, value);
        }
        w.end_object();
    }
    static Result<void> read(const Value& v, std::map<std::string, T>& out) {
        const auto* members = v.get<Object>();
        if (!members)
            return fail(errors::invalid_type(v, "a map"));
        out.clear();
        for (const auto& member : *members) {
            T value{};
            if (auto read = Codec<T>::read(member.value, value); !read)
                return read;
            out.insert_or_assign(member.key, std::move(value));
        }
        return {};
    }
    static void debug(std::string& out, const std::map<std::string, T>& map) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : map) {
            out += first ? "" : ", ";
            first = false;
            append_string(out, key);
            out += ": ";
            Codec<T>::debug(out, value);
        }
        out += '}';
    }
};

namespace detail {
// An enumeration by name: the string itself, or an object whose one member is the name and holds
// null or an empty object.
Result<std::size_t> read_name(const Value& v, std::span<const std::string_view> names);
}  // namespace detail

template <Named E>
struct Codec<E> {
    static constexpr auto& names = Names<E>::names;
    static void write(Writer& w, E e) { w.string(names[static_cast<std::size_t>(e)]); }
    static Result<void> read(const Value& v, E& out) {
        auto index = detail::read_name(v, names);
        if (!index)
            return std::unexpected(index.error());
        out = static_cast<E>(*index);
        return {};
    }
    // Diagnostic texts use Names<E>::debug_names when given (e.g. "Left" beside wire "left").
    static void debug(std::string& out, E e) {
        if constexpr (requires { Names<E>::debug_names; }) {
            out += Names<E>::debug_names[static_cast<std::size_t>(e)];
        } else {
            out += names[static_cast<std::size_t>(e)];
        }
    }
};

// A whole value as JSON text, or the error of a part that refuses to be written.
template <class T>
Result<std::string> encode(const T& value, Style style = Style::Compact) {
    Writer w(style);
    Codec<T>::write(w, value);
    return std::move(w).finish();
}

template <class T>
Result<T> from_value(const Value& v) {
    T out{};
    if (auto read = Codec<T>::read(v, out); !read)
        return std::unexpected(read.error());
    return out;
}

// Parses a whole document (syntax faults carry their position) and reads it as T.
template <class T>
Result<T> decode(std::string_view text) {
    auto value = parse(text);
    if (!value)
        return std::unexpected(value.error());
    return from_value<T>(*value);
}

// The diagnostic text of a value; redacted fields show `redacted_text`.
template <class T>
std::string debug(const T& value) {
    std::string out;
    Codec<T>::debug(out, value);
    return out;
}

}  // namespace kiv::json
