// Costs of the X11 input backend beside the X server's own floor, on the server DISPLAY names
// (run it under scripts/xvfb: `scripts/xvfb run -- build/bench/bench_input_x11`):
// - floor: an XTest motion posted and flushed on one connection until its raw event reaches a
//   listener on another, p50 and p99 over 10,000 events;
// - the capture thread's own cost per raw motion, armed at the edge and engaged: the simulated
//   user's trip through the capture (to the verdict, or to the queue push) minus the same trip
//   to a plain listener;
// - the injector's cost per Move and per Key up to XFlush.
// Goal: injector and engaged capture under 20 % of the floor's p50, armed capture under half.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "input/capture.hpp"
#include "input/inject.hpp"
#include "input/x11/platform.hpp"
#include "support/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr int EVENTS = 10000;
constexpr int EDGE_X = 3839, ROW = 540;

struct Figures {
    double p50 = 0, p99 = 0;  // microseconds
};

Figures figures(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// Microseconds of `trip` (which posts one event and waits for its effect), EVENTS times.
Figures time_trips(const std::function<void(int)>& trip) {
    std::vector<double> us;
    us.reserve(EVENTS);
    for (int i = 0; i < EVENTS; ++i) {
        auto start = Clock::now();
        trip(i);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return figures(std::move(us));
}

void report(const char* what, double us, double floor_p50, double goal) {
    double ratio = us / floor_p50;
    fmt::print("{:<44} {:>8.2f} µs  {:>6.1f} % do piso  {}\n", what, us, ratio * 100,
               ratio < goal ? "ok" : "ACIMA DA META");
}

Figures floor_trip(const kiv::test::Xvfb& server) {
    auto poster = server.connect();
    kiv::test::RawListener listener(server);
    return time_trips([&](int i) {
        XTestFakeRelativeMotionEvent(poster.get(), i % 2 ? 1 : -1, 0, CurrentTime);
        XFlush(poster.get());
        while (!listener.next(1s)) {
        }
    });
}

}  // namespace

int main() {
    if (!kiv::test::have_xvfb()) {
        fmt::print("input_x11: skipped (Xvfb não instalado)\n");
        return 0;
    }
    kiv::test::Xvfb server(3840, 1080);
    server.set_monitors({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}});
    auto floor = floor_trip(server);
    fmt::print("piso do servidor X (XTest → XI2 raw)          p50 {:.2f} µs  p99 {:.2f} µs\n",
               floor.p50, floor.p99);

    // The capture, with every verdict counted so the bench knows when one was given.
    auto* platform = new kiv::input::x11::X11Platform(server.display());
    auto* capture = new kiv::input::capture::Capture();
    auto receiver = capture->start(*platform);
    if (!receiver) {
        fmt::print("input_x11: skipped (sem captura)\n");
        return 0;
    }
    kiv::input::PeerSetup setup;
    setup.monitors = {{0, 0, 1920, 1080}};
    capture->set_peer(setup);
    kiv::test::SimulatedUser user(server);
    // The simulated user's moves wait for the server's answer: the same trip to a listener is
    // what the capture's trips are measured against.
    auto user_floor = [&] {
        kiv::test::RawListener listener(server);
        user.place(100, 100);
        return time_trips([&](int i) {
            user.move_by(0, i % 2 ? 2 : -2);
            while (!listener.next(1s)) {
            }
        });
    }();
    fmt::print("piso do usuário simulado (XTest de dispositivo, XSync → XI2 raw)  p50 {:.2f} µs\n",
               user_floor.p50);
    auto pressure = [&] {
        double p = 0;
        capture->inspect([&](auto& s) { p = s.pressure; });
        return p;
    };
    auto engaged_now = [&] {
        bool e = false;
        capture->inspect([&](auto& s) { e = s.engaged; });
        return e;
    };
    auto wait_pressure = [&](bool some) {
        auto give_up = Clock::now() + 1s;
        while ((pressure() > 0) != some)
            if (Clock::now() > give_up)
                return false;
            else
                std::this_thread::yield();
        return true;
    };
    // Armed at the edge: in and out; each motion needs the pointer's position, and the push
    // gathered (then forgotten) shows when the capture has judged it.
    while (pressure() == 0) {  // until the tap thread is connected
        user.place(EDGE_X - 4, ROW);
        user.move_by(4, 0);
        std::this_thread::sleep_for(10ms);
    }
    user.move_by(-4, 0);
    wait_pressure(false);
    auto armed = time_trips([&](int i) {
        bool out = i % 2 == 1;
        user.move_by(out ? -4 : 8, 0);  // in: to the edge even if a step was accelerated
        while (!wait_pressure(!out)) {  // a step lost to acceleration: start that one again
            user.place(out ? EDGE_X - 20 : EDGE_X - 4, ROW);
            user.move_by(out ? -4 : 8, 0);
        }
    });
    // Engaged: every motion becomes a Move in the queue.
    user.place(EDGE_X - 4, ROW);
    while (!engaged_now())
        user.move_by(4, 0);
    while (receiver->try_recv()) {
    }
    auto engaged = time_trips([&](int i) {
        user.move_by(0, i % 2 ? 2 : -2);
        while (!receiver->recv_timeout(1s)) {
        }
    });

    auto injector = kiv::input::Injector::create(*platform);
    auto move = time_trips([&](int i) {
        injector->handle({kiv::input::InputEvent::Move{double(100 + i % 2), 100, 1, 0}});
    });
    auto key = time_trips([&](int i) {
        injector->handle({kiv::input::InputEvent::Key{0x04, i % 2 == 0}});
    });

    report("captura armada (p50 − piso do usuário)", std::max(armed.p50 - user_floor.p50, 0.0),
           floor.p50, 0.5);
    report("captura engatada (p50 − piso do usuário)", std::max(engaged.p50 - user_floor.p50, 0.0),
           floor.p50, 0.2);
    report("injetor: Move até XFlush (p50)", move.p50, floor.p50, 0.2);
    report("injetor: Key até XFlush (p50)", key.p50, floor.p50, 0.2);
    std::fflush(stdout);
    std::_Exit(0);  // the tap thread runs for the life of the process
}
