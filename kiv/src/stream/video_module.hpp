// The picture code — screen capture and encoding on a desk's host, decoding and the window on its
// viewer — and the libraries it brings (libavcodec, libswscale, libyuv, SDL2) are the module
// libkiv_video.so (modules.hpp), loaded when a desk or an image window first needs it.
#pragma once

#include "error.hpp"
#include "stream/capture.hpp"
#include "view/view.hpp"

namespace kiv::stream::video_module {

// The module's table, which its entry point kiv_video_module returns.
struct Table {
    decltype(&capture::Capture::start) start_capture;
    decltype(&view::show) show;
};

// The module, loaded on first use.
Result<const Table*> load();

// view::show through the module; the module's loading error when it cannot be loaded.
Result<view::ViewStats> show(view::Frames frames, view::ViewOptions options);

}  // namespace kiv::stream::video_module
