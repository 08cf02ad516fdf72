// libFuzzer target: any payload either is refused or reads as a message whose written text reads
// back as the same message.
#include <cstdint>
#include <cstdlib>

#include "channel/msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto msg = kiv::channel::deserialize_msg(std::span<const std::uint8_t>(data, size));
    if (!msg)
        return 0;
    auto text = kiv::channel::serialize_msg(*msg);
    if (!text)
        std::abort();
    auto again = kiv::channel::deserialize_msg(*text);
    if (!again || *again != *msg)
        std::abort();
    return 0;
}
