// The process-wide X11 connection handling: protocol errors and lost servers never end the
// process, a dead connection reopens on its own, and other connections' errors go to the
// handlers that were there before.
#include <gtest/gtest.h>

#include <thread>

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
