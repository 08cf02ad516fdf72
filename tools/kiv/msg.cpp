// kiv msg decode | debug: reads one message payload from standard input, to check what another
// build sends. decode prints the message as this build writes it; debug prints its diagnostic
// text. Exit 1 with the reader's error when the payload is refused.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "channel/msg.hpp"
#include "commands.hpp"

namespace kiv::cli {
namespace {

int msg(Args args) {
    if (args.size() != 1 || (args[0] != "decode" && args[0] != "debug"))
        return usage_error("uso: kiv msg decode|debug < MENSAGEM");
    std::string payload(std::istreambuf_iterator<char>(std::cin), {});
    auto read = channel::deserialize_msg(payload);
    auto shown = !read                ? Result<std::string>(std::unexpected(read.error()))
                 : args[0] == "debug" ? Result<std::string>(channel::msg_debug(*read))
                                      : channel::serialize_msg(*read);
    if (!shown)
        return failed(shown.error());
    std::printf("%s\n", shown->c_str());
    return 0;
}

const Registration msg_registration(
    {"msg", "msg decode|debug     lê uma mensagem de par da entrada padrão", msg});

}  // namespace
}  // namespace kiv::cli
