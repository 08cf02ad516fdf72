#include "stream/wire.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>

namespace kiv::stream {

std::uint64_t wall_us() {
    return wall_us(std::chrono::system_clock::now());
}

std::uint64_t wall_us(std::chrono::system_clock::time_point at) {
    const auto since_epoch = at.time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

}  // namespace kiv::stream

namespace kiv::stream::wire {
namespace {

template <class Int>
void put(Bytes& out, Int value) {
    for (std::size_t i = sizeof(Int); i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <class Int>
Int get(const std::uint8_t* in, std::size_t offset) {
    Int value = 0;
    for (std::size_t i = 0; i < sizeof(Int); ++i)
        value = static_cast<Int>((value << 8) | in[offset + i]);
    return value;
}

using DataHeader = std::array<std::uint8_t, DATA_HEADER_BYTES>;

DataHeader data_header(const Data& data) {
    DataHeader out{};
    auto put_at = [&out](std::size_t offset, std::uint64_t value, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            out[offset + i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
    };
    out[0] = static_cast<std::uint8_t>(Type::Data);
    put_at(1, data.frame, 4);
    put_at(5, data.index, 2);
    put_at(7, data.count, 2);
    out[9] = data.key ? 1 : 0;
    put_at(10, data.sent_us, 8);
    put_at(18, data.frame_us, 8);
    return out;
}

Bytes encode_nack(const Nack& nack) {
    const std::size_t count = std::min(nack.counters.size(), MAX_NACK_COUNTERS);
    Bytes out;
    out.reserve(1 + 8 * count);
    out.push_back(static_cast<std::uint8_t>(Type::Nack));
    for (std::size_t i = 0; i < count; ++i)
        put(out, nack.counters[i]);
    return out;
}

Bytes encode_report(const Report& report) {
    Bytes out;
    out.reserve(REPORT_BYTES);
    out.push_back(static_cast<std::uint8_t>(Type::Report));
    put(out, report.expected);
    put(out, report.missing);
    put(out, report.lost);
    put(out, std::bit_cast<std::uint32_t>(report.delay_ms));
    out.push_back(report.want_key ? 1 : 0);
    put(out, report.frames);
    return out;
}

Data data_of(const DataHeader& head, Bytes payload) {
    const std::uint8_t* header = head.data();
    Data data;
    data.frame = get<std::uint32_t>(header, 1);
    data.index = get<std::uint16_t>(header, 5);
    data.count = get<std::uint16_t>(header, 7);
    data.key = header[9] == 1;
    data.sent_us = get<std::uint64_t>(header, 10);
    data.frame_us = get<std::uint64_t>(header, 18);
    data.payload = std::move(payload);
    return data;
}

std::optional<Packet> decode_data(noise::ByteView plaintext) {
    if (plaintext.size() < DATA_HEADER_BYTES)
        return std::nullopt;
    DataHeader head{};
    std::copy_n(plaintext.begin(), DATA_HEADER_BYTES, head.begin());
    return data_of(head, Bytes(plaintext.begin() + DATA_HEADER_BYTES, plaintext.end()));
}

std::optional<Packet> decode_report(noise::ByteView plaintext) {
    if (plaintext.size() < REPORT_BYTES)
        return std::nullopt;
    Report report;
    report.expected = get<std::uint32_t>(plaintext.data(), 1);
    report.missing = get<std::uint32_t>(plaintext.data(), 5);
    report.lost = get<std::uint32_t>(plaintext.data(), 9);
    report.delay_ms = std::bit_cast<float>(get<std::uint32_t>(plaintext.data(), 13));
    report.want_key = plaintext[17] == 1;
    report.frames = get<std::uint32_t>(plaintext.data(), 18);
    return report;
}

Nack decode_nack(noise::ByteView plaintext) {
    Nack nack;
    const std::size_t count = (plaintext.size() - 1) / 8;
    nack.counters.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        nack.counters.push_back(get<std::uint64_t>(plaintext.data(), 1 + 8 * i));
    return nack;
}

}  // namespace

Bytes encode(const Packet& packet) {
    if (const auto* data = std::get_if<Data>(&packet)) {
        const DataHeader head = data_header(*data);
        Bytes out(head.begin(), head.end());
        out.insert(out.end(), data->payload.begin(), data->payload.end());
        return out;
    }
    if (const auto* nack = std::get_if<Nack>(&packet))
        return encode_nack(*nack);
    if (const auto* report = std::get_if<Report>(&packet))
        return encode_report(*report);
    return Bytes{static_cast<std::uint8_t>(Type::Hello)};
}

std::optional<Packet> decode(noise::ByteView plaintext) {
    if (plaintext.empty())
        return std::nullopt;
    switch (static_cast<Type>(plaintext[0])) {
        case Type::Data:
            return decode_data(std::move(plaintext));
        case Type::Nack:
            return decode_nack(plaintext);
        case Type::Report:
            return decode_report(plaintext);
        case Type::Hello:
            return Hello{};
    }
    return std::nullopt;
}

Sealer::Sealer(const noise::SecretKey& key, std::uint8_t direction) : envelope_(key, direction) {}

Sealed Sealer::seal(const Packet& packet) {
    Sealed sealed;
    if (const auto* data = std::get_if<Data>(&packet)) {
        // The payload is sealed where it lies, behind its header.
        const DataHeader head = data_header(*data);
        sealed.counter = envelope_.seal(head, data->payload, sealed.datagram);
    } else {
        sealed.counter = envelope_.seal(encode(packet), sealed.datagram);
    }
    return sealed;
}

Opener::Opener(const noise::SecretKey& key, std::uint8_t direction) : envelope_(key, direction) {}

std::optional<Opened> Opener::open(noise::ByteView datagram) {
    // A Data header and its payload are opened into their own buffers, so the payload is
    // never copied.
    DataHeader head{};
    Bytes rest;
    const auto counter = envelope_.open(datagram, head, rest);
    if (!counter)
        return std::nullopt;
    const std::size_t plaintext_size = datagram.size() - sealed::OVERHEAD;
    if (plaintext_size >= DATA_HEADER_BYTES && head[0] == static_cast<std::uint8_t>(Type::Data))
        return Opened{*counter, data_of(head, std::move(rest))};
    Bytes plaintext(head.begin(), head.begin() + std::min(plaintext_size, DATA_HEADER_BYTES));
    plaintext.insert(plaintext.end(), rest.begin(), rest.end());
    auto packet = decode(plaintext);
    if (!packet)
        return std::nullopt;
    return Opened{*counter, std::move(*packet)};
}

std::vector<Data> packetize(std::uint32_t frame, bool key, std::uint64_t frame_us,
                            std::uint64_t sent_us, noise::ByteView bytes) {
    const std::size_t pieces = (bytes.size() + FRAGMENT_BYTES - 1) / FRAGMENT_BYTES;
    const std::size_t count = std::min(pieces, MAX_FRAGMENTS);
    std::vector<Data> packets;
    packets.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto piece = bytes.subspan(
            i * FRAGMENT_BYTES, std::min(FRAGMENT_BYTES, bytes.size() - i * FRAGMENT_BYTES));
        packets.push_back(Data{frame, static_cast<std::uint16_t>(i),
                               static_cast<std::uint16_t>(count), key, sent_us, frame_us,
                               Bytes(piece.begin(), piece.end())});
    }
    return packets;
}

}  // namespace kiv::stream::wire
