#include "stream/video_module.hpp"

#include "modules.hpp"

namespace kiv::stream::video_module {

Result<const Table*> load() {
    static const auto loaded = modules::load<Table>("libkiv_video.so", "kiv_video_module");
    return loaded;
}

Result<view::ViewStats> show(view::Frames frames, view::ViewOptions options) {
    auto loaded = load();
    if (!loaded)
        return fail(loaded.error());
    return (*loaded)->show(std::move(frames), std::move(options));
}

}  // namespace kiv::stream::video_module
