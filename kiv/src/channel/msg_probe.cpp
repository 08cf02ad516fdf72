#include "channel/msg_probe.hpp"

#include <algorithm>

namespace kiv::json {

using channel::LinkKind;

void Codec<LinkKind>::write(Writer& w, LinkKind kind) {
    w.string(Names<LinkKind>::names[static_cast<std::size_t>(kind)]);
}

Result<void> Codec<LinkKind>::read(const Value& v, LinkKind& out) {
    const std::string* name = v.get<std::string>();
    if (const auto* members = v.get<Object>()) {
        if (members->size() != 1)
            return fail(errors::invalid_value("map", "map with a single key"));
        const Member& only = members->front();
        const auto* content = only.value.get<Object>();
        if (!only.value.is_null() && !(content && content->empty()))
            return fail(errors::invalid_type(only.value, "unit"));
        name = &only.key;
    }
    if (name == nullptr)
        return fail(errors::invalid_type(v, "string or map"));
    const auto& names = Names<LinkKind>::names;
    auto found = std::ranges::find(names, *name);
    out = found == names.end() ? LinkKind::Unknown : static_cast<LinkKind>(found - names.begin());
    return {};
}

void Codec<LinkKind>::debug(std::string& out, LinkKind kind) {
    out += Names<LinkKind>::names[static_cast<std::size_t>(kind)];
}

}  // namespace kiv::json
