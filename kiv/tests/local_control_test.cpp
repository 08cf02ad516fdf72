// The local control socket with a daemon state in this process: who may connect, what each
// request answers, how faulty requests are refused, and what happens to a socket file left
// behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/local_control.hpp"
#include "events.hpp"
#include "peers.hpp"
#include "support/scripted_peer.hpp"
#include "support/support.hpp"

namespace kiv::daemon::local {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;

StateRef daemon_state(const TempDir& home, std::vector<chan::Receiver<IncomingClip>>& clips) {
    auto own = identity::Identity::generate(home / "identity.json", "Mesa", std::nullopt);
    EXPECT_TRUE(own.has_value());
    auto [sender, receiver] = chan::channel<IncomingClip>();
    clips.push_back(std::move(receiver));
    return std::make_shared<State>(*own, 0, std::move(sender), settings::Settings{}, std::nullopt,
                                   std::nullopt, Timing{});
}

struct LocalControl : ::testing::Test {
    TempDir home;
    ScopedEnv env{"KIV_HOME", home.path().string()};
    std::vector<chan::Receiver<IncomingClip>> clips;
    StateRef state;
    std::unique_ptr<Server> server;

    LocalControl() {
        state = daemon_state(home, clips);
        restart({300ms});
    }

    // The server again, with other limits.
    void restart(const Limits& limits) {
        server.reset();
        auto started = Server::start(Daemon(state), limits);
        EXPECT_TRUE(started) << started.error().text();
        if (started)
            server = std::move(*started);
    }

    // Connects without the client's framing and sends `bytes` as they are.
    static int raw_send(const std::string& bytes) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_path().c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return fd;
    }

    // The same, then reads the first line.
    static std::string raw_exchange(const std::string& bytes) {
        int fd = raw_send(bytes);
        std::string answer;
        char c = 0;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
            answer += c;
        ::close(fd);
        return answer;
    }
};

// The next event on the stream that is not a log line.
std::string next_event(Client& events) {
    while (true) {
        auto line = events.next_line();
        if (!line || !*line)
            return "<fim>";
        if (!(*line)->starts_with(R"({"kind":"log")"))
            return **line;
    }
}

Result<json::Value> ask(const Request& request) {
    auto client = Client::request(request);
    if (!client)
        return std::unexpected(client.error());
    return client->answer();
}

TEST_F(LocalControl, OwnerOnlySocketAnswersStatus) {
    struct stat info {};
    ASSERT_EQ(::stat(socket_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto answer = ask({"status", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(answer) << answer.error().text();
    ASSERT_NE(answer->find("status"), nullptr);
    auto status = json::from_value<Status>(*answer->find("status"));
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(status->id, state->own_id());
    EXPECT_EQ(status->name, "Mesa");
}

TEST_F(LocalControl, RequestsChangeTheDaemonAndEventsFollow) {
    auto events = Client::request({"events", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(events);
    ASSERT_TRUE(events->answer());

    settings::Settings fresh;
    fresh.clipboard = false;
    ASSERT_TRUE(ask({"apply", fresh, std::nullopt, std::nullopt}));
    EXPECT_FALSE(state->settings.get().clipboard);
    EXPECT_EQ(next_event(*events), R"({"kind":"changed"})");

    ASSERT_TRUE(identity::save_peer({std::string(64, 'a'), "Ana", "linux"}));
    ASSERT_TRUE(ask({"forget", std::nullopt, std::string(64, 'a'), std::nullopt}));
    EXPECT_TRUE(identity::load_peers().empty());
    EXPECT_EQ(next_event(*events), R"({"kind":"changed"})");

    std::filesystem::create_directories(home / "settings.json.novo" / "x");
    auto refused = ask({"apply", fresh, std::nullopt, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().text().empty());
}

TEST_F(LocalControl, FaultyRequestsAreRefusedWithAReason) {
    const std::pair<std::string, std::string> cases[] = {
        {"{\"request\":\"nada\"}\n", "pedido desconhecido: nada"},
        {"{\"request\":\"apply\"}\n", "faltam os dados do pedido apply"},
        {"{\"request\":\"forget\",\"settings\":{}}\n", "faltam os dados do pedido forget"},
        {"{\"request\":\"send\",\"peer\":\"Bia\"}\n", "faltam os dados do pedido send"},
        {"{\"request\":\"send\",\"peer\":\"Bia\",\"path\":\"a.txt\"}\n",
         "o caminho precisa ser absoluto: a.txt"},
        {"{\"request\":\"send\",\"peer\":\"Bia\",\"path\":\"/a.txt\"}\n",
         "nenhum dispositivo pareado se chama Bia"},
        {"\n", "pedido vazio"},
        {"{\"request\":\"status\"", "pedido incompleto: o tempo acabou"},
        {std::string(MAX_REQUEST + 10, ' '), "pedido longo demais"},
    };
    for (const auto& [bytes, reason] : cases) {
        std::string expected = R"({"ok":false,"error":")" + reason + "\"}";
        EXPECT_EQ(raw_exchange(bytes), expected) << bytes.substr(0, 40);
    }
    EXPECT_TRUE(raw_exchange("[1,2\n").starts_with(R"({"ok":false,"error":"pedido inválido: )"));
    EXPECT_TRUE(ask({"status", std::nullopt, std::nullopt, std::nullopt}))
        << "a faulty request disturbed the server";
}

TEST_F(LocalControl, StatusOfAnySizeIsAnswered) {
    const std::string long_name(2 * MAX_REQUEST, 'n');
    ASSERT_TRUE(identity::save_peer({std::string(64, 'a'), long_name, std::nullopt}));
    auto answer = ask({"status", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(answer) << answer.error().text();
    auto status = json::from_value<Status>(*answer->find("status"));
    ASSERT_TRUE(status && status->peers.size() == 1u);
    EXPECT_EQ(status->peers[0].name, long_name);
}

TEST_F(LocalControl, ClientsBeyondTheBoundAreRefusedWithAReason) {
    restart({300ms, 2});
    std::vector<Client> streams;
    for (int i = 0; i < 2; ++i) {
        auto events = Client::request({"events", std::nullopt, std::nullopt, std::nullopt});
        ASSERT_TRUE(events && events->answer());
        streams.push_back(std::move(*events));
    }
    auto refused = ask({"status", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "recusado: já há 2 clientes ligados ao kiv");

    streams.pop_back();  // its thread notices within a second and makes room
    auto until = std::chrono::steady_clock::now() + 10s;
    auto answer = ask({"status", std::nullopt, std::nullopt, std::nullopt});
    while (!answer && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
        answer = ask({"status", std::nullopt, std::nullopt, std::nullopt});
    }
    EXPECT_TRUE(answer) << answer.error().text();
}

// A front end that quits from within a command (the shell's "sair") still answers it.
TEST_F(LocalControl, AStoppingServerWritesTheAnswersOnTheirWay) {
    std::atomic<bool> asked = false;
    server.reset();
    auto slow_extension = [&asked](const Request& request) -> std::optional<Reply> {
        if (request.request != "invoke")
            return std::nullopt;
        asked = true;
        std::this_thread::sleep_for(300ms);
        return Reply{std::string("\"feito\""), {}};
    };
    auto started = Server::start(Daemon(state), {300ms}, slow_extension);
    ASSERT_TRUE(started) << started.error().text();
    auto events = Client::request({"events", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(events && events->answer());

    int fd = raw_send(R"({"request":"invoke","command":"sair"})"
                      "\n");
    while (!asked)
        std::this_thread::sleep_for(5ms);
    started->reset();  // the open stream of events does not hold it
    // Already written when the server is gone: a process that ends right after still answered.
    std::string answer(100, '\0');
    auto got = ::recv(fd, answer.data(), answer.size(), MSG_DONTWAIT);
    ::close(fd);
    answer.resize(std::size_t(std::max<ssize_t>(got, 0)));
    EXPECT_EQ(answer, "{\"ok\":true,\"value\":\"feito\"}\n");
}

TEST_F(LocalControl, AStalledEventsReaderIsDroppedWithALastLine) {
    constexpr std::size_t BACKLOG = 64 * 1024;
    restart({300ms, MAX_CLIENTS, BACKLOG});
    test::LogWatch log;
    auto events = Client::request({"events", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(events && events->answer());
    // Far more than the socket and the backlog hold, while the reader reads nothing.
    constexpr int EMITTED = 2000;
    for (int i = 0; i < EMITTED; ++i)
        events::emit(events::Log{std::string(2000, 'x')});
    int delivered = 0;
    std::string last;
    while (true) {
        auto line = events->next_line();
        ASSERT_TRUE(line) << line.error().text();
        if (!*line)
            break;
        last = **line;
        delivered += last.starts_with(R"({"kind":"log")") ? 1 : 0;
    }
    EXPECT_EQ(last, R"({"ok":false,"error":"eventos descartados: este leitor ficou para trás )"
                    R"(demais e foi desligado"})");
    EXPECT_LT(delivered, EMITTED);
    EXPECT_TRUE(
        log.seen("um leitor de eventos foi desligado: deixou mais de 65536 bytes esperando"))
        << "the daemon's own log says nothing of the dropped reader";
}

// Whether `kiv events` shows the events emitted here: its stream is open.
bool streams(const test::Child& events) {
    for (int tries = 0; tries < 100; ++tries) {
        events::emit(events::Changed{});
        if (events.wait_for(R"({"kind":"changed"})", 100ms))
            return true;
    }
    return false;
}

TEST_F(LocalControl, KivEventsStoppedTooLongEndsWithTheReason) {
    restart({300ms, MAX_CLIENTS, 64 * 1024});
    test::Child events({test::kiv_bin(), "events"}, {{"KIV_HOME", home.path().string()}});
    ASSERT_TRUE(streams(events)) << events.output();
    events.signal(SIGSTOP);
    for (int i = 0; i < 2000; ++i)
        events::emit(events::Log{std::string(2000, 'x')});
    events.signal(SIGCONT);
    EXPECT_EQ(events.wait(), 1);
    const std::string shown = events.output();
    EXPECT_TRUE(shown.ends_with(
        "eventos descartados: este leitor ficou para trás demais e foi desligado\n"))
        << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 200));
}

// The requests to a running daemon run in the executable alone: a streaming `kiv events` has
// loaded neither the rest of the program nor a library that only the daemon needs, nor (outside
// the sanitizer builds) a shared C++ library, which costs more to load than the request.
TEST_F(LocalControl, KivEventsLoadsNoneOfTheDaemonsParts) {
    test::Child events({test::kiv_bin(), "events"}, {{"KIV_HOME", home.path().string()}});
    ASSERT_TRUE(streams(events)) << events.output();
    const std::string maps = test::read_file("/proc/" + std::to_string(events.pid()) + "/maps");
    std::vector<std::string> parts = {
        "/libkiv_program.so", "/libkiv.so", "/libavcodec.so",  "/libSDL2",        "/libpulse.so",
        "/libcurl.so",        "/libX11.so", "/libglib-2.0.so", "/libkiv_core.so", "/libfmt.so"};
#if !defined(KIV_ASAN_RUNTIME) && !defined(__SANITIZE_THREAD__)
    parts.push_back("/libstdc++.so");
#endif
    for (const auto& part : parts)
        EXPECT_EQ(maps.find(part), std::string::npos) << part << " is loaded";
}

// A listener of the test's own with one connection waiting, to learn whether this system refuses
// an accept once the descriptor table is full (some sandboxes do not).
struct ListeningPair {
    int listener = -1;
    int client = -1;
};
constexpr int SKIPPED = 77;

sockaddr_un unix_address(const std::string& path, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    return address;
}

bool connect_to(int fd, const std::string& path) {
    socklen_t length = 0;
    const auto address = unix_address(path, length);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

ListeningPair listening_pair() {
    const std::string abstract = std::string(1, '\0') + "kiv-descriptor-probe";  // no file left
    ListeningPair pair{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0),
                       ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    socklen_t length = 0;
    const auto address = unix_address(abstract, length);
    (void)::bind(pair.listener, reinterpret_cast<const sockaddr*>(&address), length);
    (void)::listen(pair.listener, 1);
    (void)connect_to(pair.client, abstract);
    return pair;
}

bool accepts_beyond_the_limit(const ListeningPair& probe) {
    const int accepted = ::accept4(probe.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0)
        return false;
    ::close(accepted);
    return true;
}

// The first line `fd` receives within `limit`, or nothing.
std::optional<std::string> line_within(int fd, std::chrono::milliseconds limit) {
    timeval wait{static_cast<time_t>(limit.count() / 1000),
                 static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    std::string line;
    for (char c = 0; ::recv(fd, &c, 1, 0) == 1;) {
        if (c == '\n')
            return line;
        line += c;
    }
    return std::nullopt;
}

TEST(LocalControlLimits, OutOfDescriptorsTheSocketWaitsAndServesAgain) {
#ifdef KIV_ASAN_RUNTIME
    GTEST_SKIP() << "the sanitizers need descriptors of their own to check memory";
#endif
    TempDir home;
    auto outcome = test::run_forked([&] {
        ScopedEnv env("KIV_HOME", home.path().string());
        std::vector<chan::Receiver<IncomingClip>> clips;
        auto server = Server::start(Daemon(daemon_state(home, clips)), {60s});
        if (!server)
            return 10;
        // Made while descriptors are free: the starved side is the daemon's alone.
        const int idle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int asking = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto probe = listening_pair();
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 11;
        // The daemon's own threads open and close files now and then (the log, the stores): fill
        // again until a few rounds in a row find nothing free, so none is left for the accept.
        // Duplicates of a descriptor of our own: the standard input may be closed under a runner.
        std::vector<int> spare{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
        if (spare.front() < 0)
            return 12;
        for (int quiet_rounds = 0; quiet_rounds < 5; std::this_thread::sleep_for(20ms)) {
            const std::size_t before = spare.size();
            for (int fd; (fd = ::dup(spare.front())) >= 0;)
                spare.push_back(fd);
            quiet_rounds = spare.size() == before ? quiet_rounds + 1 : 0;
        }
        if (accepts_beyond_the_limit(probe))
            return SKIPPED;
        // An accept already waiting holds the descriptor it will return: a first client that
        // says nothing takes that one, so the next finds none.
        if (!connect_to(idle, socket_path()) || !connect_to(asking, socket_path()))
            return 1;
        const std::string status = R"({"request":"status"})"
                                   "\n";
        (void)::send(asking, status.data(), status.size(), MSG_NOSIGNAL);
        if (auto early = line_within(asking, 300ms)) {
            std::fprintf(stderr, "answered while starved (%zu descriptors held, limit %llu): %s\n",
                         spare.size(), static_cast<unsigned long long>(limit.rlim_cur),
                         early->c_str());
            return 2;
        }
        for (int fd : spare)
            ::close(fd);
        auto answer = line_within(asking, 5s);
        if (!answer || !answer->starts_with(R"({"ok":true)")) {
            std::fprintf(stderr, "after the descriptors came back: %s\n",
                         answer ? answer->c_str() : "no answer");
            return 3;
        }
        return 0;
    });
    if (outcome.exit_code == SKIPPED)
        GTEST_SKIP() << "this system accepts connections beyond the descriptor limit";
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
}

TEST_F(LocalControl, AnotherUserIsRefusedEvenWhenTheModeLetsThemIn) {
    if (!test::is_root())
        GTEST_SKIP() << "precisa de root para agir como outro usuário";
    ASSERT_EQ(::chmod(home.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket_path().c_str(), 0666), 0);
    auto outcome = test::run_forked([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 3;
        auto answer = ask({"status", std::nullopt, std::nullopt, std::nullopt});
        if (answer)
            return 1;
        std::fprintf(stderr, "%s\n", answer.error().text().c_str());
        return answer.error().text() == "recusado: o pedido vem de outro usuário" ? 0 : 2;
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
}

TEST_F(LocalControl, OneDaemonPerFolderAndLeftoversAreReplaced) {
    auto second = Server::start(Daemon(state));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "outro kiv já está rodando com esta pasta de configuração");

    server.reset();
    EXPECT_FALSE(std::filesystem::exists(socket_path()));
    auto nobody = ask({"status", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(nobody);
    EXPECT_NE(nobody.error().text().find("kiv run"), std::string::npos) << nobody.error().text();

    // A socket file whose daemon is gone.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    auto replaced = Server::start(Daemon(state));
    ASSERT_TRUE(replaced) << replaced.error().text();
    EXPECT_TRUE(ask({"status", std::nullopt, std::nullopt, std::nullopt}));
    replaced->reset();

    test::write_file(socket_path(), "not a socket");
    auto blocked = Server::start(Daemon(state));
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().text().find("não é um soquete"), std::string::npos);
    EXPECT_EQ(test::read_file(socket_path()), "not a socket");
}

TEST(LocalControlCommands, WithoutADaemonTheyTellHowToStartOne) {
    TempDir home;
    const test::Env env{{"KIV_HOME", home.path().string()}};
    auto shown = test::run({test::kiv_bin(), "status"}, env);
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_EQ(shown.err, "nenhum kiv rodando com a pasta " + home.path().string() +
                             " (inicie com `kiv run`)\n");

    auto file = home / "ajustes.json";
    test::write_file(file, R"({"input": 3})");
    auto refused = test::run({test::kiv_bin(), "apply", file.string()}, env);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(refused.err.starts_with(file.string() + ": ")) << refused.err;
    EXPECT_EQ(test::run({test::kiv_bin(), "forget"}, env).exit_code, 2);
    EXPECT_EQ(test::run({test::kiv_bin(), "send", "Bia"}, env).exit_code, 2);

    // Files no request could carry are refused before anything is sent; one at the limit goes.
    auto big = home / "grande.json";
    test::write_file(big, std::string(MAX_REQUEST + 1, ' '));
    for (const std::string& name : {std::string("/dev/zero"), big.string()}) {
        auto too_big = test::run({test::kiv_bin(), "apply", name}, env);
        EXPECT_EQ(too_big.exit_code, 1);
        EXPECT_EQ(too_big.err, name + ": arquivo grande demais\n");
    }
    test::write_file(big, "{}" + std::string(MAX_REQUEST - 2, ' '));
    EXPECT_EQ(test::run({test::kiv_bin(), "apply", big.string()}, env).err, shown.err);
}

// The executable runs some commands and leaves the others to the part it loads: the help lists
// both kinds, and a word that names none is refused with it.
TEST(LocalControlCommands, TheHelpListsEveryCommandWhereverItRuns) {
    auto help = test::run({test::kiv_bin(), "help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* usage :
         {"\n  status ", "\n  events ", "\n  peers ", "\n  apply ARQUIVO", "\n  forget DISPOSITIVO",
          "\n  send DISPOSITIVO ARQUIVO", "\n  run ", "\n  msg decode|debug"})
        EXPECT_NE(help.out.find(usage), std::string::npos) << usage << " is missing:\n" << help.out;
    auto unknown = test::run({test::kiv_bin(), "estado"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err, "comando desconhecido: estado\n\n" + help.out);
    auto bare = test::run({test::kiv_bin()});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_EQ(bare.err, help.out);
}

}  // namespace
}  // namespace kiv::daemon::local
