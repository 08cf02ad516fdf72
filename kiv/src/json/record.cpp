#include "json/record.hpp"

#include <cmath>

namespace kiv::json {

namespace detail {

std::string struct_text(std::string_view name) {
    return fmt::format("struct {}", name);
}

Result<std::size_t> read_name(const Value& v, std::span<const std::string_view> names) {
    auto find = [&](const std::string& name) -> Result<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name)
                return i;
        }
        return fail(errors::unknown_variant(name, names));
    };
    if (const auto* name = v.get<std::string>())
        return find(*name);
    if (const auto* members = v.get<Object>()) {
        if (members->size() != 1)
            return fail(errors::invalid_value("map", "map with a single key"));
        const Member& only = members->front();
        auto index = find(only.key);
        if (!index)
            return index;
        const auto* content = only.value.get<Object>();
        if (!only.value.is_null() && !(content && content->empty()))
            return fail(errors::invalid_type(only.value, "unit"));
        return index;
    }
    return fail(errors::invalid_type(v, "string or map"));
}

}  // namespace detail

Result<void> Codec<bool>::read(const Value& v, bool& out) {
    const auto* b = v.get<bool>();
    if (!b)
        return fail(errors::invalid_type(v, "a boolean"));
    out = *b;
    return {};
}

Result<void> Codec<std::string>::read(const Value& v, std::string& out) {
    const auto* s = v.get<std::string>();
    if (!s)
        return fail(errors::invalid_type(v, "a string"));
    out = *s;
    return {};
}

namespace {
Result<double> number_of(const Value& v, std::string_view type) {
    if (const auto* d = v.get<double>())
        return *d;
    if (const auto* u = v.get<std::uint64_t>())
        return static_cast<double>(*u);
    if (const auto* s = v.get<std::int64_t>())
        return static_cast<double>(*s);
    if (const auto* big = v.get<BigInteger>())
        return big->value;
    return fail(errors::invalid_type(v, type));
}
}  // namespace

Result<void> Codec<double>::read(const Value& v, double& out) {
    auto d = number_of(v, "f64");
    if (!d)
        return std::unexpected(d.error());
    out = *d;
    return {};
}

void Codec<double>::debug(std::string& out, double d) {
    if (std::isnan(d))
        out += "NaN";
    else if (std::isinf(d))
        out += d > 0 ? "inf" : "-inf";
    else
        out += format_double(d);
}

Result<void> Codec<float>::read(const Value& v, float& out) {
    auto d = number_of(v, "f32");
    if (!d)
        return std::unexpected(d.error());
    out = static_cast<float>(*d);
    return {};
}

Result<void> Codec<std::filesystem::path>::read(const Value& v, std::filesystem::path& out) {
    std::string text;
    if (auto read = Codec<std::string>::read(v, text); !read)
        return read;
    out = std::move(text);
    return {};
}

}  // namespace kiv::json
