#include "channel/channel.hpp"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <array>
#include <optional>

#include "channel/frame.hpp"

namespace kiv::channel {

namespace {

std::optional<noise::SecretKey> decode_private_key(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::array<std::uint8_t, noise::KEY_LEN> bytes{};
    if (text.size() != 2 * bytes.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            OPENSSL_cleanse(bytes.data(), bytes.size());
            return std::nullopt;
        }
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    noise::SecretKey key(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return key;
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
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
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

Result<void> receive_handshake_message(int fd, noise::Handshake& state) {
    std::vector<std::uint8_t> body(MAX_FRAME_BODY);
    auto size = read_frame(fd, std::span<std::uint8_t, MAX_FRAME_BODY>(body));
    if (!size) {
        return fail(size.error());
    }
    auto payload = state.read_message(std::span(body).first(*size));
    if (!payload) {
        return fail(payload.error());
    }
    return {};
}

Result<void> exchange_messages(int fd, noise::Handshake& state) {
    while (!state.finished()) {
        auto step = state.my_turn_to_write() ? send_handshake_message(fd, state)
                                             : receive_handshake_message(fd, state);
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
    auto state = noise::Handshake::start(initiator, *private_key, prologue);
    if (!state) {
        return fail(state.error());
    }
    if (auto exchanged = exchange_messages(socket.fd(), *state); !exchanged) {
        return fail(exchanged.error());
    }
    if (!state->remote_static()) {
        return fail("handshake sem chave remota");
    }
    auto transport = state->into_transport();
    if (!transport) {
        return fail(transport.error());
    }
    return std::shared_ptr<Channel>(
        new Channel(std::move(socket), std::move(*transport), lower_hex(*state->remote_static()),
                    confirmation_code(state->handshake_hash()), initiator));
}

Channel::Channel(Socket socket, noise::Transport transport, std::string remote_key,
                 std::string code, bool initiator)
    : remote_key_(std::move(remote_key)),
      code_(std::move(code)),
      initiator_(initiator),
      transport_(std::move(transport)),
      socket_(std::move(socket)) {}

Result<void> Channel::send_raw(std::uint8_t kind, std::span<const std::uint8_t> bytes) {
    std::lock_guard sending(write_lock_);
    // One buffer, reused for every fragment: the frame's length, then the sealed fragment. The
    // piece is encrypted straight from the caller's bytes, never copied first.
    std::vector<std::uint8_t> frame(FRAME_HEADER + FRAGMENT_HEADER +
                                    std::min(bytes.size(), MAX_PIECE) + noise::TAG_LEN);
    std::span<const std::uint8_t> rest = bytes;
    while (true) {
        const bool more = rest.size() > MAX_PIECE;
        const auto piece = rest.first(std::min(rest.size(), MAX_PIECE));
        const std::array<std::uint8_t, FRAGMENT_HEADER> head = {
            kind, more ? std::uint8_t{1} : std::uint8_t{0}};
        Result<std::size_t> sealed;
        {
            std::lock_guard encrypting(transport_lock_);
            sealed = transport_.encrypt(head, piece, std::span(frame).subspan(FRAME_HEADER));
        }
        if (!sealed) {
            return fail(sealed.error());
        }
        if (auto written =
                write_frame(socket_.fd(), std::span(frame).first(FRAME_HEADER + *sealed));
            !written) {
            return written;
        }
        if (!more) {
            return {};
        }
        rest = rest.subspan(MAX_PIECE);
    }
}

Result<Channel::Payload> Channel::recv_payload() {
    std::lock_guard receiving(read_lock_);
    std::vector<std::uint8_t> frame(MAX_FRAME_BODY);
    Payload payload;
    while (true) {
        auto length = read_frame(socket_.fd(), std::span<std::uint8_t, MAX_FRAME_BODY>(frame));
        if (!length) {
            return fail(length.error());
        }
        Result<std::size_t> opened;
        {
            std::lock_guard decrypting(transport_lock_);
            opened = transport_.decrypt_in_place(std::span(frame).first(*length));
        }
        if (!opened) {
            return fail(opened.error());
        }
        if (*opened < FRAGMENT_HEADER) {
            return fail("fragmento inválido");
        }
        const std::size_t piece = *opened - FRAGMENT_HEADER;
        // Checked before appending, so a peer can never make the buffer grow past the limit.
        if (payload.bytes.size() + piece > MAX_PAYLOAD) {
            return fail("mensagem grande demais");
        }
        if (frame[1] == 1 && payload.bytes.empty()) {
            // Address space only: pages are touched as fragments arrive, and the payload is never
            // moved by regrowing, which costs a copy and fresh page faults at every doubling.
            payload.bytes.reserve(MAX_PAYLOAD);
        }
        payload.bytes.insert(payload.bytes.end(), frame.begin() + FRAGMENT_HEADER,
                             frame.begin() + static_cast<std::ptrdiff_t>(*opened));
        if (frame[1] != 1) {
            payload.kind = frame[0];
            return payload;
        }
    }
}

Result<void> Channel::send(const Msg& message) {
    auto text = serialize_msg(message);
    if (!text) {
        return fail(text.error());
    }
    return send_raw(KIND_MSG,
                    std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
}

Result<Incoming> Channel::recv() {
    auto payload = recv_payload();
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
