#include "daemon/local_control.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <deque>

#include <fmt/format.h>

#include "audio/activity.hpp"
#include "audio/service.hpp"
#include "daemon/accept_errors.hpp"
#include "daemon/local_lines.hpp"
#include "events.hpp"
#include "file.hpp"
#include "json/escape.hpp"
#include "json/record.hpp"
#include "peers.hpp"
#include "say.hpp"
#include "thread.hpp"

namespace kiv::daemon::local {
namespace {

using channel::Socket;
using channel::system_error;

// How often an idle event stream checks whether its client is still there.
constexpr std::chrono::milliseconds IDLE_CHECK{1000};
// How long an event stream with lines waiting sleeps before it takes new events from the bus.
constexpr std::chrono::milliseconds WRITABLE_CHECK{100};
// How long a dropped event stream waits for its client to make room for the last line.
constexpr std::chrono::milliseconds LAST_LINE_WAIT{10000};

constexpr const char* TOO_FAR_BEHIND =
    "eventos descartados: este leitor ficou para trás demais e foi desligado";

// A socket file left by a daemon that is gone is removed; a live daemon or anything that is not
// a socket is left alone and refuses the start.
Result<void> clear_leftover(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? Result<void>() : fail(system_error());
    if (!S_ISSOCK(info.st_mode))
        return fail(fmt::format("{} existe e não é um soquete", path.string()));
    int error_number = 0;
    if (dial(path, error_number, ANSWER_TIMEOUT) || error_number == EAGAIN)
        return fail("outro kiv já está rodando com esta pasta de configuração");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(system_error());
    return {};
}

Result<Socket> listen_at(const std::filesystem::path& path) {
    auto endpoint = unix_endpoint(path);
    if (!endpoint)
        return std::unexpected(endpoint.error());
    if (::bind(endpoint->socket.fd(), endpoint->raw(), sizeof(endpoint->address)) != 0)
        return fail(system_error());
    // Other users are refused by their credentials too; the mode keeps them from connecting.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(endpoint->socket.fd(), 16) != 0) {
        auto error = system_error();
        ::unlink(path.c_str());
        return fail(error);
    }
    return std::move(endpoint->socket);
}

std::string ok_line(std::string_view key = {}, std::string_view object = {}) {
    if (key.empty())
        return R"({"ok":true})";
    std::string line = R"({"ok":true,)";
    json::append_string(line, key);
    line += ':';
    line += object;
    line += '}';
    return line;
}

std::string error_line(std::string_view text) {
    std::string line = R"({"ok":false,"error":)";
    json::append_string(line, text);
    line += '}';
    return line;
}

bool same_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

// The client closed its end (or the connection broke).
bool client_gone(int fd) {
    pollfd watch{fd, POLLRDHUP, 0};
    return ::poll(&watch, 1, 0) > 0;
}

// Waits until the client can take more; false when it is gone.
bool wait_writable(int fd) {
    pollfd watch{fd, POLLOUT | POLLRDHUP, 0};
    if (::poll(&watch, 1, static_cast<int>(WRITABLE_CHECK.count())) < 0)
        return errno == EINTR;
    return (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

// Event lines taken from the bus and not yet taken by the client.
class Backlog {
  public:
    void add(const events::Event& event) {
        lines_.push_back(events::to_json(event) + '\n');
        bytes_ += lines_.back().size();
    }
    std::size_t bytes() const { return bytes_; }
    bool empty() const { return lines_.empty(); }

    // Writes what the socket takes now, without waiting; false when the client is gone.
    bool write_some(int fd) {
        while (!lines_.empty()) {
            const std::string& front = lines_.front();
            const ssize_t sent = ::send(fd, front.data() + front_sent_, front.size() - front_sent_,
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK;
            front_sent_ += static_cast<std::size_t>(sent);
            bytes_ -= static_cast<std::size_t>(sent);
            if (front_sent_ == front.size()) {
                lines_.pop_front();
                front_sent_ = 0;
            }
        }
        return true;
    }

    // Drops every waiting line; the client gets the end of a line it had begun, then `last`.
    void drop_with(int fd, const std::string& last) {
        std::string tail = lines_.empty() ? std::string() : lines_.front().substr(front_sent_);
        tail += last + '\n';
        lines_.clear();
        bytes_ = 0;
        set_timeout(fd, SO_SNDTIMEO, LAST_LINE_WAIT);
        (void)channel::send_all(
            fd, std::span(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size()));
    }

  private:
    std::deque<std::string> lines_;
    std::size_t front_sent_ = 0;  // bytes of the first line already written
    std::size_t bytes_ = 0;
};

// Streams every event to the client as fast as it reads. The bus never waits for anyone, so
// lines wait here, and a client that lets too many wait is dropped rather than let the
// daemon's memory grow with its slowness.
void stream_events(int fd, chan::Receiver<events::Event>& subscription, std::size_t max_backlog) {
    Backlog backlog;
    while (true) {
        if (backlog.empty()) {
            auto event = subscription.recv_timeout(IDLE_CHECK);
            if (!event && (event.error() != chan::RecvError::Timeout || client_gone(fd)))
                return;
            if (event)
                backlog.add(*event);
        } else if (!wait_writable(fd)) {
            return;
        }
        while (backlog.bytes() <= max_backlog) {
            auto more = subscription.try_recv();
            if (!more)
                break;
            backlog.add(*more);
        }
        if (backlog.bytes() > max_backlog) {
            sayf("um leitor de eventos foi desligado: deixou mais de {} bytes esperando",
                 max_backlog);
            backlog.drop_with(fd, error_line(TOO_FAR_BEHIND));
            return;
        }
        if (!backlog.write_some(fd))
            return;
    }
}

std::string audio_json(const audio::AudioSettings& sound) {
    auto names = [](const std::optional<std::string>& list) {
        std::string text;
        if (!list)
            return std::string("null");
        json::append_string(text, *list);
        return text;
    };
    auto now = audio::activity();
    return fmt::format(
        R"({{"listen":{},"mute_source":{},"volume":{},"since":{},"tocando":{},"mandando":{}}})",
        sound.listen, sound.mute_source, std::isfinite(sound.volume) ? sound.volume : 0.0f,
        sound.since, names(now.playing), names(now.sending));
}

// Sends the file to the peer (its identifier or stored name) and answers with where the peer
// saved it. Only an absolute path means the same file to the client and to the daemon.
std::string sent_line(const Daemon& daemon, const std::string& peer, const std::string& path) {
    if (!std::filesystem::path(path).is_absolute())
        return error_line(fmt::format("o caminho precisa ser absoluto: {}", path));
    auto id = identity::paired_id(peer);
    if (!id)
        return error_line(id.error().chain());
    auto saved = daemon.send_file(path, *id);
    if (!saved)
        return error_line(saved.error().chain());
    std::string text;
    json::append_string(text, *saved);
    return ok_line("path", text);
}

// What apply did not take, when anything, as the texts the client shows.
std::string applied_line(const Result<std::vector<std::string>>& applied) {
    if (!applied)
        return error_line(applied.error().text());
    if (applied->empty())
        return ok_line();
    std::string list = "[";
    for (const auto& ignored : *applied) {
        if (list.size() > 1)
            list += ',';
        json::append_string(list, ignored);
    }
    return ok_line("ignored", list + "]");
}

std::string answer_to(const Daemon& daemon, const Request& request) {
    auto done = [](const Result<void>& result) {
        return result ? ok_line() : error_line(result.error().chain());
    };
    if (request.request == "status")
        return ok_line("status", status_json(daemon.status()));
    if (request.request == "audio")
        return ok_line("audio", audio_json(audio::load_settings()));
    if (request.request == "audio_adjust") {
        auto adjusted = audio::adjust({request.listen, request.mute, request.volume});
        return adjusted ? ok_line("audio", audio_json(*adjusted))
                        : error_line(adjusted.error().chain());
    }
    if (request.request == "apply" && request.settings)
        return applied_line(daemon.apply(*request.settings));
    if (request.request == "forget" && request.peer)
        return done(daemon.forget(*request.peer));
    if (request.request == "send" && request.peer && request.path)
        return sent_line(daemon, *request.peer, *request.path);
    if (request.request == "apply" || request.request == "forget" || request.request == "send")
        return error_line(fmt::format("faltam os dados do pedido {}", request.request));
    return error_line(fmt::format("pedido desconhecido: {}", request.request));
}

// Held from a request's reading until its answer is written, so that a stopping server lets
// answers already on their way reach their clients.
class PendingAnswer {
  public:
    using Count = std::atomic<std::size_t>;
    explicit PendingAnswer(std::shared_ptr<Count> count) : count_(std::move(count)) {
        count_->fetch_add(1);
    }
    ~PendingAnswer() { written(); }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
    void written() {
        if (count_)
            count_->fetch_sub(1);
        count_.reset();
    }

  private:
    std::shared_ptr<Count> count_;
};

// A request the front end's extension takes: its answer, then its follow-up.
bool serve_extension(int fd, const Extension& extension, const Request& request,
                     PendingAnswer& pending) {
    if (!extension)
        return false;
    auto reply = extension(request);
    if (!reply)
        return false;
    // A page command answers as the pages see it: {"ok":true,"value":…} or the one text of its
    // error; every other request's error is written out with its causes.
    const bool page = request.request == "invoke";
    const auto& result = reply->result;
    (void)write_line(fd, result
                             ? ok_line(page ? "value" : "result", *result)
                             : error_line(page ? result.error().text() : result.error().chain()));
    pending.written();
    if (reply->then)
        reply->then();
    return true;
}

void serve_connection(const Daemon& daemon, const Extension& extension, Socket connection,
                      const Limits& limits,
                      const std::shared_ptr<PendingAnswer::Count>& unanswered) {
    const int fd = connection.fd();
    set_timeout(fd, SO_RCVTIMEO, limits.request_timeout);
    set_timeout(fd, SO_SNDTIMEO, limits.request_timeout);
    // The line is read before any refusal, so that the refusal reaches a client still writing.
    std::string buffer;
    auto line = read_line(fd, buffer, MAX_REQUEST, "pedido incompleto: o tempo acabou");
    PendingAnswer pending(unanswered);
    if (!same_user(fd)) {
        (void)write_line(fd, error_line("recusado: o pedido vem de outro usuário"));
        return;
    }
    if (!line || !*line || (*line)->empty()) {
        (void)write_line(fd, error_line(line ? "pedido vazio" : line.error().text()));
        return;
    }
    auto request = json::decode<Request>(**line);
    if (!request) {
        (void)write_line(fd,
                         error_line(fmt::format("pedido inválido: {}", request.error().text())));
        return;
    }
    if (serve_extension(fd, extension, *request, pending))
        return;
    if (request->request != "events") {
        (void)write_line(fd, answer_to(daemon, *request));
        return;
    }
    // Subscribed before the answer, so no event after it is missed.
    auto subscription = events::subscribe();
    const bool answered = write_line(fd, ok_line()).has_value();
    pending.written();
    if (answered)
        stream_events(fd, subscription, limits.max_event_backlog);
}

// Answers a connection without reading it, on the accept thread: the line goes into the empty
// socket buffer at once or not at all, so a client that never reads cannot hold the loop.
void refuse_at_once(int fd, const std::string& text) {
    const std::string line = error_line(text) + '\n';
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// One client's place among the few that are served at once; given back when the last copy goes,
// however the client's thread ends.
class Seat {
  public:
    using Count = std::atomic<std::size_t>;
    // A place, or nothing when all `max` are taken.
    static std::shared_ptr<Seat> take(const std::shared_ptr<Count>& taken, std::size_t max) {
        if (taken->fetch_add(1) < max)
            return std::shared_ptr<Seat>(new Seat(taken));
        taken->fetch_sub(1);
        return nullptr;
    }
    ~Seat() { taken_->fetch_sub(1); }
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;

  private:
    explicit Seat(std::shared_ptr<Count> taken) : taken_(std::move(taken)) {}
    std::shared_ptr<Count> taken_;
};

// One thread per client, at most `limits.max_clients` at once.
void accept_loop(int listener, const Daemon& daemon, const Extension& extension,
                 const Limits& limits, const std::shared_ptr<PendingAnswer::Count>& unanswered) {
    auto taken = std::make_shared<Seat::Count>(0);
    AcceptErrors errors;
    while (true) {
        Socket connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid()) {
            if (!errors.keep_going(errno))
                return;  // the listener was shut down
            continue;
        }
        errors.accepted();
        auto seat = Seat::take(taken, limits.max_clients);
        if (!seat) {
            refuse_at_once(
                connection.fd(),
                fmt::format("recusado: já há {} clientes ligados ao kiv", limits.max_clients));
            continue;
        }
        auto shared = std::make_shared<Socket>(std::move(connection));
        auto started = spawn([daemon, extension, shared, limits, seat, unanswered] {
            serve_connection(daemon, extension, std::move(*shared), limits, unanswered);
        });
        if (!started)
            refuse_at_once(shared->fd(), started.error().text());
    }
}

}  // namespace

Server::Server(Socket listener, std::filesystem::path path)
    : listener_(std::move(listener)), path_(std::move(path)) {}

Result<std::unique_ptr<Server>> Server::start(Daemon daemon, Limits limits, Extension extension) {
    auto path = socket_path();
    if (auto folder = file::create_folder(path.parent_path()); !folder)
        return std::unexpected(folder.error());
    if (auto cleared = clear_leftover(path); !cleared)
        return std::unexpected(cleared.error());
    auto listener = listen_at(path);
    if (!listener)
        return std::unexpected(listener.error());
    std::unique_ptr<Server> server(new Server(std::move(*listener), path));
    auto acceptor = spawn_joinable(
        [fd = server->listener_.fd(), daemon, extension, limits, unanswered = server->unanswered_] {
            accept_loop(fd, daemon, extension, limits, unanswered);
        });
    if (!acceptor)
        return std::unexpected(acceptor.error());
    server->acceptor_ = std::move(*acceptor);
    return server;
}

Server::~Server() {
    ::shutdown(listener_.fd(), SHUT_RDWR);
    if (acceptor_.joinable())
        acceptor_.join();
    ::unlink(path_.c_str());
    // A bounded wait: an answer may wait for a part of the program that has already stopped.
    (void)wait_until([&] { return unanswered_->load() == 0; }, ANSWERS_GRACE);
}

}  // namespace kiv::daemon::local
