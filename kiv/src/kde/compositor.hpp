// The KDE compositor of this process's session as the daemon's backends share it: one connection
// kept on a thread of its own, made again (at most once a second) after the compositor went away,
// and what it shows (the outputs, the primary one, whether fake input is offered to this
// process), readable from any thread. KWin offers fake input only to connections made after it
// noticed the authorisation: while it is missing, a fresh connection looks again every
// GRANT_RETRY without disturbing the kept one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "guarded.hpp"
#include "kde/outputs.hpp"

namespace kiv::kde {

class Compositor {
  public:
    static constexpr std::chrono::seconds RECONNECT{1};
    static constexpr std::chrono::seconds GRANT_RETRY{2};

    struct View {
        std::vector<Output> outputs;  // `handle` belongs to the compositor's thread
        std::optional<std::string> primary;
        bool fake_input = false;
        bool operator==(const View&) const = default;
    };

    // Follows `display` (a socket name or path), else WAYLAND_DISPLAY's.
    explicit Compositor(std::optional<std::string> display = {});
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // What the compositor shows now; nothing while no KWin answers.
    std::optional<View> view() const { return view_.get(); }
    // Counts the changes of the view, a new connection included.
    std::uint64_t generation() const { return generation_.load(); }

  private:
    void loop();
    // Follows one connection until it is lost or the object goes.
    void follow(Connection& connection);
    void show(std::optional<View> view);

    std::optional<std::string> display_;
    Guarded<std::optional<View>> view_;
    std::atomic<std::uint64_t> generation_{1};
    std::atomic<bool> stopping_{false};
    int wake_ = -1;  // an eventfd that ends the thread's wait
    std::thread thread_;
};

// The process's compositor, made on first use (waiting up to two seconds for what it shows) and
// never destroyed.
Compositor& compositor();

}  // namespace kiv::kde
