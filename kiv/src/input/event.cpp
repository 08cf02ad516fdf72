#include "input/event.hpp"

#include <array>

namespace kiv::json {
namespace {

using Kind = InputEvent::Kind;

// The kinds that travel, in declaration order; the drag kinds are not among them.
constexpr std::array<std::string_view, 6> travelling{"Enter",  "Leave",  "Move",
                                                     "Button", "Scroll", "Key"};

template <class T>
constexpr bool local_only =
    std::is_same_v<T, InputEvent::DragOut> || std::is_same_v<T, InputEvent::DragBackAsk> ||
    std::is_same_v<T, InputEvent::DragBackDrop>;

template <class T>
Result<void> read_content(const Value& content, Kind& out) {
    T kind{};
    if constexpr (std::is_same_v<T, InputEvent::Leave>) {
        const auto* members = content.get<Object>();
        if (!content.is_null() && !(members && members->empty()))
            return fail(errors::invalid_type(content, "unit"));
    } else if (const auto* members = content.get<Object>()) {
        if (auto read = read_fields(std::span<const Member>(*members), kind); !read)
            return read;
    } else if (const auto* elements = content.get<Array>()) {
        auto what = fmt::format("struct variant InputEvent::{}", Record<T>::name);
        if (auto read = read_fields(std::span<const Value>(*elements), kind, what); !read)
            return read;
    } else {
        return fail(errors::invalid_type(content, "struct variant"));
    }
    out = kind;
    return {};
}

Result<std::size_t> find_kind(std::string_view name) {
    for (std::size_t i = 0; i < travelling.size(); ++i) {
        if (travelling[i] == name)
            return i;
    }
    return fail(errors::unknown_variant(name, travelling));
}

// The travelling kind named `name` read from `content`.
Result<void> read_kind(std::string_view name, const Value& content, Kind& out) {
    using Reader = Result<void> (*)(const Value&, Kind&);
    static constexpr std::array<Reader, 6> readers{
        read_content<InputEvent::Enter>,  read_content<InputEvent::Leave>,
        read_content<InputEvent::Move>,   read_content<InputEvent::Button>,
        read_content<InputEvent::Scroll>, read_content<InputEvent::Key>};
    auto index = find_kind(name);
    if (!index)
        return std::unexpected(index.error());
    return readers[*index](content, out);
}

}  // namespace

void Codec<InputEvent>::write(Writer& w, const InputEvent& event) {
    std::visit(
        [&]<class T>(const T& kind) {
            if constexpr (local_only<T>) {
                w.fail(Error(fmt::format("the enum variant InputEvent::{} cannot be serialized",
                                         Record<T>::name)));
            } else if constexpr (std::is_same_v<T, InputEvent::Leave>) {
                w.string(Record<T>::name);
            } else {
                w.begin_object();
                w.key(Record<T>::name);
                Codec<T>::write(w, kind);
                w.end_object();
            }
        },
        event.kind);
}

Result<void> Codec<InputEvent>::read(const Value& v, InputEvent& out) {
    if (const auto* name = v.get<std::string>()) {
        auto index = find_kind(*name);
        if (!index)
            return std::unexpected(index.error());
        if (*name != Record<InputEvent::Leave>::name)
            return fail(errors::invalid_type_text("unit variant", "struct variant"));
        out.kind = InputEvent::Leave{};
        return {};
    }
    if (const auto* members = v.get<Object>()) {
        if (members->size() != 1)
            return fail(errors::invalid_value("map", "map with a single key"));
        return read_kind(members->front().key, members->front().value, out.kind);
    }
    return fail(errors::invalid_type(v, "string or map"));
}

void Codec<InputEvent>::debug(std::string& out, const InputEvent& event) {
    std::visit([&]<class T>(const T& kind) { append_debug(out, kind); }, event.kind);
}

}  // namespace kiv::json
