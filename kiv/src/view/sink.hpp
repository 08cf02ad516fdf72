// The frame side of the viewer: the frame thread takes access units from the receive thread and
// hands each to the sink, which keeps the parameter sets, opens a fresh decoder when they change,
// waits for a keyframe after every change and every refusal (asking the host for one), counts
// frames shown, dropped and refused, and leaves the latest picture in a one-slot box for the
// window, which shows it at once: pictures are never queued.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "guarded.hpp"
#include "video/decoder.hpp"
#include "video/nal.hpp"
#include "view/view.hpp"

namespace kiv::view {

// Shared by the window loop, the frame thread and the sink.
struct Shared {
    Guarded<std::optional<PixelSize>> size;  // of the latest decoded picture
    std::atomic<std::uint64_t> shown{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> errors{0};
    Guarded<std::optional<std::string>> last_error;
    std::atomic<bool> closing{false};  // the window is closing; the frame thread stops
    std::atomic<bool> ended{false};    // the frame channel has closed
    // The latest decoded picture not yet taken by the window.
    Guarded<std::optional<video::Picture>> latest;
    // Wakes the window loop; cleared (under its lock) before the window system shuts down.
    Guarded<std::function<void()>> wake;

    // Leaves the picture in the box, replacing one not yet taken, and wakes the loop.
    void offer(video::Picture picture);
    std::optional<video::Picture> take();
    void wake_loop();
    ViewStats stats(bool closed_by_user);
};

struct Sink {
    Sink(video::Codec codec, std::shared_ptr<Shared> shared,
         std::shared_ptr<std::atomic<bool>> keyframe_flag);

    video::ParameterSets sets;
    std::optional<video::Decoder> decoder;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<std::atomic<bool>> keyframe_flag;
    // A keyframe went to the decoder since it was opened or since the last refusal.
    bool started = false;
};

// Shows one access unit or counts it.
void show_frame(Sink& sink, video::Unit access_unit);

// Counts a refusal, keeps its text, and waits for (and asks for) the next keyframe.
void record_error(Sink& sink, std::string text);

// How soon the frame thread lets go of the frames' end once the window is closing, even when no
// frame comes.
inline constexpr auto CLOSING_CHECK = std::chrono::milliseconds(20);

// The frame thread's body: until the channel closes or the window is closing. Sets `ended` once
// it has let go of the frames' end.
void show_frames(Frames frames, Sink sink);

}  // namespace kiv::view
