#include "sealed/sealed.hpp"

#include <algorithm>

#include "thread.hpp"

namespace kiv::sealed {

namespace {

void put_counter(std::uint64_t counter, std::uint8_t* out) {
    for (std::size_t i = 0; i < COUNTER_LEN; ++i) {
        out[i] = static_cast<std::uint8_t>(counter >> (8 * (COUNTER_LEN - 1 - i)));
    }
}

std::uint64_t read_counter(const std::uint8_t* in) {
    std::uint64_t counter = 0;
    for (std::size_t i = 0; i < COUNTER_LEN; ++i) {
        counter = (counter << 8) | in[i];
    }
    return counter;
}

}  // namespace

noise::Nonce nonce(std::uint8_t direction, std::uint64_t counter) {
    noise::Nonce bytes{};
    bytes[0] = direction;
    put_counter(counter, bytes.data() + 4);
    return bytes;
}

Sealer::Sealer(const noise::SecretKey& key, std::uint8_t direction)
    : key_(key), direction_(direction) {}

std::uint64_t Sealer::seal(noise::ByteView plaintext, std::vector<std::uint8_t>& datagram) {
    return seal(plaintext, {}, datagram);
}

std::uint64_t Sealer::seal(noise::ByteView head, noise::ByteView body,
                           std::vector<std::uint8_t>& datagram) {
    const std::uint64_t counter = next_++;
    datagram.resize(OVERHEAD + head.size() + body.size());
    put_counter(counter, datagram.data());
    const noise::MutableBytes sealed_part(datagram.data() + COUNTER_LEN,
                                          datagram.size() - COUNTER_LEN);
    if (!aead_.seal(key_, nonce(direction_, counter), {}, head, body, sealed_part)) {
        panic("cifra em memória");
    }
    return counter;
}

Opener::Opener(const noise::SecretKey& key, std::uint8_t direction)
    : key_(key), direction_(direction) {}

std::optional<Opened> Opener::open(noise::ByteView datagram) {
    if (datagram.size() < OVERHEAD) {
        return std::nullopt;
    }
    Opened opened{read_counter(datagram.data()), {}};
    const noise::ByteView sealed_part = datagram.subspan(COUNTER_LEN);
    opened.plaintext.resize(sealed_part.size() - noise::TAG_LEN);
    if (!aead_.open(key_, nonce(direction_, opened.counter), {}, sealed_part, opened.plaintext)) {
        return std::nullopt;
    }
    return opened;
}

std::optional<std::uint64_t> Opener::open(noise::ByteView datagram, noise::MutableBytes head,
                                          std::vector<std::uint8_t>& rest) {
    if (datagram.size() < OVERHEAD) {
        return std::nullopt;
    }
    const std::uint64_t counter = read_counter(datagram.data());
    const std::size_t plaintext_size = datagram.size() - OVERHEAD;
    const std::size_t head_size = std::min(head.size(), plaintext_size);
    rest.resize(plaintext_size - head_size);
    if (!aead_.open(key_, nonce(direction_, counter), {}, datagram.subspan(COUNTER_LEN),
                    head.first(head_size), rest)) {
        return std::nullopt;
    }
    return counter;
}

}  // namespace kiv::sealed
