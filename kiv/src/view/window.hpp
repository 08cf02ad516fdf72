// The two surfaces a viewer loop runs on: the SDL2 window on X11 and, without a display, the
// headless stand-in that only keeps the latest picture for the snapshot.
#pragma once

#include <memory>

#include "error.hpp"
#include "view/loop.hpp"
#include "view/sink.hpp"
#include "view/view.hpp"

namespace kiv::view {

class Window {
  public:
    // "não consegui iniciar a interface gráfica" or "não consegui criar a janela".
    static Result<std::unique_ptr<Window>> open(const ViewOptions& options, Shared& shared);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The event loop, until the user closes the window or the linger after the stream ended.
    ViewStats run(ViewOptions& options, Shared& shared, Schedule& schedule);

  private:
    struct Impl;
    explicit Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The loop without a window: the linger after the stream ended and the snapshot of the last
// decoded picture.
ViewStats run_headless(Shared& shared, Schedule& schedule);

}  // namespace kiv::view
