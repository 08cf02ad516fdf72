// libFuzzer target: any page arguments, of every kind the commands declare, are either read or
// refused with one line naming the argument; a page's peer message likewise. Never a crash.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.hpp"
#include "shell/args.hpp"
#include "shell/msg_reader.hpp"

namespace {

using tessaloom::ArgKind;
using tessaloom::ArgRule;

constexpr std::array<ArgRule, 8> RULES = {{
    {"texto", ArgKind::Text, true},
    {"ligado", ArgKind::Flag},
    {"altura", ArgKind::Number},
    {"porta", ArgKind::Port},
    {"ajustes", ArgKind::Settings},
    {"telas", ArgKind::Screens},
    {"canal", ArgKind::Channel},
    {"mensagem", ArgKind::Value},
}};

void refused_on_one_line(const kiv::Error& error) {
    if (error.text().find('\n') != std::string::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = kiv::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value || !value->get<kiv::json::Object>())
        return 0;
    for (const auto& rule : RULES) {
        auto args = tessaloom::read_args("fuzz", std::span(&rule, 1), *value);
        if (!args)
            refused_on_one_line(args.error());
    }
    if (const auto* message = value->find("mensagem")) {
        auto msg = tessaloom::msg_from_value(*message);
        if (!msg)
            refused_on_one_line(msg.error());
    }
    return 0;
}
