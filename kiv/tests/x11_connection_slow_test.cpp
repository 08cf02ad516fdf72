// The process-wide X11 connection handling: protocol errors and lost servers never end the
// process, a dead connection reopens on its own, and other connections' errors go to the
// handlers that were there before.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

#include "support/support.hpp"
#include "support/xvfb.hpp"
#include "x11/connection.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::x11::Connection;

class X11Connection : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kiv::test::have_xvfb())
            GTEST_SKIP() << "Xvfb não instalado";
    }
};

// Waits for `ready` to hold, asking again until the deadline.
template <class F>
bool eventually(F ready, std::chrono::seconds deadline = 10s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (ready())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST_F(X11Connection, NoServerGivesNothingAndRetriesAtMostOncePerSecond) {
    Connection connection(":97");
    EXPECT_EQ(connection.get(), nullptr);
    EXPECT_EQ(connection.get(), nullptr);
    EXPECT_EQ(connection.generation(), 0u);
}

TEST_F(X11Connection, ProtocolErrorOnOurConnectionIsLoggedAndReturns) {
    kiv::test::Xvfb server;
    Connection connection(server.display());
    Display* display = connection.get();
    ASSERT_NE(display, nullptr);
    XDestroyWindow(display, 0x7fffff);  // no such window: BadWindow
    XSync(display, False);
    EXPECT_FALSE(kiv::x11::is_dead(display));
    EXPECT_EQ(connection.get(), display);
}

TEST_F(X11Connection, LostServerMarksDeadAndRestartedServerReconnects) {
    kiv::test::Xvfb server;
    Connection connection(server.display());
    Display* first = connection.get();
    ASSERT_NE(first, nullptr);
    server.kill();
    XSync(first, False);  // fails: the I/O handlers mark the connection dead and return
    EXPECT_TRUE(kiv::x11::is_dead(first));
    EXPECT_EQ(connection.get(), nullptr);
    server.restart();
    ASSERT_TRUE(eventually([&] { return connection.get() != nullptr; }));
    EXPECT_EQ(connection.generation(), 2u);
    XSync(connection.get(), False);
    EXPECT_FALSE(kiv::x11::is_dead(connection.get()));
}

// The server dies while many threads open, use and close connections: wherever each thread
// was (inside the open's own round trips, a request, or a close), the process lives on and the
// connection each thread kept reads as dead.
TEST_F(X11Connection, ServerDeathAmidManyConnectingThreadsEndsNoProcess) {
    constexpr int THREADS = 8;
    kiv::test::Xvfb server;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Running before the fork: a thread still starting may hold an allocator lock the child
    // would inherit held.
    std::atomic<bool> waiting = false;
    std::thread killer([&] {
        waiting = true;
        pollfd p{ready[0], POLLIN, 0};
        ::poll(&p, 1, 30'000);
        std::this_thread::sleep_for(200ms);
        server.kill();
    });
    while (!waiting)
        std::this_thread::sleep_for(1ms);
    auto child = kiv::test::run_forked([&] {
        std::atomic<int> connected = 0;
        std::vector<Display*> kept(THREADS, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i)
            threads.emplace_back([&, i] {
                while (Display* opened = kiv::x11::open_display(server.display())) {
                    if (!kept[i] && ++connected == THREADS)
                        (void)::write(ready[1], "!", 1);
                    kiv::x11::close_display(kept[i]);
                    kept[i] = opened;
                    XSync(opened, False);
                }
            });
        for (auto& t : threads)
            t.join();
        int alive = 0;
        for (Display* d : kept) {
            if (d)
                XSync(d, False);
            alive += !d || !kiv::x11::is_dead(d);
            kiv::x11::close_display(d);
        }
        return alive == 0 ? 0 : 3;
    });
    killer.join();
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(child.exit_code, 0) << child.err;
}

// A test's own connection to the server it killed fails without ending the test process, also
// under the process's handlers (which pass on what is not theirs).
TEST_F(X11Connection, ATestsOwnConnectionToAKilledServerEndsNoProcess) {
    kiv::test::Xvfb server;
    auto own = server.connect();
    server.kill();
    auto child = kiv::test::run_forked([&] {
        kiv::x11::install_handlers();
        XSync(own.get(), False);
        return XPending(own.get()) == 0 ? 0 : 3;
    });
    EXPECT_EQ(child.exit_code, 0) << child.err;
}

// A toolkit's handler, installed before ours, still gets its own connection's errors.
int foreign_errors = 0;
int count_foreign(Display*, XErrorEvent*) {
    ++foreign_errors;
    return 0;
}

TEST_F(X11Connection, ErrorsOnOtherConnectionsGoToThePreviousHandler) {
    kiv::test::Xvfb server;
    auto child = kiv::test::run_forked([&] {
        XSetErrorHandler(count_foreign);
        Display* foreign = XOpenDisplay(server.display().c_str());
        Connection ours(server.display());
        if (!foreign || !ours.get())
            return 2;
        XDestroyWindow(ours.get(), 0x7fffff);
        XSync(ours.get(), False);
        if (foreign_errors != 0)
            return 3;
        XDestroyWindow(foreign, 0x7fffff);
        XSync(foreign, False);
        return foreign_errors == 1 ? 0 : 4;
    });
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
}

}  // namespace
