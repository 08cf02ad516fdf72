// Messages per second read and written for a typical pointer motion and a 1 MiB clipboard text.
#include <chrono>
#include <cstdio>
#include <string>

#include "channel/msg.hpp"
#include "text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double per_second(F&& once) {
    int rounds = 0;
    auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (elapsed < std::chrono::milliseconds(500)) {
        once();
        ++rounds;
        elapsed = Clock::now() - start;
    }
    return rounds / std::chrono::duration<double>(elapsed).count();
}

void measure(const char* label, const kiv::channel::Msg& msg) {
    std::string text = kiv::channel::serialize_msg(msg).value();
    double encoded = per_second([&] {
        if (!kiv::channel::serialize_msg(msg))
            std::abort();
    });
    double decoded = per_second([&] {
        if (!kiv::channel::deserialize_msg(text))
            std::abort();
    });
    std::printf("%-22s %9zu bytes  encode %12.0f msg/s  decode %12.0f msg/s\n", label, text.size(),
                encoded, decoded);
}

}  // namespace

int main() {
    using kiv::input::InputEvent;
    measure("Input Move", kiv::channel::Input{InputEvent{InputEvent::Move{812.5, 403.25, 3, -1}}});
    std::string text;
    while (text.size() < (1u << 20))
        text += "Olá, área de transferência \"compartilhada\"\n\t";
    text.resize(1u << 20);
    measure("Clipboard 1 MiB", kiv::channel::Clipboard{kiv::text::repair_utf8(text)});
    return 0;
}
