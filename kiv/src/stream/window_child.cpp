#include "stream/window_child.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "net/udp.hpp"
#include "process.hpp"
#include "say.hpp"
#include "stream/receive.hpp"
#include "stream/video_module.hpp"
#include "stream/window_request.hpp"
#include "thread.hpp"

namespace kiv::stream {
namespace {

using namespace std::chrono_literals;

int failed(const Error& error) {
    const auto line = fmt::format("{}\n", error.chain());
    std::fputs(line.c_str(), stderr);
    return 1;
}

// The request line: up to its line end or the end of the input, at most the limit.
Result<std::string> read_request(int input) {
    std::string line;
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(input, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(Error(errno_text(errno)));
        if (n == 0 || byte == '\n')
            return line;
        if (line.size() >= WINDOW_REQUEST_LIMIT)
            return fail("pedido da janela grande demais");
        line.push_back(byte);
    }
}

struct Bound {
    channel::Socket socket;
    std::uint16_t port = 0;
};

Result<Bound> bind_receiver() {
    auto socket = net::bind_udp();
    if (!socket)
        return fail(socket.error());
    if (auto timeout = net::set_receive_timeout(socket->fd(), 5ms); !timeout)
        return fail(timeout.error());
    auto port = net::local_port(socket->fd());
    if (!port)
        return fail(port.error());
    return Bound{std::move(*socket), *port};
}

}  // namespace

int run_window_child(int input, int output) {
    keep_log_unrotated();
    auto line = read_request(input);
    if (!line)
        return failed(line.error());
    auto setup = parse_window_request(*line);
    if (!setup)
        return failed(setup.error());
    auto bound = bind_receiver();
    if (!bound)
        return failed(bound.error());
    if (auto written = process::write_all(output, fmt::format("{}\n", bound->port)); !written)
        return failed(written.error());
    // Later lines (the log's copy on standard output) must not fill a pipe nobody reads.
    if (output == STDOUT_FILENO)
        ::dup2(STDERR_FILENO, STDOUT_FILENO);

    auto [frames_out, frames_in] = chan::bounded<Bytes>(receive::FRAME_QUEUE);
    view::ViewOptions options;
    options.title = setup->title;
    options.fullscreen = setup->fullscreen;
    options.codec = video::Codec::H264;
    options.keyframe_flag->store(true);
    receive::ReceiveSetup receiving{
        std::move(frames_out), setup->title, setup->peer, options.statistics,
        options.keyframe_flag, setup->key,   0,           std::move(bound->socket)};
    auto receiving_shared = std::make_shared<receive::ReceiveSetup>(std::move(receiving));
    if (!spawn([receiving_shared] { receive::receive_loop(std::move(*receiving_shared)); }))
        panic("failed to spawn thread");
    auto shown = video_module::show(std::move(frames_in), std::move(options));
    if (!shown)
        return failed(shown.error());
    sayf("janela de imagem fechada: {} quadros mostrados, {} descartados, {} com erro",
         shown->shown, shown->dropped, shown->errors);
    return 0;
}

}  // namespace kiv::stream
