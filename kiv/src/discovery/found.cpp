#include "discovery/found.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text.hpp"

namespace kiv::discovery {
namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// TXT keys compare without regard to ASCII case; the first entry with a key wins.
const TxtEntry* entry(const Resolved& resolved, std::string_view key) {
    auto same_key = [&](const TxtEntry& e) {
        return std::ranges::equal(e.key, key, {}, ascii_lower, ascii_lower);
    };
    auto found = std::ranges::find_if(resolved.txt, same_key);
    return found == resolved.txt.end() ? nullptr : &*found;
}

// The entry's value as text: empty when it has no value or the value is not UTF-8.
std::string text_of(const TxtEntry& e) {
    if (!e.value || !text::is_utf8(*e.value))
        return {};
    return *e.value;
}

std::vector<Ipv4> ipv4_once(const std::vector<Address>& addresses) {
    std::vector<Ipv4> out;
    for (const auto& address : addresses) {
        const auto* v4 = std::get_if<Ipv4>(&address);
        if (v4 && std::ranges::find(out, *v4) == out.end())
            out.push_back(*v4);
    }
    return out;
}

std::string debug_quoted(std::string_view text) {
    std::string plain;
    for (char c : text) {
        if (c == '"' || c == '\\')
            plain += '\\';
        plain += c;
    }
    return '"' + text::escape_control(plain) + '"';
}

}  // namespace

std::string to_string(const Ipv4& address) {
    return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

std::optional<Found> found_from(const Resolved& resolved, std::optional<std::string_view> own_id) {
    const TxtEntry* id = entry(resolved, "id");
    if (!id)
        return std::nullopt;
    Found found;
    found.id = text_of(*id);
    if (own_id && found.id == *own_id)
        return std::nullopt;
    const TxtEntry* name = entry(resolved, "name");
    found.name = name ? text_of(*name) : "?";
    found.addrs = ipv4_once(resolved.addresses);
    if (found.addrs.empty())
        return std::nullopt;
    found.port = resolved.port;
    const TxtEntry* pair = entry(resolved, "pair");
    found.pairing = pair && pair->value == "1";
    if (const TxtEntry* os = entry(resolved, "os"))
        found.os = text_of(*os);
    return found;
}

std::string debug_text(const Found& found) {
    std::vector<std::string> addrs;
    for (const auto& a : found.addrs)
        addrs.push_back(to_string(a));
    return fmt::format("Found {{ id: {}, name: {}, addrs: [{}], port: {}, pairing: {}, os: {} }}",
                       debug_quoted(found.id), debug_quoted(found.name), fmt::join(addrs, ", "),
                       found.port, found.pairing,
                       found.os ? "Some(" + debug_quoted(*found.os) + ")" : "None");
}

}  // namespace kiv::discovery
