#include "input/kde/platform.hpp"

#include <cmath>
#include <thread>

#include "kde/grant.hpp"
#include "say.hpp"

namespace kiv::input::kde {
namespace {

constexpr std::uint32_t KEY_CAPSLOCK_CODE = 58;
// Wire button 0 left, 1 right, 2 other → evdev BTN_LEFT, BTN_RIGHT, BTN_MIDDLE.
constexpr std::uint32_t EVDEV_BUTTONS[] = {0x110, 0x111, 0x112};
// Fake input gives clients smooth axis values only, no discrete steps: they count ten units as
// one wheel step (downwards and to the right positive).
constexpr double AXIS_PER_STEP = 10;
constexpr std::uint32_t AXIS_VERTICAL = 0, AXIS_HORIZONTAL = 1;

double finite_or_zero(double value) {
    return std::isnan(value) ? 0 : value;
}

}  // namespace

bool session_is_kwin() {
    auto connection = kiv::kde::Connection::open();
    return connection && (*connection)->is_kwin();
}

std::pair<double, double> clamped_to_outputs(const std::vector<kiv::kde::Output>& outputs, double x,
                                             double y) {
    x = finite_or_zero(x);
    y = finite_or_zero(y);
    if (outputs.empty())
        return {x, y};
    // Into their bounding box first: distances from far away would be equal in floating point.
    double left = outputs[0].area.x, top = outputs[0].area.y, right = left, bottom = top;
    for (const auto& output : outputs) {
        const Rect& r = output.area;
        left = std::min(left, double(r.x));
        top = std::min(top, double(r.y));
        right = std::max(right, double(r.x) + r.w - 1);
        bottom = std::max(bottom, double(r.y) + r.h - 1);
    }
    x = std::clamp(x, left, right);
    y = std::clamp(y, top, bottom);
    std::optional<std::pair<double, double>> best;
    double best_distance = 0;
    for (const auto& output : outputs) {
        const Rect& r = output.area;
        double cx = std::clamp(x, double(r.x), double(r.x) + std::max(r.w - 1, 0));
        double cy = std::clamp(y, double(r.y), double(r.y) + std::max(r.h - 1, 0));
        double distance = std::hypot(cx - x, cy - y);
        if (!best || distance < best_distance) {
            best = std::pair{cx, cy};
            best_distance = distance;
        }
    }
    return *best;
}

std::optional<Displays> KdePlatform::displays() {
    auto view = compositor_.view();
    if (!view)
        return std::nullopt;
    Displays found;
    for (const auto& output : view->outputs) {
        if (found.rects.size() == MAX_DISPLAYS)
            break;
        if (output.name == view->primary)
            found.main = found.rects.size();
        found.rects.push_back(output.area);
    }
    return found;
}

std::optional<std::string> KdePlatform::unusable_reason() {
    auto view = compositor_.view();
    if (!view)
        return "teclado e mouse indisponíveis: o compositor KDE não responde";
    if (!view->fake_input)
        return "teclado e mouse indisponíveis: " +
               kiv::kde::own_access_line(kiv::kde::access_state(false));
    return std::nullopt;
}

std::optional<Platform::TapBody> KdePlatform::make_tap(TapCallback callback) {
    tap_ = std::make_shared<KwinTap>(compositor_.display(), std::move(callback));
    return [tap = tap_] { tap->run(); };
}

void KdePlatform::set_crossing_edges(std::vector<EdgeSegment> segments) {
    if (tap_)
        tap_->set_edges(std::move(segments));
}

bool KdePlatform::detach_cursor() {
    return tap_ && tap_->grab();
}

void KdePlatform::attach_cursor() {
    if (tap_)
        tap_->release();
}

void KdePlatform::warp(std::int32_t x, std::int32_t y) {
    if (tap_)
        tap_->warp(x, y);
}

std::pair<double, double> KdePlatform::cursor_location() {
    return injected_.last().value_or(std::pair{0.0, 0.0});
}

std::unique_ptr<Poster> KdePlatform::make_poster() {
    return KdePoster::open(compositor_, injector_program_, injected_);
}

std::unique_ptr<KdePoster> KdePoster::open(kiv::kde::Compositor& compositor, std::string program,
                                           InjectedPointer& injected) {
    auto poster = std::make_unique<KdePoster>(compositor, std::move(program), injected);
    if (!poster->live())
        return nullptr;
    return poster;
}

KdePoster::~KdePoster() {
    if (!injector_)
        return;
    injector_->close_input();
    // It releases and ends at once; one that hangs with a frozen compositor is not waited for.
    for (int i = 0; i < 100; ++i) {
        auto ended = injector_->try_wait();
        if (!ended || *ended)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    [[maybe_unused]] auto killed = injector_->kill();
}

process::Child* KdePoster::live() {
    if (injector_) {
        auto ended = injector_->try_wait();
        bool running = ended && !*ended;
        if (running && injector_->input() >= 0)
            return &*injector_;
        // One whose pipe broke is not used again.
        if (running) [[maybe_unused]]
            auto killed = injector_->kill();
        injector_.reset();
    }
    auto now = Clock::now();
    if (last_start_ && now - *last_start_ < std::chrono::seconds(1))
        return nullptr;
    last_start_ = now;
    auto started = process::Child::start(program_, {ROLE}, process::Pipes{.input = true});
    if (!started) {
        sayf("teclado e mouse: não consegui iniciar o injetor do KDE: {}", started.error().text());
        return nullptr;
    }
    injector_ = std::move(*started);
    caps_ = false;  // a new injector starts with its own connection, nothing locked by it
    return &*injector_;
}

void KdePoster::send(const Command& command) {
    process::Child* injector = live();
    if (!injector)
        return;
    auto bytes = std::string_view(reinterpret_cast<const char*>(&command), sizeof command);
    if (!process::write_all(injector->input(), bytes))
        injector->close_input();  // it ended: started again at the next event
}

void KdePoster::post(const PostedEvent& event) {
    if (caps_ != event.caps) {
        send({Command::Key, KEY_CAPSLOCK_CODE, 0, 1});
        send({Command::Key, KEY_CAPSLOCK_CODE, 0, 0});
        caps_ = event.caps;
    }
    std::visit(
        [&]<class T>(const T& kind) {
            if constexpr (std::is_same_v<T, posted::Pointer>) {
                auto view = compositor_.view();
                auto [x, y] = clamped_to_outputs(
                    view ? view->outputs : std::vector<kiv::kde::Output>{}, kind.x, kind.y);
                injected_.record(x, y);
                send({Command::Motion, 0, x, y});
            } else if constexpr (std::is_same_v<T, posted::Button>) {
                send({Command::Button, EVDEV_BUTTONS[std::min<std::uint8_t>(kind.button, 2)], 0,
                      kind.down ? 1.0 : 0.0});
            } else if constexpr (std::is_same_v<T, posted::Key>) {
                send({Command::Key, kind.code, 0, kind.down ? 1.0 : 0.0});
            } else {
                wheel(kind.vertical, AXIS_VERTICAL,
                      kind.vertical > 0 ? -AXIS_PER_STEP : AXIS_PER_STEP);
                wheel(kind.horizontal, AXIS_HORIZONTAL,
                      kind.horizontal > 0 ? AXIS_PER_STEP : -AXIS_PER_STEP);
            }
        },
        event.kind);
}

void KdePoster::wheel(std::int32_t steps, std::uint32_t axis, double one) {
    std::int64_t wanted =
        std::min<std::int64_t>(std::abs(std::int64_t(steps)), posted::MAX_WHEEL_STEPS);
    for (std::int64_t i = 0; i < wanted; ++i)
        send({Command::Axis, axis, one, 0});
}

}  // namespace kiv::input::kde
