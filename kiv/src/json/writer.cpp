#include "json/writer.hpp"

#include <fmt/format.h>

#include "json/escape.hpp"

namespace kiv::json {

void Writer::newline() {
    out_ += '\n';
    out_.append(2 * has_items_.size(), ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty())
        return;
    if (has_items_.back())
        out_ += ',';
    has_items_.back() = true;
    if (style_ == Style::Indented)
        newline();
}

void Writer::close(char bracket) {
    bool had_items = has_items_.back();
    has_items_.pop_back();
    if (had_items && style_ == Style::Indented)
        newline();
    out_ += bracket;
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    has_items_.push_back(false);
}

void Writer::end_object() {
    close('}');
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    has_items_.push_back(false);
}

void Writer::end_array() {
    close(']');
}

void Writer::key(std::string_view name) {
    before_value();
    append_string(out_, name);
    out_ += style_ == Style::Indented ? ": " : ":";
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::number(std::uint64_t n) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", n);
}

void Writer::number(std::int64_t n) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", n);
}

void Writer::number(double d) {
    before_value();
    out_ += format_double(d);
}

void Writer::number(const BigInteger& n) {
    before_value();
    out_ += n.text;
}

void Writer::number(float f) {
    before_value();
    out_ += format_float(f);
}

void Writer::string(std::string_view text) {
    before_value();
    append_string(out_, text);
}

void Writer::value(const Value& v) {
    struct Write {
        Writer& w;
        void operator()(Null) const { w.null(); }
        void operator()(bool b) const { w.boolean(b); }
        void operator()(std::uint64_t n) const { w.number(n); }
        void operator()(std::int64_t n) const { w.number(n); }
        void operator()(double d) const { w.number(d); }
        void operator()(const BigInteger& n) const { w.number(n); }
        void operator()(const std::string& s) const { w.string(s); }
        void operator()(const Array& elements) const {
            w.begin_array();
            for (const auto& element : elements)
                w.value(element);
            w.end_array();
        }
        void operator()(const Object& members) const {
            w.begin_object();
            for (const auto& member : members) {
                w.key(member.key);
                w.value(member.value);
            }
            w.end_object();
        }
    };
    std::visit(Write{*this}, v.data);
}

void Writer::fail(Error error) {
    if (!error_)
        error_ = std::move(error);
}

Result<std::string> Writer::finish() && {
    if (error_)
        return std::unexpected(std::move(*error_));
    return std::move(out_);
}

std::string write(const Value& value, Style style) {
    Writer writer(style);
    writer.value(value);
    return std::move(writer).finish().value_or(std::string());
}

}  // namespace kiv::json
