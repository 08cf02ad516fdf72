// The entry point of libkiv_video.so (stream/video_module.hpp).
#include "stream/video_module.hpp"

extern "C" const void* kiv_video_module() {
    static const kiv::stream::video_module::Table table{&kiv::stream::capture::Capture::start,
                                                        &kiv::view::show};
    return &table;
}
