// The local control socket of the headless daemon: how `kiv status`, `kiv events`, `kiv apply`
// and `kiv forget` reach the daemon that `kiv run` keeps. It is "kiv.sock" in the configuration
// folder, mode 0600, and it answers only processes of the user the daemon runs as (checked with
// the connection's peer credentials).
//
// Protocol: one request per connection. The client writes one line, the daemon answers with
// lines; every line is one compact JSON object followed by "\n".
//   {"request":"status"}                -> {"ok":true,"status":{the status object}}
//   {"request":"apply","settings":{…}}  -> {"ok":true}
//   {"request":"forget","peer":"<id>"}  -> {"ok":true}
//   {"request":"audio"}                 -> {"ok":true,"audio":{settings, "tocando", "mandando"}}
//   {"request":"audio_adjust","listen":true,"mute":false,"volume":0.5} (each optional)
//                                       -> {"ok":true,"audio":{…}}
//   {"request":"events"}                -> {"ok":true}, then one core event per line
//                                          ({"kind":…}) until either side closes
// A request that is refused or fails gets {"ok":false,"error":"<text>"} and the connection ends.
// A request line longer than `MAX_REQUEST` bytes, or not complete within the request time-out,
// is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "channel/socket.hpp"
#include "daemon/daemon.hpp"
#include "error.hpp"
#include "json/value.hpp"

namespace kiv::daemon::local {

inline constexpr std::size_t MAX_REQUEST = 1 << 20;
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{10000};

// Where the socket is: "kiv.sock" in the configuration folder.
std::filesystem::path socket_path();

// One request line: "status", "events", "apply" with `settings`, "forget" with `peer`.
struct Request {
    std::string request;
    std::optional<settings::Settings> settings;
    std::optional<std::string> peer;
    // "audio_adjust": what changes in the sound settings.
    std::optional<bool> listen{};
    std::optional<bool> mute{};
    std::optional<double> volume{};
};

// The request as its line, without the "\n".
std::string request_line(const Request& request);

// Serves the socket until destroyed.
class Server {
  public:
    // Binds the socket, replacing one left behind by a daemon that is gone; fails when another
    // daemon answers on it or when the path holds something that is not a socket.
    static Result<std::unique_ptr<Server>> start(
        Daemon daemon, std::chrono::milliseconds request_timeout = REQUEST_TIMEOUT);
    // Stops accepting and removes the socket file. Streams of events already open end when
    // their client leaves.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

  private:
    Server(channel::Socket listener, std::filesystem::path path);
    channel::Socket listener_;
    std::filesystem::path path_;
    std::thread acceptor_;
};

// One line-based connection to the socket, from the client's side.
class Client {
  public:
    // Connects and sends the request; an error naming `kiv run` when no daemon answers.
    static Result<Client> request(const Request& request);
    // The next line without its "\n"; nothing at the end of the stream.
    Result<std::optional<std::string>> next_line();
    // The first answer as an object: its members, or the daemon's error.
    Result<json::Value> answer();

  private:
    explicit Client(channel::Socket socket) : socket_(std::move(socket)) {}
    channel::Socket socket_;
    std::string buffer_;
};

}  // namespace kiv::daemon::local

template <>
struct kiv::json::Record<kiv::daemon::local::Request> {
    using R = kiv::daemon::local::Request;
    static constexpr std::string_view name = "Request";
    static constexpr auto fields = std::tuple{
        required("request", &R::request),
        optional("settings", &R::settings).omitted_when_empty(),
        optional("peer", &R::peer).omitted_when_empty(),
        optional("listen", &R::listen).omitted_when_empty(),
        optional("mute", &R::mute).omitted_when_empty(),
        optional("volume", &R::volume).omitted_when_empty(),
    };
};
