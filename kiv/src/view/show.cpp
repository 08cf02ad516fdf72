#include <chrono>
#include <cstdlib>
#include <thread>

#include "thread.hpp"
#include "video/decoder.hpp"
#include "view/snapshot.hpp"
#include "view/window.hpp"

namespace kiv::view {
namespace {

bool display_set() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

void start_frame_thread(Frames frames, const ViewOptions& options, std::shared_ptr<Shared> shared) {
    Sink sink(options.codec, std::move(shared), options.keyframe_flag);
    auto started = spawn([frames = std::make_shared<Frames>(std::move(frames)),
                          sink = std::make_shared<Sink>(std::move(sink))]() mutable {
        show_frames(std::move(*frames), std::move(*sink));
    });
    if (!started)
        panic("failed to spawn thread");
}

// Returns once the frame thread has let go of the frames' end, so the receive side sees the
// window gone.
void stop_frame_thread(Shared& shared) {
    shared.closing.store(true);
    while (!shared.ended.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

ViewStats run_headless(Shared& shared, Schedule& schedule) {
    std::optional<video::Picture> last;
    for (;;) {
        if (auto picture = shared.take())
            last = std::move(picture);
        const auto due = schedule.at(Clock::now(), shared.ended.load());
        if (due.snapshot)
            write_snapshot(*due.snapshot,
                           last ? last->to_rgba() : Result<png::Picture>(fail("sem imagem")));
        if (due.close)
            break;
        std::this_thread::sleep_for(LOOP_WAIT);
    }
    shared.closing.store(true);
    return shared.stats(false);
}

Result<ViewStats> show(Frames frames, ViewOptions options) {
    if (!video::decoder_available(options.codec))
        return fail("este sistema não tem o decodificador de vídeo necessário");
    auto shared = std::make_shared<Shared>();
    // Decoding starts before the window, which may take seconds to open: the window then shows
    // the newest picture at once, where it would otherwise work its way through the frames that
    // came meanwhile and show each of them late.
    start_frame_thread(std::move(frames), options, shared);
    std::unique_ptr<Window> window;
    if (display_set()) {
        auto opened = Window::open(options, *shared);
        if (!opened) {
            stop_frame_thread(*shared);
            return fail(opened.error());
        }
        window = std::move(*opened);
    }
    Schedule schedule(SnapshotRequest::from_env(), options.linger, Clock::now());
    if (!window)
        return run_headless(*shared, schedule);
    auto stats = window->run(options, *shared, schedule);
    window.reset();
    return stats;
}

}  // namespace kiv::view
