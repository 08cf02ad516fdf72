#include "stream/kde_screen.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "kde/connection.hpp"
#include "kde/grant.hpp"
#include "kde/outputs.hpp"
#include "process.hpp"
#include "stream/pipewire_screen.hpp"
#include "zkde-screencast-unstable-v1-client-protocol.h"

namespace kiv::stream::capture::kde {
namespace {

constexpr const char* CAST_ENDED = "o KWin encerrou a gravação da tela";

// Why KWin does not offer its screen cast to this process.
std::string not_offered() {
    auto self = process::own_executable();
    if (self && std::filesystem::exists(kiv::kde::grant_path(*self)))
        return "o KWin ainda não oferece a gravação da tela a este programa (o KDE nota uma "
               "autorização nova em alguns segundos)";
    return "este programa não está autorizado a gravar a tela no KDE; `kiv kde-access install` o "
           "autoriza";
}

// One output's cast on a connection of its own, followed on a thread of its own: the node KWin
// names, its refusal, the end of the cast and the loss of the compositor reach the reader.
class KwinCast : public Screen {
  public:
    explicit KwinCast(std::unique_ptr<kiv::kde::Connection> connection)
        : connection_(std::move(connection)),
          outputs_(*connection_),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~KwinCast() override {
        if (thread_.joinable()) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
            thread_.join();
        }
        ::close(wake_);
        reader_.reset();
        if (stream_)
            zkde_screencast_stream_unstable_v1_close(stream_);
        if (cast_)
            zkde_screencast_unstable_v1_destroy(cast_);
        connection_->flush();
    }

    // Records the output whose logical area is `area`, without the pointer: embedding it would
    // make KWin 5.27 crash at the first pointer move on an output it paints without a GPU.
    Result<void> start(const input::Rect& area) {
        return record(
            [&](zkde_screencast_unstable_v1* cast) -> Result<zkde_screencast_stream_unstable_v1*> {
                wl_output* output = output_at(area);
                if (!output)
                    return fail("o monitor mudou");
                return zkde_screencast_unstable_v1_stream_output(
                    cast, output, ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN);
            });
    }

    Result<void> start_window(const std::string& uuid) {
        return record(
            [&](zkde_screencast_unstable_v1* cast) -> Result<zkde_screencast_stream_unstable_v1*> {
                return zkde_screencast_unstable_v1_stream_window(
                    cast, uuid.c_str(), ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN);
            });
    }

    Result<std::optional<Image>> next(std::chrono::milliseconds timeout) override {
        return reader_->next(timeout);
    }

  private:
    // Asks KWin for the stream `ask` makes, reads it and waits until it flows.
    template <class Ask>
    Result<void> record(Ask ask) {
        auto offered = connection_->global(kiv::kde::SCREENCAST);
        if (!offered)
            return fail(not_offered());
        if (!connection_->roundtrip())
            return fail(CAST_ENDED);
        cast_ = static_cast<zkde_screencast_unstable_v1*>(
            connection_->bind(*offered, zkde_screencast_unstable_v1_interface, 1));
        auto stream = ask(cast_);
        if (!stream)
            return std::unexpected(stream.error());
        stream_ = *stream;
        static const zkde_screencast_stream_unstable_v1_listener events{
            .closed = [](void* self,
                         zkde_screencast_stream_unstable_v1*) { ended(self, CAST_ENDED); },
            .created =
                [](void* self, zkde_screencast_stream_unstable_v1*, std::uint32_t node) {
                    static_cast<KwinCast*>(self)->reader_->node_named(node);
                },
            .failed =
                [](void* self, zkde_screencast_stream_unstable_v1*, const char* error) {
                    ended(self, fmt::format("o KWin recusou gravar a tela: {}", error));
                },
        };
        zkde_screencast_stream_unstable_v1_add_listener(stream_, &events, this);
        if (!connection_->flush())
            return fail(CAST_ENDED);
        thread_ = std::thread([this] { follow(); });
        if (auto read = reader_->read(std::nullopt); !read)
            return read;
        // KWin records a picture only when the output is painted again: a still screen may send
        // none for a long time, and the capture shows the first one that comes.
        return reader_->wait_streaming();
    }

    static void ended(void* self, std::string why) {
        static_cast<KwinCast*>(self)->reader_->fail_with(std::move(why));
    }

    wl_output* output_at(const input::Rect& area) const {
        for (const auto& output : outputs_.list())
            if (output.area == area)
                return output.handle;
        return nullptr;
    }

    // Handles KWin's events until the cast is dropped; a lost connection ends the cast.
    void follow() {
        while (connection_->dispatch()) {
            pollfd fds[] = {{connection_->fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN)
                return;
        }
        reader_->fail_with(CAST_ENDED);
    }

    std::unique_ptr<kiv::kde::Connection> connection_;
    kiv::kde::Outputs outputs_;
    int wake_ = -1;  // an eventfd that ends the thread's wait
    zkde_screencast_unstable_v1* cast_ = nullptr;
    zkde_screencast_stream_unstable_v1* stream_ = nullptr;
    std::unique_ptr<pipewire::NodeScreen> reader_ = std::make_unique<pipewire::NodeScreen>();
    std::thread thread_;
};

// A cast started by `start` on a connection of its own.
template <class Start>
Result<std::unique_ptr<Screen>> open_cast(Start start) {
    auto connection = kiv::kde::Connection::open();
    if (!connection)
        return fail("não consegui capturar a tela", connection.error());
    auto cast = std::make_unique<KwinCast>(std::move(*connection));
    if (auto started = start(*cast); !started)
        return fail("não consegui capturar a tela", started.error());
    return std::unique_ptr<Screen>(std::move(cast));
}

}  // namespace

Result<std::unique_ptr<Screen>> open_screen(input::Rect area) {
    return open_cast([&](KwinCast& cast) { return cast.start(area); });
}

Result<std::unique_ptr<Screen>> open_window(const std::string& uuid) {
    return open_cast([&](KwinCast& cast) { return cast.start_window(uuid); });
}

}  // namespace kiv::stream::capture::kde
