#include "stream/image_window.hpp"

#include <charconv>
#include <thread>

#include "channel/channel.hpp"
#include "net/addr.hpp"
#include "say.hpp"
#include "stream/window_request.hpp"
#include "thread.hpp"

namespace kiv::stream::receive {
namespace {

using channel::Msg;

constexpr const char* NOT_STARTED = "a janela de imagem não iniciou";

// The first message: a StreamHello to show, or nothing when the peer said StreamBye.
Result<std::optional<channel::StreamHello>> first_message(channel::Channel& channel) {
    channel.set_read_timeout(FIRST_MESSAGE_WAIT);
    auto incoming = channel.recv();
    if (!incoming)
        return fail(incoming.error());
    const auto* msg = std::get_if<Msg>(&*incoming);
    if (msg == nullptr)
        return fail("esperava mensagem de controle");
    if (std::holds_alternative<channel::StreamBye>(*msg))
        return std::nullopt;
    if (const auto* hello = std::get_if<channel::StreamHello>(msg))
        return *hello;
    return fail(fmt::format("esperava StreamHello, veio {}", channel::variant(*msg)));
}

std::optional<std::uint16_t> port_of(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return std::nullopt;
    line = line.substr(first, line.find_last_not_of(" \t\r\n\f\v") - first + 1);
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), port);
    if (error != std::errc() || end != line.data() + line.size())
        return std::nullopt;
    return port;
}

void stop(process::Child& child) {
    (void)child.kill();
    (void)child.wait();
}

// Steps that run once the child exists: its request, then its port. Every failure leaves the
// child killed and reaped.
Result<std::uint16_t> start_window(process::Child& child, const WindowRequest& request) {
    if (child.input() < 0) {
        stop(child);
        return fail("sem entrada para a janela");
    }
    const auto written = process::write_all(child.input(), window_request_line(request));
    child.close_input();
    if (!written) {
        stop(child);
        return fail(NOT_STARTED, written.error());
    }
    if (child.output() < 0) {
        stop(child);
        return fail("sem saída da janela");
    }
    auto line = child.read_line(PORT_LINE_WAIT, PORT_LINE_LIMIT);
    // The rest of the child's output is not ours to read.
    child.close_output();
    const auto port = line ? port_of(*line) : std::nullopt;
    if (!port) {
        stop(child);
        return line ? fail(NOT_STARTED) : fail(NOT_STARTED, line.error());
    }
    return *port;
}

// Runs until the peer ends the connection or the watcher shuts it down.
void serve_until_closed(channel::Channel& channel) {
    channel.set_read_timeout(STREAM_MESSAGE_WAIT);
    for (;;) {
        auto incoming = channel.recv();
        if (!incoming)
            return;
        const auto* msg = std::get_if<Msg>(&*incoming);
        if (msg == nullptr || !(std::holds_alternative<channel::Ping>(*msg) ||
                                std::holds_alternative<channel::Unknown>(*msg)))
            return;
    }
}

}  // namespace

Result<void> accept(const std::shared_ptr<channel::Channel>& channel, std::string_view peer_name) {
    return accept(channel, peer_name, WindowProgram{});
}

Result<void> accept(const std::shared_ptr<channel::Channel>& channel, std::string_view peer_name,
                    const WindowProgram& program) {
    auto hello = first_message(*channel);
    if (!hello)
        return fail(hello.error());
    if (!*hello)
        return {};
    auto ip = channel->peer_ip();
    if (!ip)
        return fail(ip.error());
    auto address = net::v4(*ip);
    if (!address)
        return fail(address.error());

    const auto say_bye = [&] { (void)channel->send(channel::StreamBye{}); };
    const auto peer = fmt::format("{}:{}", channel::ip_text(*ip), (*hello)->udp_port);
    const WindowRequest request{(*hello)->key, peer, fmt::format("kiv: {}", peer_name),
                                (*hello)->fullscreen};
    auto child = process::Child::start(program.path, program.args, {true, true});
    if (!child) {
        say_bye();
        return fail("iniciando a janela de imagem", child.error());
    }
    auto port = start_window(*child, request);
    if (!port) {
        say_bye();
        return fail(port.error());
    }
    if (auto sent = channel->send(channel::StreamReady{*port}); !sent) {
        stop(*child);
        return fail(sent.error());
    }
    sayf("mostrando a imagem enviada por {}", peer_name);

    std::atomic<bool> done{false};
    auto watcher = spawn_joinable([&] { watch_window(*child, done, *channel); });
    if (!watcher)
        panic("failed to spawn thread");
    serve_until_closed(*channel);
    done.store(true);
    watcher->join();
    sayf("imagem de {} encerrada", peer_name);
    return {};
}

void watch_window(process::Child& child, const std::atomic<bool>& done, channel::Channel& channel) {
    while (!done.load()) {
        auto exited = child.try_wait();
        if (!exited || *exited) {
            channel.shutdown();
            break;
        }
        std::this_thread::sleep_for(WATCH_EVERY);
    }
    (void)child.kill();
    child.close_input();
    (void)child.wait();
}

}  // namespace kiv::stream::receive
