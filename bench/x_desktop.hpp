// What the picture-path benchmarks share: desktop-like content kept moving on an X server by a
// client of its own, and percentiles of a series.
#pragma once

#include <X11/Xlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/xvfb.hpp"

// The user at work: a terminal scrolling text over the whole screen and a window moving across.
class Desktop {
  public:
    Desktop(const kiv::test::Xvfb& server, int width, int height)
        : width_(width), height_(height), display_(server.connect()), thread_([this] { run(); }) {}
    ~Desktop() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        Display* d = display_.get();
        int screen = DefaultScreen(d);
        Window root = RootWindow(d, screen);
        Window terminal =
            XCreateSimpleWindow(d, root, 0, 0, unsigned(width_), unsigned(height_), 0, 0, 0xf0f0f0);
        Window moving = XCreateSimpleWindow(d, root, 0, 200, 480, 320, 2, 0x202020, 0x3060a0);
        XMapWindow(d, terminal);
        XMapRaised(d, moving);
        GC gc = XCreateGC(d, terminal, 0, nullptr);
        constexpr int LINE = 16;
        for (int tick = 0; !stop_; ++tick) {
            XCopyArea(d, terminal, terminal, gc, 0, LINE, unsigned(width_),
                      unsigned(height_ - LINE), 0, 0);
            XSetForeground(d, gc, 0xf0f0f0);
            XFillRectangle(d, terminal, gc, 0, height_ - LINE, unsigned(width_), LINE);
            XSetForeground(d, gc, 0x101010);
            auto text = fmt::format(
                "{:06} kiv@mesa:~$ make -j8 && ./run --frame {} -- compilando o módulo {} de 240 "
                "(transmissão de tela, quadro {})",
                tick, tick * 3, tick % 240, tick);
            for (int x = 0; x < width_; x += 760)
                XDrawString(d, terminal, gc, 8 + x, height_ - 4, text.c_str(), int(text.size()));
            XMoveWindow(d, moving, (tick * 12) % (width_ - 480), 200 + (tick * 5) % 400);
            XFlush(d);
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        XFreeGC(d, gc);
        XSync(d, False);
    }

    int width_, height_;
    kiv::test::XDisplay display_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Stats {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    double at(double fraction) {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        auto index = std::min(values.size() - 1, std::size_t(fraction * double(values.size())));
        return values[index];
    }
};
