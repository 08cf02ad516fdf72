#include "json/reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstring>

#include "hex.hpp"
#include "json/errors.hpp"

namespace kiv::json {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence starting at `s` (no overlongs, no surrogates, nothing
// above U+10FFFF), or 0.
std::size_t utf8_sequence(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto continuation = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return i < s.size() && byte(i) >= lo && byte(i) <= hi;
    };
    unsigned lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned hi = lead == 0xED ? 0x9F : 0xBF;
        return continuation(1, lo, hi) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
        unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, lo, hi) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<Value> document() {
        auto value = top_value();
        if (!value)
            return value;
        if (auto end = finish(); !end)
            return std::unexpected(end.error());
        return value;
    }

    Result<void> tagged(const TagRules& rules,
                        const std::function<Result<void>(Tagged&&)>& decode) {
        Tagged envelope;
        if (!skip_blanks())
            return fail(at_end("EOF while parsing a value"));
        Result<void> read;
        if (peek() == '{') {
            read = tagged_object(rules.key, envelope);
        } else if (peek() == '[') {
            read = tagged_array(rules.key, envelope);
        } else {
            auto value = this->value();
            if (!value)
                return std::unexpected(value.error());
            return fail(placed(errors::invalid_type(*value, rules.expecting), pos_));
        }
        if (!read)
            return read;
        if (auto decoded = decode(std::move(envelope)); !decoded)
            return decoded;
        return finish();
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;

    char peek() const { return text_[pos_]; }
    bool at_end() const { return pos_ >= text_.size(); }

    // The position after `consumed` bytes: the line counted from 1, the column being the bytes
    // read on that line.
    Error placed(const Error& error, std::size_t consumed) const {
        std::size_t line = 1, column = 0;
        for (std::size_t i = 0; i < consumed && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return Error(fmt::format("{} at line {} column {}", error.message, line, column));
    }
    // A fault in the byte under the cursor.
    Error here(std::string_view what) const {
        return placed(Error(std::string(what)), std::min(pos_ + 1, text_.size()));
    }
    Error at_end(std::string_view what) const {
        return placed(Error(std::string(what)), text_.size());
    }

    bool skip_blanks() {
        while (!at_end() && is_blank(peek()))
            ++pos_;
        return !at_end();
    }

    Result<void> finish() {
        if (skip_blanks())
            return fail(here("trailing characters"));
        return {};
    }

    Result<Value> top_value() {
        if (!skip_blanks())
            return fail(at_end("EOF while parsing a value"));
        return value();
    }

    Result<void> enter() {
        if (++depth_ > max_depth)
            return fail(here("recursion limit exceeded"));
        return {};
    }

    // Walks the members of an object from its "{"; `on_member` gets each key with the cursor
    // after it and must read the colon and the value through `member_value`.
    template <class OnMember>
    Result<void> members(OnMember&& on_member) {
        if (auto entered = enter(); !entered)
            return entered;
        ++pos_;
        bool first = true;
        while (true) {
            if (!skip_blanks())
                return fail(at_end("EOF while parsing an object"));
            if (peek() == '}') {
                if (!first)
                    return fail(here("trailing comma"));
                break;
            }
            if (peek() != '"')
                return fail(here("key must be a string"));
            auto key = string();
            if (!key)
                return std::unexpected(key.error());
            if (auto taken = on_member(std::move(*key)); !taken)
                return taken;
            if (!skip_blanks())
                return fail(at_end("EOF while parsing an object"));
            if (peek() == '}')
                break;
            if (peek() != ',')
                return fail(here("expected `,` or `}`"));
            ++pos_;
            first = false;
        }
        ++pos_;
        --depth_;
        return {};
    }

    Result<Value> member_value() {
        if (!skip_blanks())
            return fail(at_end("EOF while parsing an object"));
        if (peek() != ':')
            return fail(here("expected `:`"));
        ++pos_;
        return top_value();
    }

    // Walks the elements of an array from its "["; `on_element` reads each element itself.
    template <class OnElement>
    Result<void> elements(OnElement&& on_element) {
        if (auto entered = enter(); !entered)
            return entered;
        ++pos_;
        bool first = true;
        while (true) {
            if (!skip_blanks())
                return fail(at_end("EOF while parsing a list"));
            if (peek() == ']') {
                if (!first)
                    return fail(here("trailing comma"));
                break;
            }
            if (auto taken = on_element(); !taken)
                return taken;
            if (!skip_blanks())
                return fail(at_end("EOF while parsing a list"));
            if (peek() == ']')
                break;
            if (peek() != ',')
                return fail(here("expected `,` or `]`"));
            ++pos_;
            first = false;
        }
        ++pos_;
        --depth_;
        return {};
    }

    Result<Value> value() {
        switch (peek()) {
            case '{':
                return object();
            case '[':
                return array();
            case '"': {
                auto text = string();
                if (!text)
                    return std::unexpected(text.error());
                return Value(std::move(*text));
            }
            case 't':
                return literal("true", Value(true));
            case 'f':
                return literal("false", Value(false));
            case 'n':
                return literal("null", Value(Null{}));
            default:
                if (peek() == '-' || is_digit(peek()))
                    return number();
                return fail(here("expected value"));
        }
    }

    Result<Value> object() {
        Object result;
        auto read = members([&](std::string key) -> Result<void> {
            auto value = member_value();
            if (!value)
                return std::unexpected(value.error());
            result.push_back(Member{std::move(key), std::move(*value)});
            return {};
        });
        if (!read)
            return std::unexpected(read.error());
        return Value(std::move(result));
    }

    Result<Value> array() {
        Array result;
        auto read = elements([&]() -> Result<void> {
            auto value = this->value();
            if (!value)
                return std::unexpected(value.error());
            result.push_back(std::move(*value));
            return {};
        });
        if (!read)
            return std::unexpected(read.error());
        return Value(std::move(result));
    }

    Result<Value> literal(std::string_view word, Value result) {
        for (char expected : word) {
            if (at_end())
                return fail(at_end("EOF while parsing a value"));
            if (peek() != expected)
                return fail(here("expected ident"));
            ++pos_;
        }
        return result;
    }

    Result<void> digits() {
        if (at_end())
            return fail(at_end("EOF while parsing a value"));
        if (!is_digit(peek()))
            return fail(here("invalid number"));
        while (!at_end() && is_digit(peek()))
            ++pos_;
        return {};
    }

    Result<Value> number() {
        std::size_t start = pos_;
        bool negative = peek() == '-';
        if (negative)
            ++pos_;
        if (at_end())
            return fail(at_end("EOF while parsing a value"));
        std::size_t int_start = pos_;
        if (peek() == '0') {
            ++pos_;
            if (!at_end() && is_digit(peek()))
                return fail(here("invalid number"));
        } else if (auto read = digits(); !read) {
            return std::unexpected(read.error());
        }
        std::size_t int_end = pos_;
        bool integer = true;
        if (!at_end() && peek() == '.') {
            ++pos_;
            integer = false;
            if (auto read = digits(); !read)
                return std::unexpected(read.error());
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            integer = false;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++pos_;
            if (auto read = digits(); !read)
                return std::unexpected(read.error());
        }
        std::string_view token = text_.substr(start, pos_ - start);
        if (integer) {
            std::uint64_t magnitude = 0;
            auto [end, ec] =
                std::from_chars(text_.data() + int_start, text_.data() + int_end, magnitude);
            const bool fits = ec == std::errc{};
            if (fits && !negative)
                return Value(magnitude);
            if (fits && magnitude != 0 && magnitude <= std::uint64_t{1} << 63)
                return Value(static_cast<std::int64_t>(0 - magnitude));
            // "-0" stays a float so that the sign survives writing it again.
            if (!fits || magnitude != 0)
                return big_integer(token);
        }
        return floating(token);
    }

    Result<Value> big_integer(std::string_view token) {
        auto nearest = floating(token);
        if (!nearest)
            return nearest;
        return Value(BigInteger{std::string(token), std::get<double>(nearest->data)});
    }

    Result<Value> floating(std::string_view token) {
        double d = 0;
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
        if (ec == std::errc{})
            return Value(d);
        if (overflows(token))
            return fail(placed(Error("number out of range"), pos_));
        return Value(token.front() == '-' ? -0.0 : 0.0);
    }

    // Whether a number too large or too small for a double is too large (rather than too small):
    // the decimal exponent of its first significant digit decides.
    static bool overflows(std::string_view token) {
        std::size_t e = token.find_first_of("eE");
        std::string_view mantissa = token.substr(0, e);
        long long exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view text = token.substr(e + 1);
            if (!text.empty() && text.front() == '+')
                text.remove_prefix(1);
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), exponent);
            if (ec != std::errc{})
                return text.front() != '-';
        }
        std::size_t first = mantissa.find_first_of("123456789");
        std::size_t point = mantissa.find('.');
        if (point == std::string_view::npos)
            point = mantissa.size();
        long long place = first < point ? static_cast<long long>(point - first)
                                        : -static_cast<long long>(first - point - 1);
        return exponent + place > 0;
    }

    Result<std::string> string() {
        ++pos_;
        std::string out;
        while (true) {
            std::size_t run = pos_;
            while (run < text_.size()) {
                auto c = static_cast<unsigned char>(text_[run]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++run;
            }
            out.append(text_.substr(pos_, run - pos_));
            pos_ = run;
            if (at_end())
                return fail(at_end("EOF while parsing a string"));
            auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c == '\\') {
                if (auto escaped = escape(out); !escaped)
                    return std::unexpected(escaped.error());
            } else if (c < 0x20) {
                return fail(
                    here("control character (\\u0000-\\u001F) found while parsing a string"));
            } else {
                std::size_t length = utf8_sequence(text_.substr(pos_));
                if (length == 0)
                    return fail(here("invalid unicode code point"));
                out.append(text_.substr(pos_, length));
                pos_ += length;
            }
        }
    }

    Result<void> escape(std::string& out) {
        ++pos_;
        if (at_end())
            return fail(at_end("EOF while parsing a string"));
        char c = peek();
        ++pos_;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
                return {};
            case 'b':
                out += '\b';
                return {};
            case 'f':
                out += '\f';
                return {};
            case 'n':
                out += '\n';
                return {};
            case 'r':
                out += '\r';
                return {};
            case 't':
                out += '\t';
                return {};
            case 'u':
                return unicode_escape(out);
            default:
                return fail(placed(Error("invalid escape"), pos_));
        }
    }

    Result<std::uint32_t> hex4() {
        std::uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end())
                return fail(at_end("EOF while parsing a string"));
            int digit = hex::digit_value(peek());
            ++pos_;
            if (digit < 0)
                return fail(placed(Error("invalid escape"), pos_));
            unit = unit * 16 + static_cast<std::uint32_t>(digit);
        }
        return unit;
    }

    Result<void> unicode_escape(std::string& out) {
        auto unit = hex4();
        if (!unit)
            return std::unexpected(unit.error());
        std::uint32_t cp = *unit;
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail(placed(Error("invalid unicode code point"), pos_));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u")
                return fail(placed(Error("lone leading surrogate in hex escape"), pos_));
            pos_ += 2;
            auto low = hex4();
            if (!low)
                return std::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF)
                return fail(placed(Error("lone leading surrogate in hex escape"), pos_));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, cp);
        return {};
    }

    Result<void> tagged_object(std::string_view key, Tagged& envelope) {
        bool have_tag = false;
        auto read = members([&](std::string name) -> Result<void> {
            if (name != key) {
                auto value = member_value();
                if (!value)
                    return std::unexpected(value.error());
                envelope.members.push_back(Member{std::move(name), std::move(*value)});
                return {};
            }
            if (have_tag)
                return fail(placed(errors::duplicate_field(key), pos_));
            have_tag = true;
            if (!skip_blanks())
                return fail(at_end("EOF while parsing an object"));
            if (peek() != ':')
                return fail(here("expected `:`"));
            ++pos_;
            return tag(envelope);
        });
        if (!read)
            return read;
        if (!have_tag)
            return fail(placed(errors::missing_field(key), pos_));
        return {};
    }

    Result<void> tagged_array(std::string_view key, Tagged& envelope) {
        envelope.array_form = true;
        bool have_tag = false;
        auto read = elements([&]() -> Result<void> {
            if (have_tag) {
                auto value = this->value();
                if (!value)
                    return std::unexpected(value.error());
                envelope.elements.push_back(std::move(*value));
                return {};
            }
            have_tag = true;
            return tag(envelope);
        });
        if (!read)
            return read;
        if (!have_tag)
            return fail(placed(errors::missing_field(key), pos_));
        return {};
    }

    // The tag's value: a string, else an error placed where that value was judged (after a
    // scalar, before an array or object).
    Result<void> tag(Tagged& envelope) {
        static constexpr std::string_view expected = "variant identifier";
        if (!skip_blanks())
            return fail(at_end("EOF while parsing a value"));
        if (peek() == '[' || peek() == '{') {
            auto found = peek() == '[' ? "sequence" : "map";
            return fail(placed(errors::invalid_type_text(found, expected), pos_));
        }
        auto value = this->value();
        if (!value)
            return std::unexpected(value.error());
        auto* text = value->get<std::string>();
        if (!text)
            return fail(placed(errors::invalid_type(*value, expected), pos_));
        envelope.tag = std::move(*text);
        return {};
    }
};

}  // namespace

Result<Value> parse(std::string_view text) {
    return Parser(text).document();
}

Result<void> read_tagged(std::string_view text, const TagRules& rules,
                         const std::function<Result<void>(Tagged&&)>& decode) {
    return Parser(text).tagged(rules, decode);
}

}  // namespace kiv::json
