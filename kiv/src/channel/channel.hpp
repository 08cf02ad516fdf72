// The peer channel: one authenticated, encrypted connection to one peer over TCP. A Noise XX
// handshake proves both ends' static keys and yields the transport keys and a six-digit
// confirmation code; then payloads travel in both directions, cut into encrypted fragments of
// at most 60,000 bytes, each in its own frame. Kind 1 payloads are JSON control messages, kind 2
// raw bytes. One thread may receive while others send.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "channel/frame.hpp"
#include "channel/msg.hpp"
#include "channel/socket.hpp"
#include "error.hpp"
#include "noise/noise.hpp"

namespace kiv::channel {

inline constexpr std::uint8_t KIND_MSG = 1;
inline constexpr std::uint8_t KIND_BYTES = 2;
// The largest piece of a payload in one fragment, and the largest reassembled payload.
inline constexpr std::size_t MAX_PIECE = 60000;
inline constexpr std::size_t MAX_PAYLOAD = 8 * 1024 * 1024;
// Kind and more-fragments bytes in front of every piece.
inline constexpr std::size_t FRAGMENT_HEADER = 2;
inline constexpr std::string_view PROLOGUE = "kiv/0";
// How long a handshake, and afterwards every receive, waits for the peer by default.
inline constexpr std::chrono::seconds READ_TIMEOUT{10};
inline constexpr std::size_t HANDSHAKE_BUFFER = 1024;

using Bytes = std::vector<std::uint8_t>;

// What one receive yields: a control message (kind 1) or raw bytes (kind 2).
using Incoming = std::variant<Msg, Bytes>;

// The peer's answer to `hello`.
struct Greeting {
    std::string name;
    Role role = Role::Daemon;
};

// What the handshake may be told besides the key; the product always uses the defaults, tests
// shorten the time-out or provoke a mismatch.
struct HandshakeOptions {
    std::chrono::milliseconds read_timeout = READ_TIMEOUT;
    std::string_view prologue = PROLOGUE;
};

// The confirmation code of a handshake hash: its first four bytes as a big-endian number modulo
// 1,000,000, written as two groups of three digits ("000 007").
std::string confirmation_code(const noise::Hash& handshake_hash);

class Channel {
  public:
    // Runs the handshake on a connected TCP socket, as the dialling side when `initiator`. The
    // socket is closed on every failure. `private_key_hex` is the identity's private key.
    static Result<std::shared_ptr<Channel>> handshake(Socket socket,
                                                      std::string_view private_key_hex,
                                                      bool initiator,
                                                      const HandshakeOptions& options = {});

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // The peer's static public key in lower-case hexadecimal: its peer identifier.
    const std::string& remote_key() const { return remote_key_; }
    const std::string& code() const { return code_; }
    bool initiator() const { return initiator_; }

    // Sends one payload of the given kind as one or more fragments.
    Result<void> send_raw(std::uint8_t kind, std::span<const std::uint8_t> bytes);
    // Sends a control message; a message that cannot be written sends nothing.
    Result<void> send(const Msg& message);
    // Waits for the next whole payload. Raw bytes arrive in `storage`'s memory: a receiver that
    // hands back the buffers it is done with touches no fresh memory and zeroes none.
    Result<Incoming> recv(Bytes storage = {});
    // Like recv, but only a control message will do.
    Result<Msg> recv_msg();
    // Sends our Hello with the name and role, then waits for the peer's.
    Result<Greeting> hello(std::string_view name, Role role);

    // How long a receive may wait for data; zero, or a failure, leaves it as it was.
    void set_read_timeout(std::chrono::microseconds timeout);
    Result<IpAddr> peer_ip() const;
    Result<IpAddr> local_ip() const;
    // Shuts both directions down, so that a receive blocked in another thread returns at once.
    void shutdown();

  private:
    struct Payload {
        std::uint8_t kind = 0;
        Bytes bytes;
    };

    Channel(Socket socket, FrameReader reader, noise::Transport transport, std::string remote_key,
            std::string code, bool initiator);
    Result<Payload> recv_payload(Bytes storage);
    Result<void> open_fragment(std::span<std::uint8_t> frame,
                               std::span<std::uint8_t, FRAGMENT_HEADER> head, Bytes& payload,
                               std::size_t& reached);
    Result<std::span<const std::uint8_t>> seal_fragment(
        std::span<std::uint8_t, FRAGMENT_HEADER> head, std::span<const std::uint8_t> piece);

    const std::string remote_key_;
    const std::string code_;
    const bool initiator_;
    // Held by a receiver for a whole payload, by a sender for a whole payload. The transport lock
    // is always taken after one of them and only around one fragment's encryption or decryption.
    std::mutex read_lock_;
    std::mutex write_lock_;
    std::mutex transport_lock_;
    noise::Transport transport_;
    Socket socket_;
    // Under read_lock_: the frames received and not yet opened.
    FrameReader reader_;
    // Under write_lock_: the frame being sent, its buffer kept for the next.
    Bytes outbox_;
};

// Waits for the one message `M`: raw bytes fail as `recv_msg` says, another message with
// `unexpected` followed by its variant name.
template <class M>
Result<M> recv_one(Channel& channel, std::string_view unexpected) {
    auto message = channel.recv_msg();
    if (!message)
        return std::unexpected(message.error());
    if (auto* wanted = std::get_if<M>(&*message))
        return std::move(*wanted);
    return fail(std::string(unexpected) + variant(*message));
}

}  // namespace kiv::channel
