// The local control socket of the headless daemon: how `kiv status`, `kiv events`, `kiv apply`
// and `kiv forget` reach the daemon that `kiv run` keeps. It is "kiv.sock" in the configuration
// folder, mode 0600, and it answers only processes of the user the daemon runs as (checked with
// the connection's peer credentials).
//
// Protocol: one request per connection. The client writes one line, the daemon answers with
// lines; every line is one compact JSON object followed by "\n".
//   {"request":"status"}                -> {"ok":true,"status":{the status object}}
//   {"request":"apply","settings":{…}}  -> {"ok":true}, with "ignored":["<text>",…] naming the
//                                          entries left out for being older than those held
//   {"request":"forget","peer":"<id>"}  -> {"ok":true}
//   {"request":"send","peer":"<id>","path":"<absolute path>"}
//                                       -> {"ok":true,"path":"<where the peer saved it>"}, sent
//                                          when the transfer has ended
//   {"request":"audio"}                 -> {"ok":true,"audio":{settings, "tocando", "mandando"}}
//   {"request":"audio_adjust","listen":true,"mute":false,"volume":0.5} (each optional)
//                                       -> {"ok":true,"audio":{…}}
//   {"request":"events"}                -> {"ok":true}, then one core event per line
//                                          ({"kind":…}) until either side closes
//   other requests                      -> {"ok":true,"result":<JSON>} from the front end's
//                                          Extension (self-update), when it takes them
//   {"request":"invoke","command":…,"args":{…},"window":…} (test builds)
//                                       -> {"ok":true,"value":<JSON>}, a command of the pages
// A request that is refused or fails gets {"ok":false,"error":"<text>"} and the connection ends;
// the text is the error with its causes (each after ": "), but a page command's is its own text.
// A request line longer than `MAX_REQUEST` bytes, or not complete within the request time-out,
// is refused, and so is a client beyond `max_clients` at once. An event stream whose client
// lets more than `max_event_backlog` bytes of lines wait gets such an error line as its last.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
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
// How long a client waits to connect and for the first answer line.
inline constexpr std::chrono::milliseconds ANSWER_TIMEOUT{10000};
inline constexpr std::size_t MAX_CLIENTS = 64;
inline constexpr std::size_t MAX_EVENT_BACKLOG = 1 << 20;
// How long a stopping server waits for answers already on their way.
inline constexpr std::chrono::milliseconds ANSWERS_GRACE{1000};

// The error of a client whose daemon did not answer in time.
inline constexpr const char* NO_ANSWER = "o kiv não respondeu a tempo";

// Whether a failed request found no daemon at all (nothing listens on the socket).
bool no_daemon(const Error& error);

// What one server allows its clients.
struct Limits {
    std::chrono::milliseconds request_timeout = REQUEST_TIMEOUT;
    std::size_t max_clients = MAX_CLIENTS;
    // Bytes of event lines that may wait for one slow reader of a stream.
    std::size_t max_event_backlog = MAX_EVENT_BACKLOG;
};

// Where the socket is: "kiv.sock" in the configuration folder.
std::filesystem::path socket_path();

// One request line: "status", "events", "apply" with `settings`, "forget" with `peer`, "send"
// with `peer` and `path`; the front end's own requests may carry `on`.
struct Request {
    std::string request;
    std::optional<settings::Settings> settings;
    std::optional<std::string> peer;
    // The front end's own requests (self-update).
    std::optional<bool> on{};
    // "audio_adjust": what changes in the sound settings.
    std::optional<bool> listen{};
    std::optional<bool> mute{};
    std::optional<double> volume{};
    // "send": the file, as an absolute path.
    std::optional<std::string> path{};
    // "invoke" (test builds): a command of the shell's pages, its arguments and calling window.
    std::optional<std::string> command{};
    std::optional<json::Value> args{};
    std::optional<std::string> window{};
};

// Requests the daemon does not know, answered by the process that serves the socket: the result
// is a JSON value (or the error), and `then` runs after the answer was sent.
struct Reply {
    Result<std::string> result;
    std::function<void()> then;
};
using Extension = std::function<std::optional<Reply>(const Request&)>;

// The request as its line, without the "\n".
std::string request_line(const Request& request);

// One answer line as an object: its members, or the daemon's error.
Result<json::Value> answer_of(std::string_view line);

// Serves the socket until destroyed.
class Server {
  public:
    // Binds the socket, replacing one left behind by a daemon that is gone; fails when another
    // daemon answers on it or when the path holds something that is not a socket.
    static Result<std::unique_ptr<Server>> start(Daemon daemon, Limits limits = {},
                                                 Extension extension = {});
    // Stops accepting, removes the socket file and gives the answers on their way up to
    // ANSWERS_GRACE to be written. Streams of events already open end when their client leaves.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

  private:
    Server(channel::Socket listener, std::filesystem::path path);
    channel::Socket listener_;
    std::filesystem::path path_;
    std::thread acceptor_;
    // Connections accepted whose answer is not written yet.
    std::shared_ptr<std::atomic<std::size_t>> unanswered_ =
        std::make_shared<std::atomic<std::size_t>>(0);
};

// One line-based connection to the socket, from the client's side.
class Client {
  public:
    // Connects and sends the request; an error naming `kiv run` when no daemon answers, and
    // NO_ANSWER when the daemon does not take the connection within `timeout`.
    static Result<Client> request(const Request& request,
                                  std::chrono::milliseconds timeout = ANSWER_TIMEOUT);
    // The next line without its "\n", of any length; nothing at the end of the stream.
    Result<std::optional<std::string>> next_line();
    // The first answer as an object: its members, or the daemon's error; NO_ANSWER when none
    // came within the time-out. Lines after it are waited for without a limit.
    Result<json::Value> answer();
    // Like answer, for a request that is answered when its work ends (send): no time limit.
    Result<json::Value> answer_when_done();
    // The connection, to wait for the answer alongside other things.
    int fd() const { return socket_.fd(); }

  private:
    explicit Client(channel::Socket socket) : socket_(std::move(socket)) {}
    Result<std::optional<std::string>> read_answer_line();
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
        optional("on", &R::on).omitted_when_empty(),
        optional("listen", &R::listen).omitted_when_empty(),
        optional("mute", &R::mute).omitted_when_empty(),
        optional("volume", &R::volume).omitted_when_empty(),
        optional("path", &R::path).omitted_when_empty(),
        optional("command", &R::command).omitted_when_empty(),
        optional("args", &R::args).omitted_when_empty(),
        optional("window", &R::window).omitted_when_empty(),
    };
};
