#include "kde/compositor.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "kde/grant.hpp"

namespace kiv::kde {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds FIRST_VIEW{2};
// Nothing to look at but the compositor's events.
constexpr std::chrono::milliseconds IDLE_WAIT{60'000};

bool offers_fake_input(const std::optional<std::string>& display) {
    auto fresh = Connection::open(display);
    return fresh && (*fresh)->global(FAKE_INPUT);
}

// Waits until `fd` (none when negative) can be read, `wake` is signalled or `timeout` passes.
void wait_for_events(int fd, int wake, std::chrono::milliseconds timeout) {
    pollfd fds[] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int count = fd >= 0 ? 2 : 1;
    ::poll(fd >= 0 ? fds : fds + 1, nfds_t(count), int(timeout.count()));
}

}  // namespace

Compositor::Compositor(std::optional<std::string> display)
    : display_(std::move(display)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { loop(); });
}

Compositor::~Compositor() {
    stopping_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
}

void Compositor::loop() {
    while (!stopping_) {
        if (auto connection = Connection::open(display_); connection && (*connection)->is_kwin())
            follow(**connection);
        show(std::nullopt);
        wait_for_events(-1, wake_, RECONNECT);
    }
}

void Compositor::follow(Connection& connection) {
    Outputs outputs(connection);
    // The outputs describe themselves in answer to being bound: none is shown half described.
    if (!connection.roundtrip())
        return;
    bool fake_input = connection.global(FAKE_INPUT).has_value();
    auto looked = Clock::now();
    while (!stopping_ && connection.dispatch()) {
        if (!fake_input && Clock::now() - looked >= GRANT_RETRY) {
            fake_input = offers_fake_input(display_);
            looked = Clock::now();
        }
        if (outputs.complete())
            show(View{outputs.list(), outputs.primary(), fake_input});
        wait_for_events(connection.fd(), wake_, fake_input ? IDLE_WAIT : GRANT_RETRY);
    }
}

void Compositor::show(std::optional<View> view) {
    bool changed = view_.with([&](std::optional<View>& shown) {
        if (shown == view)
            return false;
        shown = std::move(view);
        return true;
    });
    if (changed)
        ++generation_;
}

Compositor& compositor() {
    static auto* process = [] {
        auto* made = new Compositor();
        // Those who ask first see the outputs of a compositor that answers.
        for (auto until = Clock::now() + FIRST_VIEW; !made->view() && Clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return made;
    }();
    return *process;
}

}  // namespace kiv::kde
