#include "channel/msg.hpp"

#include <fmt/format.h>

#include <map>

namespace kiv::channel {
namespace {

using Decoder = Result<Msg> (*)(json::Tagged&&);

template <class T>
Result<Msg> decode(json::Tagged&& envelope) {
    T value{};
    Result<void> read;
    if (envelope.array_form) {
        auto what = fmt::format("struct variant Msg::{}", json::Record<T>::name);
        read = json::read_fields(std::span<const json::Value>(envelope.elements), value, what);
    } else {
        read = json::read_fields(std::span<const json::Member>(envelope.members), value);
    }
    if (!read)
        return std::unexpected(read.error());
    return Msg(std::move(value));
}

// Every tag but "Unknown", which only the fallback selects.
template <std::size_t... I>
std::map<std::string_view, Decoder> decoders(std::index_sequence<I...>) {
    std::map<std::string_view, Decoder> table;
    (table.emplace(json::Record<std::variant_alternative_t<I, Msg>>::name,
                   decode<std::variant_alternative_t<I, Msg>>),
     ...);
    table.erase(json::Record<Unknown>::name);
    return table;
}

Decoder decoder_for(std::string_view tag) {
    static const auto table = decoders(std::make_index_sequence<std::variant_size_v<Msg>>());
    auto found = table.find(tag);
    return found == table.end() ? decode<Unknown> : found->second;
}

}  // namespace

Result<std::string> serialize_msg(const Msg& msg) {
    json::Writer w;
    std::visit(
        [&]<class T>(const T& value) {
            w.begin_object();
            w.key("t");
            w.string(json::Record<T>::name);
            json::write_fields(w, value);
            w.end_object();
        },
        msg);
    return std::move(w).finish();
}

Result<Msg> deserialize_msg(std::string_view payload) {
    static constexpr json::TagRules rules{"t", "internally tagged enum Msg"};
    Result<Msg> msg;
    auto read = json::read_tagged(payload, rules, [&](json::Tagged&& envelope) -> Result<void> {
        msg = decoder_for(envelope.tag)(std::move(envelope));
        if (!msg)
            return std::unexpected(msg.error());
        return {};
    });
    if (!read)
        return std::unexpected(read.error());
    return msg;
}

Result<Msg> deserialize_msg(std::span<const std::uint8_t> payload) {
    return deserialize_msg(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

std::string variant(const Msg& msg) {
    return std::visit([]<class T>(const T&) { return std::string(json::Record<T>::name); }, msg);
}

std::string msg_debug(const Msg& msg) {
    return std::visit([]<class T>(const T& value) { return json::debug(value); }, msg);
}

}  // namespace kiv::channel
