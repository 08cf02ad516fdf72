#include "shell/args.hpp"

#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "thread.hpp"

namespace tessaloom {
namespace {

using kiv::json::Value;

template <class T>
const T& typed(const std::map<std::string, Args::Typed, std::less<>>& values,
               std::string_view key) {
    auto found = values.find(key);
    const T* value = found == values.end() ? nullptr : std::get_if<T>(&found->second);
    if (!value)
        kiv::panic(fmt::format("argumento {} não declarado", key));
    return *value;
}

template <class T>
kiv::Result<Args::Typed> read_as(const Value& value) {
    auto read = kiv::json::from_value<T>(value);
    if (!read)
        return std::unexpected(read.error());
    return Args::Typed(std::move(*read));
}

kiv::Result<Args::Typed> read_channel(const Value& value) {
    const auto* members = value.get<kiv::json::Object>();
    const Value* id = value.find("__tl_canal");
    if (!members || members->size() != 1 || !id || !id->get<std::uint64_t>())
        return kiv::fail(kiv::json::errors::invalid_type(value, "a page byte channel"));
    return Args::Typed(value);
}

kiv::Result<Args::Typed> read_kind(ArgKind kind, const Value& value) {
    switch (kind) {
        case ArgKind::Text:
            return read_as<std::string>(value);
        case ArgKind::Flag:
            return read_as<bool>(value);
        case ArgKind::Number:
            return read_as<double>(value);
        case ArgKind::Port:
            return read_as<std::uint16_t>(value);
        case ArgKind::Settings: {
            auto settings = settings_from_json(value);
            if (!settings)
                return std::unexpected(settings.error());
            return Args::Typed(std::move(*settings));
        }
        case ArgKind::Screens:
            return read_as<std::vector<ScreenTag>>(value);
        case ArgKind::Channel:
            return read_channel(value);
        case ArgKind::Value:
            return Args::Typed(value);
    }
    kiv::panic("tipo de argumento desconhecido");
}

}  // namespace

const std::string& Args::text(std::string_view key) const {
    return typed<std::string>(values, key);
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
    auto found = values.find(key);
    if (found == values.end() || std::holds_alternative<std::monostate>(found->second))
        return std::nullopt;
    return typed<std::string>(values, key);
}

bool Args::flag(std::string_view key) const {
    return typed<bool>(values, key);
}

double Args::number(std::string_view key) const {
    return typed<double>(values, key);
}

std::uint16_t Args::port(std::string_view key) const {
    return typed<std::uint16_t>(values, key);
}

const kiv::settings::Settings& Args::settings(std::string_view key) const {
    return typed<kiv::settings::Settings>(values, key);
}

const std::vector<ScreenTag>& Args::screens(std::string_view key) const {
    return typed<std::vector<ScreenTag>>(values, key);
}

const Value& Args::value(std::string_view key) const {
    return typed<Value>(values, key);
}

Value sorted_keys(Value value) {
    if (auto* elements = std::get_if<kiv::json::Array>(&value.data)) {
        for (auto& element : *elements)
            element = sorted_keys(std::move(element));
    } else if (auto* members = std::get_if<kiv::json::Object>(&value.data)) {
        for (auto& member : *members)
            member.value = sorted_keys(std::move(member.value));
        std::stable_sort(members->begin(), members->end(),
                         [](const auto& a, const auto& b) { return a.key < b.key; });
    }
    return value;
}

kiv::Result<Args> read_args(std::string_view command, std::span<const ArgRule> rules,
                            const Value& arguments) {
    Args args;
    for (const auto& rule : rules) {
        const Value* given = arguments.find(rule.key);
        if (rule.optional && (!given || given->is_null())) {
            args.values.emplace(std::string(rule.key), std::monostate{});
            continue;
        }
        std::string reason;
        if (!given) {
            reason = fmt::format("command {} missing required key {}", command, rule.key);
        } else if (auto read = read_kind(rule.kind, sorted_keys(*given)); !read) {
            reason = read.error().text();
        } else {
            args.values.emplace(std::string(rule.key), std::move(*read));
            continue;
        }
        return kiv::fail(
            fmt::format("invalid args `{}` for command `{}`: {}", rule.key, command, reason));
    }
    return args;
}

// A page's record written as an array longer than the record is refused in the words the
// pages' settings reader has always used.
kiv::Result<kiv::settings::Settings> settings_from_json(const Value& value) {
    auto settings = kiv::json::from_value<kiv::settings::Settings>(sorted_keys(value));
    if (!settings) {
        static const std::regex too_long("expected [0-9]+ elements? in sequence$");
        return kiv::fail(std::regex_replace(settings.error().text(), too_long,
                                            "expected fewer elements in array"));
    }
    return settings;
}

}  // namespace tessaloom
