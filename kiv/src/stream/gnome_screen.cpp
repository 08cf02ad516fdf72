#include "stream/gnome_screen.hpp"

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "gnome/mirror.hpp"
#include "gnome/remote_desktop.hpp"
#include "stream/pipewire_screen.hpp"

namespace kiv::stream::capture::gnome {
namespace {

using namespace std::chrono_literals;
using kiv::gnome::Bus;
using kiv::gnome::OwnVirtualMonitors;
using kiv::gnome::Signal;

constexpr const char* STOPPED = "o compositor encerrou a gravação da tela";
constexpr auto APPEAR_WAIT = 3s;
constexpr auto GONE_WAIT = 2s;
constexpr auto POLL = 50ms;
constexpr auto SETTLE = 600ms;

using pipewire::Fixed;

// A screen cast of the compositor's, read from the PipeWire node it names.
class PipeWireScreen : public Screen {
  public:
    PipeWireScreen(Bus& bus, std::string session) : bus_(bus), session_(std::move(session)) {}

    ~PipeWireScreen() override {
        bus_.unlisten(listener_);
        reader_.reset();
        bus_.send({kiv::gnome::SCREEN_CAST_NAME, session_, kiv::gnome::SCREEN_CAST_SESSION}, "Stop",
                  nullptr);
    }

    // Records the monitor of `connector` and waits for its first frame.
    Result<void> start(const std::string& connector) {
        auto stream = kiv::gnome::record_monitor(bus_, session_, connector);
        if (!stream)
            return fail(stream.error());
        if (auto read = read_stream(*stream, std::nullopt); !read)
            return fail(read.error());
        return reader_->wait_first_frame();
    }

    // Records a new virtual monitor of `fixed`'s size and rate; it shows once this returns.
    Result<void> start_virtual(const Fixed& fixed) {
        auto stream = kiv::gnome::record_virtual(bus_, session_);
        if (!stream)
            return fail(stream.error());
        return read_stream(*stream, fixed);
    }

    Result<std::optional<Image>> next(std::chrono::milliseconds timeout) override {
        return reader_->next(timeout);
    }

  private:
    // Starts the cast and reads the stream at `stream_path` from its PipeWire node.
    Result<void> read_stream(const std::string& stream_path, const std::optional<Fixed>& fixed) {
        watch(stream_path);
        auto started =
            bus_.call({kiv::gnome::SCREEN_CAST_NAME, session_, kiv::gnome::SCREEN_CAST_SESSION},
                      "Start", nullptr);
        if (!started)
            return fail(started.error());
        return reader_->read(fixed);
    }

    // The stream's node id, and the end of the cast or of the compositor.
    void watch(const std::string& stream_path) {
        bus_.match("type='signal',sender='" + kiv::gnome::SCREEN_CAST_NAME +
                   "',member='PipeWireStreamAdded'");
        bus_.match(kiv::gnome::closed_rule(kiv::gnome::SCREEN_CAST_NAME));
        listener_ = bus_.listen([this, stream_path](const Signal& signal) {
            if (signal.path == stream_path && signal.member == "PipeWireStreamAdded" &&
                signal.body && g_variant_is_of_type(signal.body, G_VARIANT_TYPE("(u)"))) {
                std::uint32_t node = 0;
                g_variant_get(signal.body, "(u)", &node);
                reader_->node_named(node);
            } else if (kiv::gnome::is_closed_signal(signal, session_,
                                                    kiv::gnome::SCREEN_CAST_SESSION) ||
                       kiv::gnome::is_owner_change(signal, kiv::gnome::REMOTE_DESKTOP_NAME)) {
                reader_->fail_with(STOPPED);
            }
        });
    }

    Bus& bus_;
    const std::string session_;
    std::uint64_t listener_ = 0;
    std::unique_ptr<pipewire::NodeScreen> reader_ = std::make_unique<pipewire::NodeScreen>();
};

// Reads the display configuration every 50 ms for up to `wait` until `find` answers something;
// its answer, or nothing.
template <class Find>
auto poll_state(Bus& bus, std::chrono::milliseconds wait, Find find)
    -> decltype(find(kiv::gnome::DisplayState{})) {
    for (auto end = std::chrono::steady_clock::now() + wait;; std::this_thread::sleep_for(POLL)) {
        if (auto state = kiv::gnome::read_display_state(bus))
            if (auto found = find(*state))
                return found;
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
    }
}

std::set<std::string> connectors_of(const kiv::gnome::DisplayState& state) {
    std::set<std::string> connectors;
    for (const auto& output : state.outputs)
        connectors.insert(output.connector);
    return connectors;
}

// The compositor's monitor whose area is `area`.
Result<kiv::gnome::Monitor> monitor_shown_at(kiv::gnome::Compositor& compositor,
                                             const input::Rect& area) {
    auto monitors = compositor.monitors();
    if (!monitors)
        return fail("o compositor GNOME não responde");
    auto monitor = kiv::gnome::monitor_at(*monitors, area);
    if (!monitor)
        return fail("o monitor mudou");
    return std::move(*monitor);
}

// The monitor of `connector`, recorded by a cast of its own.
Result<std::unique_ptr<Screen>> record(Bus& bus, const std::string& connector) {
    auto session = kiv::gnome::create_screen_cast(bus, std::nullopt);
    if (!session)
        return fail(session.error());
    auto screen = std::make_unique<PipeWireScreen>(bus, *session);
    if (auto started = screen->start(connector); !started)
        return fail(started.error());
    return std::unique_ptr<Screen>(std::move(screen));
}

// A virtual monitor, made by a cast of its own and shown by another: a cast of the mirroring
// monitor started once the mirroring is in place (the monitor's own cast began before and may go
// on sending what it showed then). Dropping it stops the casts, which removes the monitor, and
// waits a little for it to go: until then it still counts as this process's own.
class VirtualScreen : public Screen {
  public:
    VirtualScreen(Bus& bus, const std::string& session)
        : bus_(bus), cast_(std::make_unique<PipeWireScreen>(bus, session)) {}

    ~VirtualScreen() override {
        shown_.reset();
        cast_.reset();
        if (!connector_)
            return;
        auto gone = poll_state(bus_, GONE_WAIT, [&](const kiv::gnome::DisplayState& state) {
            return state.output(*connector_) ? std::nullopt : std::optional(true);
        });
        if (gone)
            OwnVirtualMonitors::process().removed(*connector_);
    }

    // Records the monitor and waits for its connector to show. One at a time in this process: a
    // new monitor is told from the others by being the one that appeared.
    Result<std::string> appear(const Fixed& fixed) {
        static std::mutex making;
        std::lock_guard guard(making);
        auto before = kiv::gnome::read_display_state(bus_);
        if (!before)
            return fail(before.error());
        auto shown = connectors_of(*before);
        OwnVirtualMonitors::process().making(shown);
        auto found = [&]() -> Result<std::string> {
            if (auto started = cast_->start_virtual(fixed); !started)
                return fail(started.error());
            return new_connector(shown);
        }();
        OwnVirtualMonitors::process().made(found ? std::optional(*found) : std::nullopt);
        if (found)
            connector_ = *found;
        return found;
    }

    // Shows the picture of the mirroring monitor `connector`.
    Result<void> show(const std::string& connector) {
        auto shown = record(bus_, connector);
        if (!shown)
            return fail(shown.error());
        shown_ = std::move(*shown);
        return {};
    }

    Result<std::optional<Image>> next(std::chrono::milliseconds timeout) override {
        return shown_->next(timeout);
    }

  private:
    Result<std::string> new_connector(const std::set<std::string>& shown) {
        auto found = poll_state(bus_, APPEAR_WAIT, [&](const kiv::gnome::DisplayState& state) {
            for (const auto& output : state.outputs)
                if (output.product == OwnVirtualMonitors::PRODUCT &&
                    !shown.contains(output.connector))
                    return std::optional(output.connector);
            return std::optional<std::string>();
        });
        if (!found)
            return fail("o monitor virtual não apareceu");
        return std::move(*found);
    }

    Bus& bus_;
    std::unique_ptr<PipeWireScreen> cast_;
    std::unique_ptr<Screen> shown_;
    std::optional<std::string> connector_;
};

class GnomeMaker : public vdisplay::Maker {
  public:
    explicit GnomeMaker(kiv::gnome::Compositor& compositor) : compositor_(compositor) {}

    Result<vdisplay::Made> make(const input::Rect& physical, std::uint32_t width,
                                std::uint32_t height, std::uint32_t refresh) override {
        auto& bus = compositor_.bus();
        auto monitor = monitor_shown_at(compositor_, physical);
        if (!monitor)
            return fail(monitor.error());
        // Checked first: a monitor that could not mirror it would only shuffle the desktop.
        auto state = kiv::gnome::read_display_state(bus);
        if (!state)
            return fail(state.error());
        if (!kiv::gnome::mode_of_size(*state, monitor->connector, width, height))
            return fail(fmt::format("o monitor {} não tem um modo de {}x{} para espelhar",
                                    monitor->connector, width, height));
        auto session = kiv::gnome::create_screen_cast(bus, std::nullopt);
        if (!session)
            return fail(session.error());
        auto screen = std::make_unique<VirtualScreen>(bus, *session);
        auto connector = screen->appear({width, height, refresh});
        if (!connector)
            return fail(connector.error());
        auto mirrored = kiv::gnome::mirror(bus, monitor->connector, *connector, width, height);
        if (!mirrored)
            return fail("o compositor recusou espelhar a tela", mirrored.error());
        // The compositor repaints the mirrored monitor's windows a moment after the change.
        std::this_thread::sleep_for(SETTLE);
        auto area = shown_area(bus, monitor->connector);
        if (!area)
            return fail(area.error());
        if (auto shown = screen->show(monitor->connector); !shown)
            return fail(shown.error());
        return vdisplay::Made{std::move(screen), *area};
    }

  private:
    // The area of the logical monitor `connector` shows in now.
    static Result<input::Rect> shown_area(Bus& bus, const std::string& connector) {
        auto state = kiv::gnome::read_display_state(bus);
        if (!state)
            return fail(state.error());
        for (const auto& m : kiv::gnome::monitors_of(*state))
            if (m.connector == connector)
                return m.area;
        return fail(fmt::format("o compositor não mostra mais o monitor {}", connector));
    }

    kiv::gnome::Compositor& compositor_;
};

}  // namespace

std::unique_ptr<vdisplay::Maker> virtual_monitor_maker(kiv::gnome::Compositor& compositor) {
    if (!compositor.bus().has_owner(kiv::gnome::SCREEN_CAST_NAME))
        return nullptr;
    return std::make_unique<GnomeMaker>(compositor);
}

Result<std::unique_ptr<Screen>> open_screen(kiv::gnome::Compositor& compositor, input::Rect area) {
    auto monitor = monitor_shown_at(compositor, area);
    if (!monitor)
        return fail("não consegui capturar a tela", monitor.error());
    auto screen = record(compositor.bus(), monitor->connector);
    if (!screen)
        return fail("não consegui capturar a tela", screen.error());
    return screen;
}

}  // namespace kiv::stream::capture::gnome
