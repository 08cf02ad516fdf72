// The X11 clipboard backend on a private Xvfb: text, a screen-sized picture (incremental both
// ways) and file lists cross between two backends; owner changes are counted; an owner that
// never answers reads as nothing; plain Xlib clients of the test's own play the other programs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "clipboard/backend.hpp"
#include "support/support.hpp"
#include "support/xvfb.hpp"

namespace kiv {
namespace {

using clipboard::Content;
using namespace std::chrono_literals;

class ClipboardX11 : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (test::have_xvfb()) {
            server = new test::Xvfb(640, 480);
            display = new test::ScopedEnv("DISPLAY", server->display());
        }
    }
    static void TearDownTestSuite() {
        delete display;
        delete server;
    }
    void SetUp() override {
        if (!server)
            GTEST_SKIP() << "Xvfb não está instalado";
    }
    static std::unique_ptr<clipboard::Backend> open() {
        auto backend = clipboard::open_system();
        EXPECT_TRUE(backend) << backend.error().text();
        return backend ? std::move(*backend) : nullptr;
    }
    static inline test::Xvfb* server = nullptr;
    static inline test::ScopedEnv* display = nullptr;
};

TEST_F(ClipboardX11, ContentCrossesBetweenBackends) {
    auto writer = open();
    auto reader = open();
    clipboard::Image picture{3840, 2160, std::vector<std::uint8_t>(3840u * 2160u * 4u)};
    // Noise, so that the PNG stays large and travels in pieces (INCR) both ways.
    std::uint32_t state = 2463534242u;
    for (auto& byte : picture.rgba) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    std::vector<Content> contents{
        Content{clipboard::Text{"ação, café e pão\n"}},
        Content{picture},
        Content{clipboard::Files{{"/tmp/com espaço", "/tmp/100%", "/tmp/ünï/código.txt"}}},
    };
    for (const auto& content : contents) {
        ASSERT_TRUE(writer->set(content)) << content.describe();
        auto read = reader->get();
        ASSERT_TRUE(read) << content.describe();
        EXPECT_TRUE(*read == content) << content.describe() << " → " << read->describe();
    }
}

TEST_F(ClipboardX11, ChangeCountMovesOnlyWithTheOwner) {
    auto watcher = open();
    auto writer = open();
    auto before = watcher->change_count();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(watcher->change_count(), before);
    ASSERT_TRUE(writer->set(Content{clipboard::Text{"um"}}));
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (watcher->change_count() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    auto after = watcher->change_count();
    EXPECT_NE(after, before);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(watcher->change_count(), after);
}

TEST_F(ClipboardX11, ASilentOwnerReadsAsNothing) {
    auto silent = server->connect();
    Window window =
        XCreateSimpleWindow(silent.get(), DefaultRootWindow(silent.get()), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(silent.get(), XInternAtom(silent.get(), "CLIPBOARD", False), window,
                       CurrentTime);
    XSync(silent.get(), False);
    auto reader = open();
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader->get());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(ClipboardX11, APlainRequestorReadsTheText) {
    auto writer = open();
    ASSERT_TRUE(writer->set(Content{clipboard::Text{"olá"}}));
    auto client = server->connect();
    Display* d = client.get();
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom property = XInternAtom(d, "LIDO", False);
    XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False),
                      property, window, CurrentTime);
    XEvent event;
    do {
        XNextEvent(d, &event);
    } while (event.type != SelectionNotify);
    ASSERT_EQ(event.xselection.property, property);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, property, 0, 1024, True, AnyPropertyType, &type, &format, &count,
                       &after, &data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "olá");
    XFree(data);
}

}  // namespace
}  // namespace kiv
