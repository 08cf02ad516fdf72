// libFuzzer target: arbitrary plaintexts under chosen counters, sealed as the host would, into the
// viewer's receiver core (packet reader, reassembly, loss and delay tracking, feedback); every
// packet that reads writes back to bytes that read the same. The input is a series of records:
// one byte of elapsed milliseconds, eight bytes of counter, two bytes of length, then that many
// plaintext bytes.
#include <cstdint>
#include <cstdlib>

#include "sealed/sealed.hpp"
#include "stream/receive.hpp"
#include "stream/wire.hpp"

namespace {

using kiv::stream::Bytes;
namespace wire = kiv::stream::wire;

const kiv::noise::SecretKey& key() {
    static const kiv::noise::SecretKey bytes(Bytes(32, 0x17));
    return bytes;
}

void check_round_trip(const Bytes& plaintext) {
    auto packet = wire::decode(plaintext);
    if (!packet)
        return;
    const Bytes written = wire::encode(*packet);
    auto again = wire::decode(written);
    if (!again || wire::encode(*again) != written)
        std::abort();
}

// The host's datagram of `plaintext` under any counter.
Bytes seal_as_host(std::uint64_t counter, const Bytes& plaintext) {
    Bytes datagram(kiv::sealed::OVERHEAD + plaintext.size());
    for (std::size_t i = 0; i < kiv::sealed::COUNTER_LEN; ++i)
        datagram[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    kiv::noise::Aead aead;
    const auto body = kiv::noise::MutableBytes(datagram).subspan(kiv::sealed::COUNTER_LEN);
    if (!aead.seal(key(), kiv::sealed::nonce(wire::HOST_DIRECTION, counter), {}, plaintext, {},
                   body))
        std::abort();
    return datagram;
}

std::uint64_t read_counter(const std::uint8_t* data) {
    std::uint64_t counter = 0;
    for (std::size_t i = 0; i < 8; ++i)
        counter = counter << 8 | data[i];
    return counter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kiv::stream::Instant now{};
    kiv::stream::receive::Receiver receiver(key(), "fuzz", 0,
                                            std::make_shared<std::atomic<bool>>(true), now);
    constexpr std::size_t HEAD = 11;
    for (std::size_t at = 0; at + HEAD <= size;) {
        now += std::chrono::milliseconds(data[at]);
        const std::uint64_t counter = read_counter(data + at + 1);
        const std::size_t length = std::size_t{data[at + 9]} << 8 | data[at + 10];
        at += HEAD;
        const Bytes plaintext(data + at, data + std::min(size, at + length));
        at += plaintext.size();
        check_round_trip(plaintext);
        receiver.on_datagram(seal_as_host(counter, plaintext), now);
        receiver.on_datagram(plaintext, now);  // unsealed bytes never open
        for (const auto& delivery : receiver.frames(now, 1'700'000'000'000'000u))
            receiver.delivered(delivery);
        (void)receiver.feedback(now);
        (void)receiver.line(now);
    }
    return 0;
}
