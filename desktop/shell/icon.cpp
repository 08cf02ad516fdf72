#include "shell/icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "png/png.hpp"

namespace tessaloom {
namespace {

struct Segment {
    double x0, y0, x1, y1;  // in units of the icon's side
};

// Two warp threads over two weft threads inside a frame.
constexpr std::array<Segment, 8> THREADS{{
    {0.14, 0.14, 0.86, 0.14},
    {0.86, 0.14, 0.86, 0.86},
    {0.86, 0.86, 0.14, 0.86},
    {0.14, 0.86, 0.14, 0.14},
    {0.38, 0.14, 0.38, 0.86},
    {0.62, 0.14, 0.62, 0.86},
    {0.14, 0.38, 0.86, 0.38},
    {0.14, 0.62, 0.86, 0.62},
}};
constexpr double STROKE = 0.04;  // half width of a thread
constexpr double HALO = 0.03;    // light rim beyond it
constexpr int SAMPLES = 4;       // per pixel and axis

double distance_to(const Segment& s, double x, double y) {
    double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    double t = std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (s.x0 + t * dx), y - (s.y0 + t * dy));
}

double nearest(double x, double y) {
    double best = 1e9;
    for (const auto& thread : THREADS)
        best = std::min(best, distance_to(thread, x, y));
    return best;
}

}  // namespace

std::vector<std::uint8_t> tray_icon_png(int size) {
    std::vector<std::uint8_t> rgba(std::size_t(size) * std::size_t(size) * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double dark = 0, light = 0;
            for (int sy = 0; sy < SAMPLES; ++sy) {
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    double x = (px + (sx + 0.5) / SAMPLES) / size;
                    double y = (py + (sy + 0.5) / SAMPLES) / size;
                    double d = nearest(x, y);
                    if (d <= STROKE)
                        dark += 1;
                    else if (d <= STROKE + HALO)
                        light += 1;
                }
            }
            double total = SAMPLES * SAMPLES;
            double alpha = (dark + light) / total;
            double shade = alpha > 0 ? (light / total) / alpha : 0;  // 0 dark thread, 1 halo
            auto* pixel = &rgba[(std::size_t(py) * std::size_t(size) + std::size_t(px)) * 4];
            auto level = std::uint8_t(std::lround(0x22 + shade * (0xF4 - 0x22)));
            pixel[0] = pixel[1] = pixel[2] = level;
            pixel[3] = std::uint8_t(std::lround(alpha * 255));
        }
    }
    auto png = kiv::png::encode(std::size_t(size), std::size_t(size), rgba, kiv::png::DEFAULT);
    return png ? std::move(*png) : std::vector<std::uint8_t>{};
}

}  // namespace tessaloom
