// The reading end of a screen cast: a compositor records a monitor into a PipeWire node, and this
// reads that node in system memory (32-bit pixels, blue first) on PipeWire's thread. The
// compositor sends a frame when the picture changed, so every frame that arrives is handed over.
// How the node is asked for, and how its end is told, belongs to each compositor's backend: it
// names the node, and fails the screen when the cast or the compositor ends. A stream that fails
// or ends is an error of `next`, never the end of the process.
#pragma once

#include <pipewire/pipewire.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "stream/capture.hpp"

namespace kiv::stream::capture::pipewire {

// A freshly started cast names its node, and sends its first frame, at once even on a still
// screen; a loaded machine may take a few seconds.
inline constexpr std::chrono::seconds START_WAIT{10};

// The size and refresh rate a reader fixes for a virtual monitor.
struct Fixed {
    std::uint32_t width = 0, height = 0, refresh = 0;
};

class NodeScreen : public Screen {
  public:
    NodeScreen() = default;
    ~NodeScreen() override;
    NodeScreen(const NodeScreen&) = delete;
    NodeScreen& operator=(const NodeScreen&) = delete;

    // The compositor named the cast's node (from any thread).
    void node_named(std::uint32_t node);
    // The cast or its compositor ended (from any thread): `next` fails with `why` from now on.
    void fail_with(std::string why);

    // Waits for the node to be named and reads it, in the formats of `fixed` when given (a
    // virtual monitor takes its mode from them), else of any size and rate.
    Result<void> read(const std::optional<Fixed>& fixed);
    // Waits for the first frame.
    Result<void> wait_first_frame();
    // Waits until frames can flow: the node and the reader are linked and running.
    Result<void> wait_streaming();

    Result<std::optional<Image>> next(std::chrono::milliseconds timeout) override;

  private:
    template <class Ready>
    Result<void> wait_for(Ready ready);
    Result<void> connect(std::uint32_t node, const std::optional<Fixed>& fixed);
    Result<void> connect_locked(std::uint32_t node, const std::optional<Fixed>& fixed);
    void on_state(pw_stream_state state, const char* error);
    void on_param(std::uint32_t id, const spa_pod* param);
    void on_process();
    void keep(const std::uint8_t* pixels, std::int32_t chunk_stride, std::uint32_t size);

    // What PipeWire's thread and the backend hand the capture thread.
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<std::uint32_t> node_;
    std::vector<std::uint8_t> latest_;  // the newest frame not yet handed over
    bool fresh_ = false;
    bool streaming_ = false;
    std::size_t stride_ = 0;
    std::uint32_t width_ = 0, height_ = 0;
    std::optional<std::string> failure_;

    std::vector<std::uint8_t> current_;  // the frame handed over last
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook stream_listener_{};
};

}  // namespace kiv::stream::capture::pipewire
