#include "view/loop.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kiv::view {

Area letterbox(int width, int height, std::optional<PixelSize> picture) {
    if (!picture || picture->width == 0 || picture->height == 0 || width <= 0 || height <= 0)
        return {0, 0, std::max(width, 0), std::max(height, 0)};
    const double scale = std::min(static_cast<double>(width) / picture->width,
                                  static_cast<double>(height) / picture->height);
    const int w = std::clamp(static_cast<int>(std::lround(picture->width * scale)), 1, width);
    const int h = std::clamp(static_cast<int>(std::lround(picture->height * scale)), 1, height);
    return {(width - w) / 2, (height - h) / 2, w, h};
}

Point picture_fraction(double x, double y, const Area& shown) {
    const auto fraction = [](double at, int origin, int extent) {
        const double span = std::max(extent - 1, 1);
        const double value = (at - origin) / span;
        return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    };
    return {fraction(x, shown.x, shown.w), fraction(y, shown.y, shown.h)};
}

bool FullscreenKeeper::retry_due(Instant now, bool fullscreen) {
    if (fullscreen || retries_ >= FULLSCREEN_RETRIES ||
        now - last_attempt_ <= FULLSCREEN_RETRY_AFTER)
        return false;
    ++retries_;
    last_attempt_ = now;
    return true;
}

SnapshotRequest SnapshotRequest::parse(const char* path, const char* after) {
    SnapshotRequest request;
    if (path != nullptr && *path != '\0')
        request.path = path;
    if (after != nullptr && *after != '\0') {
        char* end = nullptr;
        const double seconds = std::strtod(after, &end);
        if (end != nullptr && *end == '\0' && !std::isnan(seconds))
            request.after_seconds = seconds;
    }
    return request;
}

SnapshotRequest SnapshotRequest::from_env() {
    return parse(std::getenv("KIV_VIEW_SNAPSHOT"), std::getenv("KIV_VIEW_SNAPSHOT_AFTER"));
}

Schedule::Schedule(SnapshotRequest request, std::chrono::milliseconds linger, Instant start)
    : request_(std::move(request)), linger_(linger), start_(start) {}

Schedule::Due Schedule::at(Instant now, bool ended) {
    Due due;
    const std::chrono::duration<double> running = now - start_;
    if (request_.path && request_.after_seconds && running.count() >= *request_.after_seconds)
        due.snapshot = std::exchange(request_.path, std::nullopt);
    if (!ended)
        return due;
    if (!ended_at_)
        ended_at_ = now;
    const auto since_end = now - *ended_at_;
    if (request_.path && since_end >= linger_ / 2)
        due.snapshot = std::exchange(request_.path, std::nullopt);
    due.close = since_end >= linger_;
    return due;
}

std::pair<int, int> content_size(PixelSize picture, double scale) {
    const double s = std::max(scale, 1.0);
    return {static_cast<int>(picture.width / s), static_cast<int>(picture.height / s)};
}

}  // namespace kiv::view
