#include "video/module.hpp"

#include "modules.hpp"

namespace kiv::video {

Result<const Module*> module() {
    static const auto loaded = modules::load<Module>("libkiv_video.so", "kiv_video_module");
    return loaded;
}

Result<view::ViewStats> show(view::Frames frames, view::ViewOptions options) {
    auto loaded = module();
    if (!loaded)
        return fail(loaded.error());
    return (*loaded)->show(std::move(frames), std::move(options));
}

}  // namespace kiv::video
