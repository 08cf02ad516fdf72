#include "pair/step.hpp"

#include <type_traits>

#include "json/writer.hpp"

namespace kiv::pair {
namespace {

template <class T>
constexpr std::string_view step_name() {
    if constexpr (std::is_same_v<T, Step::Searching>)
        return "searching";
    else if constexpr (std::is_same_v<T, Step::Found>)
        return "found";
    else if constexpr (std::is_same_v<T, Step::Waiting>)
        return "waiting";
    else if constexpr (std::is_same_v<T, Step::Done>)
        return "done";
    else
        return "failed";
}

void write_fields(json::Writer& out, const Step::Searching& step) {
    out.key("port");
    out.number(std::uint64_t{step.port});
}
void write_fields(json::Writer& out, const Step::Found& step) {
    out.key("name");
    out.string(step.name);
    out.key("code");
    out.string(step.code);
}
void write_fields(json::Writer& out, const Step::Waiting& step) {
    out.key("name");
    out.string(step.name);
}
void write_fields(json::Writer& out, const Step::Done& step) {
    out.key("name");
    out.string(step.name);
}
void write_fields(json::Writer& out, const Step::Failed& step) {
    out.key("reason");
    out.string(step.reason);
}

}  // namespace

std::string step_to_json(const Step& step) {
    json::Writer out;
    out.begin_object();
    std::visit(
        [&](const auto& variant) {
            out.key("step");
            out.string(step_name<std::decay_t<decltype(variant)>>());
            write_fields(out, variant);
        },
        step.value);
    out.end_object();
    // Nothing in a step refuses to be written: every field is a text or a small integer.
    return std::move(out).finish().value_or(std::string{});
}

}  // namespace kiv::pair
