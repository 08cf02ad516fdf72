// The entry point of libkiv_video.so (video/module.hpp).
#include "video/module.hpp"

extern "C" const void* kiv_video_module() {
    static const kiv::video::Module module{&kiv::stream::capture::Capture::start, &kiv::view::show};
    return &module;
}
