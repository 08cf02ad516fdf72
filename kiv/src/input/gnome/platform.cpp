#include "input/gnome/platform.hpp"

#include <cstdlib>

#include "clipboard/uri_list.hpp"
#include "gnome/extension_access.hpp"
#include "program_version.hpp"

namespace kiv::input::gnome {
namespace {

using kiv::gnome::RemoteDesktop;

constexpr std::uint32_t KEY_CAPSLOCK = 58;
// Wire button 0 left, 1 right, 2 other → evdev BTN_LEFT, BTN_RIGHT, BTN_MIDDLE.
constexpr std::int32_t BUTTONS[] = {0x110, 0x111, 0x112};

void steps(RemoteDesktop& session, RemoteDesktop::Axis axis, std::int32_t count, std::int32_t one) {
    // The compositor takes one step a call.
    std::int64_t wanted =
        std::min<std::int64_t>(std::abs(std::int64_t(count)), posted::MAX_WHEEL_STEPS);
    for (std::int64_t i = 0; i < wanted; ++i)
        session.wheel_step(axis, one);
}

}  // namespace

bool session_offers_remote_desktop() {
    return kiv::gnome::session_bus_address() &&
           kiv::gnome::Bus::process().has_owner(kiv::gnome::REMOTE_DESKTOP_NAME);
}

std::optional<Displays> GnomePlatform::displays() {
    auto monitors = compositor_.monitors();
    if (!monitors)
        return std::nullopt;
    Displays found;
    bool primary_seen = false;
    for (const auto& m : *monitors) {
        if (found.rects.size() == MAX_DISPLAYS)
            break;
        if (m.primary && !primary_seen) {
            primary_seen = true;
            found.main = found.rects.size();
        }
        found.rects.push_back(m.area);
    }
    return found;
}

std::optional<std::string> GnomePlatform::unusable_reason() {
    if (!compositor_.bus().has_owner(kiv::gnome::REMOTE_DESKTOP_NAME))
        return "teclado e mouse indisponíveis: o compositor GNOME não responde";
    return std::nullopt;
}

std::optional<std::string> GnomePlatform::capture_refusal() {
    if (tap_)
        return tap_->refusal();
    // Any version will do here: the capture itself refuses another one when it starts.
    auto state = kiv::gnome::extension_access(compositor_.bus(), "");
    if (state.access == kiv::gnome::Access::Active)
        return std::nullopt;
    return kiv::gnome::access_line(state, "");
}

bool GnomePlatform::capture_live() {
    return tap_ && tap_->registered();
}

std::optional<Platform::TapBody> GnomePlatform::make_tap(TapCallback callback) {
    tap_ =
        std::make_shared<ShellTap>(extension_, program_version(), std::move(callback), own_moves_);
    return [tap = tap_] { tap->run(); };
}

void GnomePlatform::set_crossing_edges(std::vector<EdgeSegment> segments) {
    if (tap_)
        tap_->set_edges(std::move(segments));
}

bool GnomePlatform::detach_cursor() {
    return tap_ && tap_->grab();
}

void GnomePlatform::attach_cursor() {
    if (tap_)
        tap_->release();
}

void GnomePlatform::warp(std::int32_t x, std::int32_t y) {
    if (tap_)
        tap_->warp(x, y);
}

DraggedFiles GnomePlatform::dragged_files() {
    auto drags = extension_.drags();
    if (!drags)
        return {};
    return {drags->begun, clipboard::local_paths_of_uri_list(drags->uri_list)};
}

std::int64_t GnomePlatform::drag_count() {
    auto drags = extension_.drags();
    return drags ? drags->begun : 0;
}

std::pair<double, double> GnomePlatform::cursor_location() {
    return extension_.pointer().value_or(std::pair{0.0, 0.0});
}

std::unique_ptr<Poster> GnomePlatform::make_poster() {
    return GnomePoster::open(compositor_, own_moves_);
}

std::unique_ptr<GnomePoster> GnomePoster::open(kiv::gnome::Compositor& compositor,
                                               std::shared_ptr<OwnMoves> own_moves) {
    auto poster = std::make_unique<GnomePoster>(compositor, std::move(own_moves));
    if (!poster->live())
        return nullptr;
    return poster;
}

RemoteDesktop* GnomePoster::live() {
    auto generation = compositor_.generation();
    if (session_ && !session_->closed() && generation == generation_)
        return session_.get();
    session_.reset();
    held_keys_.clear();
    auto now = Clock::now();
    if (last_try_ && now - *last_try_ < kiv::gnome::Bus::RETRY)
        return nullptr;
    last_try_ = now;
    auto monitors = compositor_.monitors();
    if (!monitors)
        return nullptr;
    auto opened = RemoteDesktop::open(compositor_.bus(), *monitors);
    if (!opened)
        return nullptr;
    session_ = std::move(*opened);
    generation_ = generation;
    caps_ = session_->caps_lock_at_start();
    return session_.get();
}

void GnomePoster::post(const PostedEvent& event) {
    RemoteDesktop* session = live();
    if (!session)
        return;
    if (caps_ != event.caps) {
        session->key(KEY_CAPSLOCK, true);
        session->key(KEY_CAPSLOCK, false);
        caps_ = event.caps;
    }
    std::visit(
        [&]<class T>(const T& kind) {
            if constexpr (std::is_same_v<T, posted::Pointer>) {
                own_moves_->moved(Clock::now());
                session->move_to(kind.x, kind.y);
            } else if constexpr (std::is_same_v<T, posted::Button>) {
                session->button(BUTTONS[std::min<std::uint8_t>(kind.button, 2)], kind.down);
            } else if constexpr (std::is_same_v<T, posted::Key>) {
                key(*session, kind);
            } else {
                wheel(*session, kind);
            }
        },
        event.kind);
}

void GnomePoster::key(RemoteDesktop& session, const posted::Key& k) {
    if (k.down && !held_keys_.insert(k.code).second)
        return;
    if (!k.down)
        held_keys_.erase(k.code);
    session.key(k.code, k.down);
}

void GnomePoster::wheel(RemoteDesktop& session, const posted::Wheel& w) {
    // The compositor counts steps downwards and to the right.
    steps(session, RemoteDesktop::Axis::Vertical, w.vertical, w.vertical > 0 ? -1 : 1);
    steps(session, RemoteDesktop::Axis::Horizontal, w.horizontal, w.horizontal > 0 ? 1 : -1);
}

}  // namespace kiv::input::gnome
