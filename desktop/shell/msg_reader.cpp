#include "shell/msg_reader.hpp"

#include <regex>

#include "json/writer.hpp"
#include "shell/args.hpp"

namespace tessaloom {
namespace {

// The channel's reader points into its text; a page's value has no text of its own.
std::string without_position(const std::string& text) {
    static const std::regex position(" at line [0-9]+ column [0-9]+$");
    return std::regex_replace(text, position, "");
}

}  // namespace

kiv::Result<kiv::channel::Msg> msg_from_value(kiv::json::Value value) {
    auto msg = kiv::channel::deserialize_msg(kiv::json::write(sorted_keys(std::move(value))));
    if (!msg)
        return kiv::fail(without_position(msg.error().text()));
    return msg;
}

}  // namespace tessaloom
