#include "view/sink.hpp"

#include <algorithm>
#include <utility>

namespace kiv::view {

void Shared::offer(video::Picture picture) {
    latest.set(std::move(picture));
    wake_loop();
}

std::optional<video::Picture> Shared::take() {
    return latest.with([](std::optional<video::Picture>& slot) { return std::exchange(slot, {}); });
}

void Shared::wake_loop() {
    wake.with([](const std::function<void()>& waker) {
        if (waker)
            waker();
    });
}

ViewStats Shared::stats(bool closed_by_user) {
    return ViewStats{last_error.get(), shown.load(), dropped.load(),
                     errors.load(),    size.get(),   closed_by_user};
}

Sink::Sink(video::Codec codec, std::shared_ptr<Shared> shared_state,
           std::shared_ptr<std::atomic<bool>> flag)
    : sets(codec), shared(std::move(shared_state)), keyframe_flag(std::move(flag)) {}

void record_error(Sink& sink, std::string text) {
    sink.shared->errors.fetch_add(1);
    sink.shared->last_error.set(std::move(text));
    sink.started = false;
    sink.keyframe_flag->store(true);
}

namespace {

// Offers every unit to the parameter sets; false when one was refused.
bool take_parameter_sets(Sink& sink, const std::vector<video::Unit>& units, bool& changed) {
    const auto codec = sink.sets.codec();
    for (const auto unit : units) {
        if (video::is_oversized_parameter_set(codec, unit)) {
            record_error(sink, video::oversized_parameter_set().text());
            return false;
        }
        changed = sink.sets.update(unit) || changed;
    }
    return true;
}

// New complete parameter sets start a fresh decoder; the picture size comes from its output.
void reopen_decoder(Sink& sink) {
    auto opened = video::Decoder::open(sink.sets.codec());
    if (!opened)
        return record_error(sink, opened.error().text());
    sink.decoder.emplace(std::move(*opened));
    sink.started = false;
}

void decode(Sink& sink, video::Unit access_unit) {
    sink.started = true;
    auto picture = sink.decoder->decode(access_unit);
    if (!picture)
        return record_error(sink, picture.error().text());
    // Accepted by the decoder: shown, even when it holds the picture back for now.
    sink.shared->shown.fetch_add(1);
    if (!*picture)
        return;
    sink.shared->size.set(PixelSize{static_cast<std::uint32_t>((*picture)->width()),
                                    static_cast<std::uint32_t>((*picture)->height())});
    sink.shared->offer(std::move(**picture));
}

}  // namespace

void show_frame(Sink& sink, video::Unit access_unit) {
    const auto units = video::split_nals(access_unit);
    bool changed = false;
    if (!take_parameter_sets(sink, units, changed))
        return;
    if (changed && sink.sets.complete())
        reopen_decoder(sink);
    const auto codec = sink.sets.codec();
    const bool keyframe = std::ranges::any_of(
        units, [codec](video::Unit unit) { return video::is_keyframe_unit(codec, unit); });
    if (!sink.decoder || !(keyframe || sink.started)) {
        sink.shared->dropped.fetch_add(1);
        return;
    }
    // Parameter sets alone carry no picture.
    if (std::ranges::all_of(
            units, [codec](video::Unit unit) { return video::is_picture_free(codec, unit); }))
        return;
    decode(sink, access_unit);
}

void show_frames(Frames frames, Sink sink) {
    while (!sink.shared->closing.load()) {
        auto frame = frames.recv_timeout(CLOSING_CHECK);
        if (frame)
            show_frame(sink, *frame);
        else if (frame.error() == chan::RecvError::Disconnected)
            break;
    }
    // Dropping the channel's end tells the receive thread that the window is gone.
    { Frames gone = std::move(frames); }
    sink.shared->ended.store(true);
    sink.shared->wake_loop();
}

}  // namespace kiv::view
