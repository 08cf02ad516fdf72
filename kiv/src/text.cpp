#include "text.hpp"

#include <algorithm>
#include <cstdint>

namespace kiv::text {
namespace {

// Length of the valid UTF-8 sequence at the start of bytes, 0 when it is not valid.
std::size_t utf8_sequence(std::string_view bytes) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    std::uint32_t min;
    std::uint32_t code;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t length = utf8_sequence(bytes);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t length = utf8_sequence(bytes);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            length = 1;
        } else {
            out.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    return out;
}

std::string from_system(const char* text) {
    return text == nullptr ? "" : repair_utf8(text);
}

std::string to_system(std::string_view text) {
    return text.find('\0') == std::string_view::npos ? std::string(text) : std::string();
}

std::string escape_control(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = utf8_sequence(text);
        auto lead = static_cast<unsigned char>(text[0]);
        if (length == 1 && lead >= 0x20 && lead != 0x7F) {
            out += text[0];
        } else if (length > 1) {
            out.append(text.substr(0, length));
        } else if (lead == '\n') {
            out += "\\n", length = 1;
        } else if (lead == '\r') {
            out += "\\r", length = 1;
        } else if (lead == '\t') {
            out += "\\t", length = 1;
        } else {
            out += "\\x";
            out += hex[lead >> 4];
            out += hex[lead & 0xF];
            length = 1;
        }
        text.remove_prefix(length);
    }
    return out;
}

bool starts_with_folded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) {
               return (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) == lower;
           });
}

}  // namespace kiv::text
