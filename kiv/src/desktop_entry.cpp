#include "desktop_entry.hpp"

namespace kiv::desktop_entry {
namespace {

constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

// Inside double quotes of an Exec line these four take a backslash.
bool needs_backslash(char c) {
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

std::string quoted_argument(std::string_view argument) {
    std::string out;
    for (char c : argument) {
        if (c == '%')
            out += "%%";  // a lone % would be read as a field code
        else
            out += c;
    }
    if (!out.empty() && out.find_first_of(RESERVED) == std::string::npos)
        return out;
    std::string quoted = "\"";
    for (char c : out) {
        if (needs_backslash(c))
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::optional<std::string> unescaped_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 's':
                out += ' ';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

}  // namespace

std::string escaped_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> key_value(std::string_view text, std::string_view key) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (line.starts_with(key) && line.substr(key.size()).starts_with("="))
            return std::string(line.substr(key.size() + 1));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return std::nullopt;
}

std::string exec_value(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& argument : argv) {
        if (!line.empty())
            line += ' ';
        line += quoted_argument(argument);
    }
    return escaped_value(line);
}

std::optional<std::vector<std::string>> parse_exec(std::string_view value) {
    auto unescaped = unescaped_value(value);
    if (!unescaped)
        return std::nullopt;
    std::string_view line = *unescaped;
    std::vector<std::string> argv;
    std::string current;
    bool in_word = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '%') {
            if (i + 1 >= line.size() || line[i + 1] != '%')
                return std::nullopt;  // field codes are not ours
            current += c;
            in_word = true;
            ++i;
        } else if (quoted) {
            if (c == '\\' && i + 1 < line.size() && needs_backslash(line[i + 1]))
                current += line[++i];
            else if (c == '"')
                quoted = false;
            else
                current += c;
        } else if (c == ' ') {
            if (in_word)
                argv.push_back(current);
            current.clear();
            in_word = false;
        } else if (c == '"') {
            quoted = in_word = true;
        } else if (RESERVED.find(c) != std::string_view::npos) {
            return std::nullopt;  // reserved characters must be quoted
        } else {
            current += c;
            in_word = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (in_word)
        argv.push_back(current);
    return argv;
}

}  // namespace kiv::desktop_entry
