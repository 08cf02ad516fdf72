#include "channel/channel.hpp"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <array>
#include <optional>

#include "channel/frame.hpp"
#include "hex.hpp"

namespace kiv::channel {

namespace {

std::optional<noise::SecretKey> decode_private_key(std::string_view text) {
    std::array<std::uint8_t, noise::KEY_LEN> bytes{};
    if (!hex::decode_into(text, bytes)) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        return std::nullopt;
    }
    noise::SecretKey key(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return key;
}

// The identity's key made ready for agreement, kept from one handshake to the next: making it
// costs as much as one of the three agreements of a handshake. Never destroyed, so a handshake
// on a detached thread may still run while the program exits.
Result<noise::AgreementKey> static_key(const noise::SecretKey& private_key) {
    struct Last {
        std::mutex lock;
        std::optional<std::pair<noise::SecretKey, noise::AgreementKey>> key;
    };
    static Last* const last = new Last;
    std::lock_guard guard(last->lock);
    if (last->key &&
        CRYPTO_memcmp(last->key->first.data(), private_key.data(), noise::KEY_LEN) == 0) {
        return last->key->second;
    }
    auto made = noise::AgreementKey::make(private_key);
    if (made) {
        last->key.emplace(private_key, *made);
    }
    return made;
}

std::string lower_hex(noise::ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

timeval to_timeval(std::chrono::microseconds timeout) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    return timeval{.tv_sec = static_cast<time_t>(seconds.count()),
                   .tv_usec = static_cast<suseconds_t>((timeout - seconds).count())};
}

Result<void> set_receive_timeout(int fd, std::chrono::microseconds timeout) {
    const timeval value = to_timeval(timeout);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        return fail(system_error());
    }
    return {};
}

// No-delay so each frame leaves at once, close-on-exec so no child inherits the connection,
// and the receive time-out that bounds every wait for the peer.
Result<void> prepare_socket(int fd, std::chrono::milliseconds read_timeout) {
    const int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        return fail(system_error());
    }
    // Sockets made with SOCK_CLOEXEC, as ours are, need no second call.
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || ((flags & FD_CLOEXEC) == 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0)) {
        return fail(system_error());
    }
    return set_receive_timeout(fd, read_timeout);
}

Result<void> send_handshake_message(int fd, noise::Handshake& state) {
    std::array<std::uint8_t, FRAME_HEADER + HANDSHAKE_BUFFER> frame{};
    auto size = state.write_message({}, std::span(frame).subspan(FRAME_HEADER));
    if (!size) {
        return fail(size.error());
    }
    return write_frame(fd, std::span(frame).first(FRAME_HEADER + *size));
}

Result<void> receive_handshake_message(int fd, FrameReader& reader, noise::Handshake& state) {
    auto body = reader.next(fd);
    if (!body) {
        return fail(body.error());
    }
    auto payload = state.read_message(*body);
    if (!payload) {
        return fail(payload.error());
    }
    return {};
}

Result<void> exchange_messages(int fd, FrameReader& reader, noise::Handshake& state) {
    while (!state.finished()) {
        auto step = state.my_turn_to_write() ? send_handshake_message(fd, state)
                                             : receive_handshake_message(fd, reader, state);
        if (!step) {
            return step;
        }
    }
    return {};
}

}  // namespace

std::string confirmation_code(const noise::Hash& handshake_hash) {
    const std::uint32_t number = std::uint32_t{handshake_hash[0]} << 24 |
                                 std::uint32_t{handshake_hash[1]} << 16 |
                                 std::uint32_t{handshake_hash[2]} << 8 | handshake_hash[3];
    const std::uint32_t code = number % 1'000'000;
    return fmt::format("{:03} {:03}", code / 1000, code % 1000);
}

Result<std::shared_ptr<Channel>> Channel::handshake(Socket socket, std::string_view private_key_hex,
                                                    bool initiator,
                                                    const HandshakeOptions& options) {
    if (auto ready = prepare_socket(socket.fd(), options.read_timeout); !ready) {
        return fail(ready.error());
    }
    const auto private_key = decode_private_key(private_key_hex);
    if (!private_key) {
        return fail("chave privada inválida");
    }
    const noise::ByteView prologue(reinterpret_cast<const std::uint8_t*>(options.prologue.data()),
                                   options.prologue.size());
    auto key = static_key(*private_key);
    if (!key) {
        return fail(key.error());
    }
    auto state = noise::Handshake::start(initiator, *key, prologue);
    if (!state) {
        return fail(state.error());
    }
    // The reader goes on into the channel: what the peer sent right after its last handshake
    // message may already be in its buffer.
    FrameReader reader;
    if (auto exchanged = exchange_messages(socket.fd(), reader, *state); !exchanged) {
        return fail(exchanged.error());
    }
    if (!state->remote_static()) {
        return fail("handshake sem chave remota");
    }
    auto transport = state->into_transport();
    if (!transport) {
        return fail(transport.error());
    }
    return std::shared_ptr<Channel>(new Channel(
        std::move(socket), std::move(reader), std::move(*transport),
        lower_hex(*state->remote_static()), confirmation_code(state->handshake_hash()), initiator));
}

Channel::Channel(Socket socket, FrameReader reader, noise::Transport transport,
                 std::string remote_key, std::string code, bool initiator)
    : remote_key_(std::move(remote_key)),
      code_(std::move(code)),
      initiator_(initiator),
      transport_(std::move(transport)),
      socket_(std::move(socket)),
      reader_(std::move(reader)) {}

Result<void> Channel::send_raw(std::uint8_t kind, std::span<const std::uint8_t> bytes) {
    std::lock_guard sending(write_lock_);
    std::span<const std::uint8_t> rest = bytes;
    while (true) {
        const bool more = rest.size() > MAX_PIECE;
        std::array<std::uint8_t, FRAGMENT_HEADER> head = {kind, static_cast<std::uint8_t>(more)};
        const auto piece = rest.first(std::min(rest.size(), MAX_PIECE));
        auto frame = seal_fragment(head, piece);
        if (!frame) {
            return fail(frame.error());
        }
        // One frame per call: sealing several before sending them together measured slower, as
        // the first ones left the cache before the kernel copied them.
        if (auto written = send_all(socket_.fd(), *frame); !written) {
            return written;
        }
        if (!more) {
            return {};
        }
        rest = rest.subspan(piece.size());
    }
}

// Seals one fragment, straight from the caller's bytes, as a whole frame into the outbox, which
// is reused from one fragment and payload to the next.
Result<std::span<const std::uint8_t>> Channel::seal_fragment(
    std::span<std::uint8_t, FRAGMENT_HEADER> head, std::span<const std::uint8_t> piece) {
    const std::size_t size = FRAME_HEADER + head.size() + piece.size() + noise::TAG_LEN;
    if (outbox_.size() < size) {
        outbox_.resize(size);
    }
    const auto frame = std::span(outbox_).first(size);
    Result<std::size_t> sealed;
    {
        std::lock_guard encrypting(transport_lock_);
        sealed = transport_.encrypt(head, piece, frame.subspan(FRAME_HEADER));
    }
    if (!sealed) {
        return fail(sealed.error());
    }
    if (auto put = put_frame_length(frame); !put) {
        return fail(put.error());
    }
    return frame;
}

Result<Channel::Payload> Channel::recv_payload(Bytes storage) {
    std::lock_guard receiving(read_lock_);
    Payload payload{0, std::move(storage)};
    // The payload's bytes so far; the storage beyond them is only written over, never zeroed.
    std::size_t reached = 0;
    while (true) {
        auto frame = reader_.next(socket_.fd());
        if (!frame) {
            return fail(frame.error());
        }
        std::array<std::uint8_t, FRAGMENT_HEADER> head{};
        if (auto opened = open_fragment(*frame, head, payload.bytes, reached); !opened) {
            return fail(opened.error());
        }
        if (head[1] != 1) {
            payload.kind = head[0];
            payload.bytes.resize(reached);
            return payload;
        }
    }
}

// Opens one fragment from the reader's buffer: its kind and more bytes into `head`, its piece
// straight into the payload after its first `reached` bytes, which is the only copy the piece
// makes.
Result<void> Channel::open_fragment(std::span<std::uint8_t> frame,
                                    std::span<std::uint8_t, FRAGMENT_HEADER> head, Bytes& payload,
                                    std::size_t& reached) {
    const bool has_head = frame.size() >= noise::TAG_LEN + FRAGMENT_HEADER;
    const std::size_t piece = has_head ? frame.size() - noise::TAG_LEN - FRAGMENT_HEADER : 0;
    // Checked before growing, so a peer can never make the buffer grow past the limit; the frame
    // is still opened first, so a forged frame reads as forged.
    if (!has_head || reached + piece > MAX_PAYLOAD) {
        Result<std::size_t> opened;
        {
            std::lock_guard decrypting(transport_lock_);
            opened = transport_.decrypt_in_place(frame);
        }
        if (!opened) {
            return fail(opened.error());
        }
        return fail(has_head ? "mensagem grande demais" : "fragmento inválido");
    }
    if (reached != 0 && payload.capacity() < MAX_PAYLOAD) {
        // A second piece: more are likely to follow. Address space only: pages are touched as
        // fragments arrive, and the payload is moved once (one piece) instead of at every
        // doubling. Not at the first piece: a payload of exactly one full piece (every chunk of
        // a file) would take and give back the whole space each time.
        payload.reserve(MAX_PAYLOAD);
    }
    if (payload.size() < reached + piece) {
        payload.resize(reached + piece);
    }
    Result<std::size_t> opened;
    {
        std::lock_guard decrypting(transport_lock_);
        opened = transport_.decrypt(frame, head, std::span(payload).subspan(reached, piece));
    }
    if (!opened) {
        return fail(opened.error());
    }
    reached += piece;
    return {};
}

Result<void> Channel::send(const Msg& message) {
    auto text = serialize_msg(message);
    if (!text) {
        return fail(text.error());
    }
    return send_raw(KIND_MSG,
                    std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
}

Result<Incoming> Channel::recv(Bytes storage) {
    auto payload = recv_payload(std::move(storage));
    if (!payload) {
        return fail(payload.error());
    }
    switch (payload->kind) {
        case KIND_MSG: {
            auto message = deserialize_msg(std::span<const std::uint8_t>(payload->bytes));
            if (!message) {
                return fail(message.error());
            }
            return Incoming(std::move(*message));
        }
        case KIND_BYTES:
            return Incoming(std::move(payload->bytes));
        default:
            return fail(fmt::format("tipo de mensagem desconhecido: {}", payload->kind));
    }
}

Result<Msg> Channel::recv_msg() {
    auto incoming = recv();
    if (!incoming) {
        return fail(incoming.error());
    }
    if (auto* message = std::get_if<Msg>(&*incoming)) {
        return std::move(*message);
    }
    return fail("esperava mensagem de controle");
}

Result<Greeting> Channel::hello(std::string_view name, Role role) {
    if (auto sent = send(Hello{std::string(name), role}); !sent) {
        return fail(sent.error());
    }
    auto message = recv_msg();
    if (!message) {
        return fail(message.error());
    }
    if (auto* greeting = std::get_if<Hello>(&*message)) {
        return Greeting{std::move(greeting->name), greeting->role};
    }
    return fail(fmt::format("esperava Hello, veio {}", variant(*message)));
}

void Channel::set_read_timeout(std::chrono::microseconds timeout) {
    if (timeout.count() > 0) {
        (void)set_receive_timeout(socket_.fd(), timeout);
    }
}

Result<IpAddr> Channel::peer_ip() const {
    return remote_ip(socket_.fd());
}

Result<IpAddr> Channel::local_ip() const {
    return channel::local_ip(socket_.fd());
}

void Channel::shutdown() {
    ::shutdown(socket_.fd(), SHUT_RDWR);
}

}  // namespace kiv::channel
