#include "channel/channel.hpp"

#include <sys/socket.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <future>
#include <map>
#include <thread>

#include "channel/frame.hpp"
#include "channel/msg.hpp"
#include "hex.hpp"

namespace kiv::channel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Keys {
    std::string private_hex;
    std::string public_hex;
};

Keys fresh_keys() {
    auto pair = noise::generate_keypair();
    EXPECT_TRUE(pair.has_value());
    return {kiv::hex::encode(pair->private_key.view()), kiv::hex::encode(pair->public_key)};
}

std::pair<Socket, Socket> sockets() {
    auto pair = loopback_pair();
    EXPECT_TRUE(pair.has_value()) << pair.error().text();
    return std::move(*pair);
}

Bytes pattern(std::size_t size, std::uint8_t seed = 0) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + seed + i / 251);
    }
    return bytes;
}

// True when the peer of `socket` has closed its end.
bool closed_by_peer(const Socket& socket) {
    std::uint8_t byte = 0;
    return ::recv(socket.fd(), &byte, 1, 0) == 0;
}

struct Pair {
    std::shared_ptr<Channel> dialler;
    std::shared_ptr<Channel> acceptor;
    Keys dialler_keys;
    Keys acceptor_keys;
};

Pair connected(const HandshakeOptions& options = {}) {
    Pair pair{nullptr, nullptr, fresh_keys(), fresh_keys()};
    auto [dialled, accepted] = sockets();
    auto accepting = std::async(std::launch::async, [&, socket = std::move(accepted)]() mutable {
        return Channel::handshake(std::move(socket), pair.acceptor_keys.private_hex, false,
                                  options);
    });
    auto dialler =
        Channel::handshake(std::move(dialled), pair.dialler_keys.private_hex, true, options);
    auto acceptor = accepting.get();
    EXPECT_TRUE(dialler.has_value()) << dialler.error().text();
    EXPECT_TRUE(acceptor.has_value()) << acceptor.error().text();
    pair.dialler = *dialler;
    pair.acceptor = *acceptor;
    return pair;
}

// A peer written by hand over the Noise state machine, to see and craft exact frames. As
// initiator it can glue a first raw payload to its last handshake message, in one send.
class RawPeer {
  public:
    RawPeer(Socket socket, bool initiator, std::string_view prologue = PROLOGUE,
            std::optional<std::string> glued = std::nullopt)
        : socket_(std::move(socket)) {
        const Keys keys = fresh_keys();
        public_hex = keys.public_hex;
        noise::SecretKey key(*kiv::hex::decode(keys.private_hex));
        auto state = noise::Handshake::start(
            initiator, key,
            noise::ByteView(reinterpret_cast<const std::uint8_t*>(prologue.data()),
                            prologue.size()));
        Bytes last_message;
        while (!state->finished()) {
            if (state->my_turn_to_write()) {
                Bytes frame(FRAME_HEADER + HANDSHAKE_BUFFER);
                auto size = state->write_message({}, std::span(frame).subspan(FRAME_HEADER));
                frame.resize(FRAME_HEADER + *size);
                EXPECT_TRUE(put_frame_length(frame).has_value());
                if (glued && state->finished()) {
                    last_message = frame;
                } else {
                    send_bytes(frame);
                }
            } else {
                const Bytes body = read_body();
                handshake_frames.push_back(body.size());
                if (!state->read_message(body).has_value()) {
                    ADD_FAILURE() << "the channel's handshake message did not read";
                    return;
                }
            }
        }
        transport_.emplace(*state->into_transport());
        if (glued) {
            Bytes plain = {KIND_BYTES, 0};
            plain.insert(plain.end(), glued->begin(), glued->end());
            const Bytes fragment = sealed_frame(plain);
            last_message.insert(last_message.end(), fragment.begin(), fragment.end());
            send_bytes(last_message);
        }
    }

    void send_fragment(std::uint8_t kind, std::uint8_t more, std::string_view piece) {
        Bytes plain = {kind, more};
        plain.insert(plain.end(), piece.begin(), piece.end());
        send_sealed(plain);
    }
    void send_sealed(const Bytes& plain) { send_bytes(sealed_frame(plain)); }
    Bytes sealed_frame(const Bytes& plain) {
        Bytes frame(FRAME_HEADER + plain.size() + noise::TAG_LEN);
        auto sealed = transport_->encrypt({}, plain, std::span(frame).subspan(FRAME_HEADER));
        EXPECT_TRUE(sealed.has_value());
        EXPECT_TRUE(put_frame_length(frame).has_value());
        return frame;
    }
    void send_bytes(std::span<const std::uint8_t> bytes) {
        ASSERT_TRUE(send_all(socket_.fd(), bytes).has_value());
    }
    // Ends the connection with a reset instead of an orderly close.
    void reset() {
        const linger abort_at_close{.l_onoff = 1, .l_linger = 0};
        setsockopt(socket_.fd(), SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close);
        socket_ = Socket();
    }
    void send_frame(const Bytes& body) {
        Bytes frame(FRAME_HEADER);
        frame.insert(frame.end(), body.begin(), body.end());
        ASSERT_TRUE(write_frame(socket_.fd(), frame).has_value());
    }
    // The next fragment's plaintext: kind, more, piece.
    Bytes read_fragment() {
        Bytes body = read_body();
        auto opened = transport_->decrypt_in_place(body);
        EXPECT_TRUE(opened.has_value());
        body.resize(*opened);
        return body;
    }

    std::string public_hex;
    std::vector<std::size_t> handshake_frames;

  private:
    Bytes read_body() {
        Bytes body(MAX_FRAME_BODY);
        auto size = read_frame(socket_.fd(), std::span<std::uint8_t, MAX_FRAME_BODY>(body));
        EXPECT_TRUE(size.has_value()) << size.error().text();
        body.resize(size.value_or(0));
        return body;
    }

    Socket socket_;
    std::optional<noise::Transport> transport_;
};

struct RawLink {
    std::shared_ptr<Channel> channel;
    std::unique_ptr<RawPeer> peer;
};

// A channel whose other end is a RawPeer; the channel dials unless told otherwise.
RawLink raw_link(bool channel_dials = true, std::optional<std::string> glued = std::nullopt) {
    auto [dialled, accepted] = sockets();
    Socket channel_socket = channel_dials ? std::move(dialled) : std::move(accepted);
    Socket peer_socket = channel_dials ? std::move(accepted) : std::move(dialled);
    const Keys keys = fresh_keys();
    auto channel = std::async(std::launch::async, [&] {
        return Channel::handshake(std::move(channel_socket), keys.private_hex, channel_dials);
    });
    auto peer = std::make_unique<RawPeer>(std::move(peer_socket), !channel_dials, PROLOGUE, glued);
    auto made = channel.get();
    EXPECT_TRUE(made.has_value()) << made.error().text();
    return {*made, std::move(peer)};
}

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// --- the confirmation code ---

TEST(ConfirmationCode, FirstFourHashBytesModuloAMillionInTwoGroups) {
    const std::map<std::array<std::uint8_t, 4>, std::string> cases = {
        {{0x00, 0x00, 0x00, 0x07}, "000 007"},
        {{0xff, 0xff, 0xff, 0xff}, "967 295"},
        {{0x00, 0x0f, 0x42, 0x40}, "000 000"},
        {{0x00, 0x01, 0xe2, 0x40}, "123 456"},
    };
    for (const auto& [head, code] : cases) {
        noise::Hash hash{};
        hash.fill(0xee);
        std::copy(head.begin(), head.end(), hash.begin());
        EXPECT_EQ(confirmation_code(hash), code);
    }
}

// --- handshake ---

TEST(Handshake, BothEndsLearnEachOthersKeyAndTheSameCode) {
    const Pair pair = connected();
    EXPECT_EQ(pair.dialler->remote_key(), pair.acceptor_keys.public_hex);
    EXPECT_EQ(pair.acceptor->remote_key(), pair.dialler_keys.public_hex);
    EXPECT_EQ(pair.dialler->code(), pair.acceptor->code());
    EXPECT_EQ(pair.dialler->code().size(), 7u);
    EXPECT_EQ(pair.dialler->code()[3], ' ');
    EXPECT_TRUE(pair.dialler->initiator());
    EXPECT_FALSE(pair.acceptor->initiator());
    auto ip = pair.acceptor->peer_ip();
    ASSERT_TRUE(ip.has_value());
    EXPECT_EQ(ip_text(*ip), "127.0.0.1");
}

TEST(Handshake, FramesCarry32Then96Then64Bytes) {
    const RawLink dialled_by_channel = raw_link(true);
    EXPECT_EQ(dialled_by_channel.peer->handshake_frames, (std::vector<std::size_t>{32, 64}));
    const RawLink accepted_by_channel = raw_link(false);
    EXPECT_EQ(accepted_by_channel.peer->handshake_frames, (std::vector<std::size_t>{96}));
    EXPECT_EQ(accepted_by_channel.channel->remote_key(), accepted_by_channel.peer->public_hex);
}

TEST(Handshake, WhatArrivesWithTheLastMessageIsKeptForTheFirstReceive) {
    const RawLink link = raw_link(false, "junto");
    auto received = link.channel->recv();
    ASSERT_TRUE(received.has_value()) << received.error().text();
    EXPECT_EQ(text_of(std::get<Bytes>(*received)), "junto");
}

TEST(Handshake, DifferentProloguesFailTheInitiatorAtMessageTwo) {
    auto [dialled, accepted] = sockets();
    const Keys keys = fresh_keys();
    auto accepting = std::async(std::launch::async, [&, socket = std::move(accepted)]() mutable {
        return Channel::handshake(std::move(socket), keys.private_hex, false);
    });
    auto dialler = Channel::handshake(std::move(dialled), keys.private_hex, true,
                                      HandshakeOptions{.prologue = "kiv/1"});
    ASSERT_FALSE(dialler.has_value());
    EXPECT_EQ(dialler.error().text(), noise::DECRYPT_FAILED);
    auto acceptor = accepting.get();
    ASSERT_FALSE(acceptor.has_value());
    EXPECT_EQ(acceptor.error().text(), "failed to fill whole buffer");
}

TEST(Handshake, SilentPeerFailsTheResponderAfterTheTimeOutAndClosesTheSocket) {
    auto [silent, accepted] = sockets();
    const auto started = Clock::now();
    auto acceptor = Channel::handshake(std::move(accepted), fresh_keys().private_hex, false,
                                       HandshakeOptions{.read_timeout = 200ms});
    ASSERT_FALSE(acceptor.has_value());
    EXPECT_EQ(acceptor.error().text(), TIMED_OUT);
    EXPECT_GE(Clock::now() - started, 190ms);
    EXPECT_TRUE(closed_by_peer(silent));
}

TEST(Handshake, InvalidPrivateKeyFailsAndClosesTheSocket) {
    for (const std::string& key : {std::string(64, 'g'), std::string(62, '0'), std::string()}) {
        auto [dialled, accepted] = sockets();
        auto dialler = Channel::handshake(std::move(dialled), key, true);
        ASSERT_FALSE(dialler.has_value());
        EXPECT_EQ(dialler.error().text(), "chave privada inválida");
        EXPECT_TRUE(closed_by_peer(accepted));
    }
}

// --- fragments and payloads ---

TEST(Fragments, PayloadsAreCutAt60000Bytes) {
    const RawLink link = raw_link();
    struct Case {
        std::size_t size;
        std::vector<std::pair<std::uint8_t, std::size_t>> fragments;  // more byte, piece size
    };
    const std::vector<Case> cases = {
        {0, {{0, 0}}},
        {60000, {{0, 60000}}},
        {60001, {{1, 60000}, {0, 1}}},
        {180000, {{1, 60000}, {1, 60000}, {0, 60000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes payload = pattern(c.size);
        ASSERT_TRUE(link.channel->send_raw(KIND_BYTES, payload).has_value());
        Bytes received;
        for (const auto& [more, piece] : c.fragments) {
            const Bytes fragment = link.peer->read_fragment();
            ASSERT_EQ(fragment.size(), FRAGMENT_HEADER + piece);
            EXPECT_EQ(fragment[0], KIND_BYTES);
            EXPECT_EQ(fragment[1], more);
            received.insert(received.end(), fragment.begin() + 2, fragment.end());
        }
        EXPECT_EQ(received, payload);
    }
}

TEST(Fragments, EmptyAndLargePayloadsArriveWhole) {
    const Pair pair = connected();
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{60001}, MAX_PAYLOAD}) {
        SCOPED_TRACE(size);
        const Bytes payload = pattern(size, 9);
        auto sender = std::async(std::launch::async,
                                 [&] { return pair.dialler->send_raw(KIND_BYTES, payload); });
        auto received = pair.acceptor->recv();
        ASSERT_TRUE(sender.get().has_value());
        ASSERT_TRUE(received.has_value()) << received.error().text();
        ASSERT_TRUE(std::holds_alternative<Bytes>(*received));
        EXPECT_TRUE(std::get<Bytes>(*received) == payload);
    }
}

// A receiver may hand over the storage of a payload it is done with: raw bytes of any size arrive
// whole, in that memory when it is large enough, and a control message is not disturbed by what
// the storage held.
TEST(Fragments, PayloadsArriveWholeInTheStorageGiven) {
    const Pair pair = connected();
    struct Case {
        std::size_t storage, payload;
    };
    for (auto [storage_size, size] : std::vector<Case>{{MAX_PIECE, MAX_PIECE},
                                                       {MAX_PIECE, 5},
                                                       {MAX_PIECE, 0},
                                                       {10, MAX_PIECE + 1},
                                                       {0, 130000}}) {
        SCOPED_TRACE(fmt::format("{} bytes into {}", size, storage_size));
        Bytes storage(storage_size, 0xee);
        const auto* memory = storage.data();
        const Bytes payload = pattern(size, 3);
        auto sender = std::async(std::launch::async,
                                 [&] { return pair.dialler->send_raw(KIND_BYTES, payload); });
        auto received = pair.acceptor->recv(std::move(storage));
        ASSERT_TRUE(sender.get().has_value());
        ASSERT_TRUE(received.has_value()) << received.error().text();
        const auto& bytes = std::get<Bytes>(*received);
        EXPECT_TRUE(bytes == payload);
        if (size > 0 && size <= storage_size) {
            EXPECT_EQ(bytes.data(), memory);
        }
    }
    ASSERT_TRUE(pair.dialler->send(Ping{}).has_value());
    auto received = pair.acceptor->recv(Bytes(MAX_PIECE, '{'));
    ASSERT_TRUE(received.has_value()) << received.error().text();
    EXPECT_TRUE(std::holds_alternative<Ping>(std::get<Msg>(*received)));
}

TEST(Fragments, OneByteOverTheLimitIsRefused) {
    const Pair pair = connected();
    const Bytes payload(MAX_PAYLOAD + 1, 0x5a);
    auto sender =
        std::async(std::launch::async, [&] { return pair.dialler->send_raw(KIND_BYTES, payload); });
    auto received = pair.acceptor->recv();
    ASSERT_FALSE(received.has_value());
    EXPECT_EQ(received.error().text(), "mensagem grande demais");
    // The sender does not check the limit; it finishes once the receiver stops reading.
    pair.acceptor->shutdown();
    sender.get();
}

TEST(Fragments, CraftedFragmentsFromAPeer) {
    const RawLink link = raw_link();
    RawPeer& peer = *link.peer;

    // A more byte of 2 ends the payload as 0 does.
    peer.send_fragment(KIND_BYTES, 1, "ab");
    peer.send_fragment(KIND_BYTES, 2, "cd");
    auto ended_by_two = link.channel->recv();
    ASSERT_TRUE(ended_by_two.has_value());
    EXPECT_EQ(text_of(std::get<Bytes>(*ended_by_two)), "abcd");

    // Only the last fragment's kind counts.
    peer.send_fragment(KIND_MSG, 1, "xy");
    peer.send_fragment(KIND_BYTES, 0, "z");
    auto last_says_bytes = link.channel->recv();
    ASSERT_TRUE(last_says_bytes.has_value());
    EXPECT_EQ(text_of(std::get<Bytes>(*last_says_bytes)), "xyz");

    const std::string ping = *serialize_msg(Msg(Ping{}));
    peer.send_fragment(KIND_BYTES, 1, ping.substr(0, 3));
    peer.send_fragment(KIND_MSG, 0, ping.substr(3));
    auto last_says_message = link.channel->recv_msg();
    ASSERT_TRUE(last_says_message.has_value()) << last_says_message.error().text();
    EXPECT_EQ(variant(*last_says_message), "Ping");
}

TEST(Fragments, FaultyFragmentsEndTheReceive) {
    struct Case {
        std::string name;
        std::function<void(RawPeer&)> send;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"unknown kind", [](RawPeer& p) { p.send_fragment(3, 0, "x"); },
         "tipo de mensagem desconhecido: 3"},
        {"one-byte fragment", [](RawPeer& p) { p.send_sealed({KIND_BYTES}); },
         "fragmento inválido"},
        {"zero-length frame", [](RawPeer& p) { p.send_frame({}); }, noise::DECRYPT_FAILED},
        {"forged frame", [](RawPeer& p) { p.send_frame(Bytes(40, 1)); }, noise::DECRYPT_FAILED},
        {"peer gone mid-payload", [](RawPeer& p) { p.send_fragment(KIND_BYTES, 1, "x"); },
         "failed to fill whole buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawLink link = raw_link();
        c.send(*link.peer);
        link.peer.reset();
        auto received = link.channel->recv();
        ASSERT_FALSE(received.has_value());
        EXPECT_EQ(received.error().text(), c.error);
    }
}

// --- typed messages ---

TEST(Hello, BothEndsLearnTheOthersNameAndRole) {
    const Pair pair = connected();
    auto accepting = std::async(std::launch::async,
                                [&] { return pair.acceptor->hello("Estúdio", Role::Daemon); });
    auto dialler = pair.dialler->hello("Notebook", Role::Transfer);
    auto acceptor = accepting.get();
    ASSERT_TRUE(dialler.has_value()) << dialler.error().text();
    ASSERT_TRUE(acceptor.has_value()) << acceptor.error().text();
    EXPECT_EQ(dialler->name, "Estúdio");
    EXPECT_EQ(dialler->role, Role::Daemon);
    EXPECT_EQ(acceptor->name, "Notebook");
    EXPECT_EQ(acceptor->role, Role::Transfer);
}

TEST(Hello, AnsweredWithSomethingElse) {
    struct Case {
        std::uint8_t kind;
        std::string payload;
        std::string error;
    };
    const std::vector<Case> cases = {
        {KIND_MSG, *serialize_msg(Msg(Ping{})), "esperava Hello, veio Ping"},
        {KIND_BYTES, "bytes", "esperava mensagem de controle"},
    };
    for (const Case& c : cases) {
        const RawLink link = raw_link();
        link.peer->send_fragment(c.kind, 0, c.payload);
        auto greeted = link.channel->hello("eu", Role::Pair);
        ASSERT_FALSE(greeted.has_value());
        EXPECT_EQ(greeted.error().text(), c.error);
        const Bytes sent = link.peer->read_fragment();
        EXPECT_EQ(sent[0], KIND_MSG);
    }
}

// --- time-outs and shutdown ---

TEST(Lifecycle, ReceiveTimesOutAndZeroKeepsTheTimeOut) {
    // The two time-outs lie far apart so that a late wake-up on a loaded machine cannot make
    // the shorter one look like the longer.
    const Pair pair = connected(HandshakeOptions{.read_timeout = 600ms});
    pair.acceptor->set_read_timeout(0us);
    const auto started = Clock::now();
    auto received = pair.acceptor->recv();
    ASSERT_FALSE(received.has_value());
    EXPECT_EQ(received.error().text(), TIMED_OUT);
    EXPECT_GE(Clock::now() - started, 590ms);
    EXPECT_LT(Clock::now() - started, 5s);

    pair.dialler->set_read_timeout(50ms);
    const auto again = Clock::now();
    EXPECT_FALSE(pair.dialler->recv().has_value());
    EXPECT_LT(Clock::now() - again, 500ms);
}

TEST(Lifecycle, AFrameCutShortByTheTimeOutIsTakenUpAgain) {
    const RawLink link = raw_link();
    link.channel->set_read_timeout(100ms);
    const std::string text = "depois do tempo";
    Bytes frame = link.peer->sealed_frame([&] {
        Bytes plain = {KIND_BYTES, 0};
        plain.insert(plain.end(), text.begin(), text.end());
        return plain;
    }());
    const auto half = std::span(frame).first(frame.size() / 2);
    link.peer->send_bytes(half);
    auto cut = link.channel->recv();
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().text(), TIMED_OUT);
    link.peer->send_bytes(std::span(frame).subspan(half.size()));
    auto whole = link.channel->recv();
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    EXPECT_EQ(text_of(std::get<Bytes>(*whole)), text);
}

TEST(Lifecycle, OtherReceiveErrorsKeepTheSystemsText) {
    const RawLink link = raw_link();
    link.peer->reset();
    auto received = link.channel->recv();
    ASSERT_FALSE(received.has_value());
    EXPECT_EQ(received.error().text(), errno_text(ECONNRESET));
}

TEST(Lifecycle, ShutdownWakesABlockedReceiveAtOnce) {
    const Pair pair = connected();
    auto receiving = std::async(std::launch::async, [&] { return pair.acceptor->recv(); });
    std::this_thread::sleep_for(100ms);
    const auto started = Clock::now();
    pair.acceptor->shutdown();
    auto received = receiving.get();
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_FALSE(received.has_value());
    EXPECT_FALSE(pair.acceptor->send_raw(KIND_BYTES, pattern(10)).has_value());
}

// --- concurrency ---

// Each payload names its sender and sequence number in its first bytes; its size varies so
// some payloads need several fragments.
Bytes numbered(std::uint8_t sender, std::uint32_t sequence) {
    Bytes bytes = pattern(std::size_t{1} + (sequence * 7919u + sender * 104729u) % 150000, sender);
    bytes.resize(std::max<std::size_t>(bytes.size(), 5));
    bytes[0] = sender;
    for (int i = 0; i < 4; ++i) {
        bytes[1 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    }
    return bytes;
}

void send_from_threads(Channel& channel, int senders, std::uint32_t per_sender) {
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&channel, s, per_sender] {
            for (std::uint32_t i = 0; i < per_sender; ++i) {
                ASSERT_TRUE(channel.send_raw(KIND_BYTES, numbered(static_cast<std::uint8_t>(s), i))
                                .has_value());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

void receive_all(Channel& channel, int senders, std::uint32_t per_sender) {
    std::vector<std::uint32_t> next(senders, 0);
    for (std::uint32_t n = 0; n < senders * per_sender; ++n) {
        auto received = channel.recv();
        ASSERT_TRUE(received.has_value()) << received.error().text();
        const Bytes& bytes = std::get<Bytes>(*received);
        ASSERT_GE(bytes.size(), 5u);
        const std::uint8_t sender = bytes[0];
        ASSERT_LT(sender, senders);
        EXPECT_TRUE(bytes == numbered(sender, next[sender])) << "sender " << int{sender};
        ++next[sender];
    }
}

TEST(Concurrency, OneReceiverAndSeveralSendersInBothDirectionsAtOnce) {
    const Pair pair = connected();
    constexpr int senders = 4;
    constexpr std::uint32_t per_sender = 40;
    std::vector<std::thread> threads;
    for (Channel* channel : {pair.dialler.get(), pair.acceptor.get()}) {
        threads.emplace_back([=] { send_from_threads(*channel, senders, per_sender); });
        threads.emplace_back([=] { receive_all(*channel, senders, per_sender); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

}  // namespace
}  // namespace kiv::channel
