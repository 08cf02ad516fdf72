#include "audio/wire.hpp"

namespace kiv::audio::wire {
namespace {

enum Type : std::uint8_t { FRAME = 1, PING = 2, PONG = 3, OPENING = 4 };

// Plaintext lengths up to the end of each type's fields.
inline constexpr std::size_t FRAME_HEADER = 13;
inline constexpr std::size_t PING_LEN = 9;
inline constexpr std::size_t PONG_LEN = 17;

template <class T>
void put(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = sizeof(T); i-- > 0;) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

template <class T>
T get(noise::ByteView bytes, std::size_t at) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>((value << 8) | bytes[at + i]);
    }
    return value;
}

struct Encoder {
    std::vector<std::uint8_t>& out;
    void operator()(const Frame& frame) {
        out.reserve(FRAME_HEADER + frame.opus.size());
        out.push_back(FRAME);
        put(out, frame.sequence);
        put(out, frame.capture_us);
        out.insert(out.end(), frame.opus.begin(), frame.opus.end());
    }
    void operator()(const Ping& ping) {
        out.push_back(PING);
        put(out, ping.sent_us);
    }
    void operator()(const Pong& pong) {
        out.push_back(PONG);
        put(out, pong.ping_us);
        put(out, pong.source_us);
    }
    void operator()(const Opening&) { out.push_back(OPENING); }
};

}  // namespace

std::vector<std::uint8_t> encode(const Packet& packet) {
    std::vector<std::uint8_t> out;
    std::visit(Encoder{out}, packet);
    return out;
}

std::optional<Packet> decode(noise::ByteView plaintext) {
    if (plaintext.empty()) {
        return std::nullopt;
    }
    switch (plaintext[0]) {
        case FRAME:
            if (plaintext.size() < FRAME_HEADER) {
                return std::nullopt;
            }
            return Frame{get<std::uint32_t>(plaintext, 1),
                         get<std::uint64_t>(plaintext, 5),
                         {plaintext.begin() + FRAME_HEADER, plaintext.end()}};
        case PING:
            if (plaintext.size() < PING_LEN) {
                return std::nullopt;
            }
            return Ping{get<std::uint64_t>(plaintext, 1)};
        case PONG:
            if (plaintext.size() < PONG_LEN) {
                return std::nullopt;
            }
            return Pong{get<std::uint64_t>(plaintext, 1), get<std::uint64_t>(plaintext, 9)};
        case OPENING:
            return Opening{};
        default:
            return std::nullopt;
    }
}

std::vector<std::uint8_t> seal(Sealer& sealer, const Packet& packet) {
    std::vector<std::uint8_t> datagram;
    sealer.envelope_.seal(encode(packet), datagram);
    return datagram;
}

std::optional<Opened> open_counted(Opener& opener, noise::ByteView datagram) {
    auto opened = opener.envelope_.open(datagram);
    if (!opened) {
        return std::nullopt;
    }
    auto packet = decode(opened->plaintext);
    if (!packet) {
        return std::nullopt;
    }
    return Opened{std::move(*packet), opened->counter};
}

std::optional<Packet> open(Opener& opener, noise::ByteView datagram) {
    auto opened = open_counted(opener, datagram);
    if (!opened) {
        return std::nullopt;
    }
    return std::move(opened->packet);
}

}  // namespace kiv::audio::wire
