// The X11 clipboard backend on a private Xvfb: text, a screen-sized picture (incremental both
// ways) and file lists cross between two backends; owner changes are counted; an owner that
// never answers reads as nothing; plain Xlib clients of the test's own play the other programs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "clipboard/backend.hpp"
#include "png/png.hpp"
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

// Noise, so that the PNG stays large and travels in pieces (INCR).
clipboard::Image noise(std::size_t width, std::size_t height) {
    clipboard::Image picture{width, height, std::vector<std::uint8_t>(width * height * 4)};
    std::uint32_t state = 2463534242u;
    for (auto& byte : picture.rgba) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return picture;
}

TEST_F(ClipboardX11, ContentCrossesBetweenBackends) {
    auto writer = open();
    auto reader = open();
    auto picture = noise(3840, 2160);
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

// `set` returns once the new content is what requestors get, even while this process already
// owns the clipboard with something else.
TEST_F(ClipboardX11, AReadRightAfterASetSeesTheNewContent) {
    auto writer = open();
    auto reader = open();
    for (int round = 0; round < 200; ++round) {
        Content content{clipboard::Text{"volta " + std::to_string(round)}};
        ASSERT_TRUE(writer->set(content));
        auto read = reader->get();
        ASSERT_TRUE(read) << round;
        ASSERT_TRUE(*read == content) << round << " → " << read->describe();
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

// A requestor of the test's own, plain Xlib: converts CLIPBOARD to `target` and follows an
// incremental transfer to its end.
std::optional<std::string> request(Display* d, const char* target) {
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask);
    Atom property = XInternAtom(d, "LIDO", False);
    XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, target, False),
                      property, window, CurrentTime);
    XEvent event;
    do {
        XNextEvent(d, &event);
    } while (event.type != SelectionNotify);
    if (event.xselection.property != property)
        return std::nullopt;
    auto take = [&](Atom& type) {
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                           &count, &after, &data);
        std::string bytes(reinterpret_cast<char*>(data), count * (format == 32 ? sizeof(long) : 1));
        XFree(data);
        return bytes;
    };
    Atom type;
    auto first = take(type);
    if (type != XInternAtom(d, "INCR", False))
        return first;
    std::string whole;
    while (true) {
        XNextEvent(d, &event);
        if (event.type != PropertyNotify || event.xproperty.state != PropertyNewValue)
            continue;
        auto piece = take(type);
        if (piece.empty())
            return whole;
        whole += piece;
    }
}

// The server goes away and comes back on the same display: the same backend (a daemon keeps
// one for its life) sets and reads the clipboard again, and counts the new server as a change.
TEST_F(ClipboardX11, ABackendWorksAgainOnceTheServerIsBack) {
    auto backend = open();
    ASSERT_TRUE(backend->set(Content{clipboard::Text{"antes"}}));
    auto before = backend->change_count();

    server->kill();
    EXPECT_FALSE(backend->set(Content{clipboard::Text{"sem servidor"}}));
    EXPECT_FALSE(backend->get());
    server->restart();

    Content after{clipboard::Text{"depois"}};
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!backend->set(after) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    auto client = server->connect();
    EXPECT_EQ(request(client.get(), "UTF8_STRING"), "depois");
    auto read = backend->get();
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == after) << read->describe();
    EXPECT_NE(backend->change_count(), before);
}

TEST_F(ClipboardX11, APlainRequestorReadsTextAndALargePicture) {
    auto writer = open();
    auto client = server->connect();
    ASSERT_TRUE(writer->set(Content{clipboard::Text{"olá"}}));
    EXPECT_EQ(request(client.get(), "UTF8_STRING"), "olá");
    EXPECT_EQ(request(client.get(), "text/plain;charset=utf-8"), "olá");
    EXPECT_EQ(request(client.get(), "image/png"), std::nullopt);

    auto picture = noise(1024, 1024);
    ASSERT_TRUE(writer->set(Content{picture}));
    auto png = request(client.get(), "image/png");
    ASSERT_TRUE(png);
    EXPECT_GT(png->size(), 256u * 1024u);
    auto decoded = png::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()), UINT64_MAX);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rgba, picture.rgba);

    ASSERT_TRUE(writer->set(Content{clipboard::Files{{"/tmp/a b", "/tmp/ç"}}}));
    EXPECT_EQ(request(client.get(), "text/uri-list"),
              "file:///tmp/a%20b\r\nfile:///tmp/%C3%A7\r\n");
    EXPECT_EQ(request(client.get(), "x-special/gnome-copied-files"),
              "copy\nfile:///tmp/a%20b\r\nfile:///tmp/%C3%A7\r\n");
    EXPECT_EQ(request(client.get(), "UTF8_STRING"), "/tmp/a b\n/tmp/ç");
}

// An owner of the test's own that offers only UTF8_STRING, and delivers it only incrementally,
// in pieces of 1000 bytes; it serves until the object goes.
class IncrementalOwner {
  public:
    IncrementalOwner(const test::Xvfb& server, std::string text)
        : client_(server.connect()), text_(std::move(text)) {
        Display* d = client_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), window_, CurrentTime);
        XSync(d, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~IncrementalOwner() {
        stop_ = true;
        thread_.join();
    }

  private:
    void serve() {
        Display* d = client_.get();
        Atom targets = XInternAtom(d, "TARGETS", False),
             utf8 = XInternAtom(d, "UTF8_STRING", False);
        Atom incr = XInternAtom(d, "INCR", False);
        Window requestor = 0;
        Atom property = 0;
        std::size_t sent = 0;
        bool finished = false;
        while (!stop_) {
            if (!XPending(d)) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == SelectionRequest) {
                auto request = event.xselectionrequest;
                if (request.target == targets) {
                    long list[] = {static_cast<long>(utf8)};
                    XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32,
                                    PropModeReplace, reinterpret_cast<unsigned char*>(list), 1);
                } else {
                    long size = static_cast<long>(text_.size());
                    XSelectInput(d, request.requestor, PropertyChangeMask);
                    XChangeProperty(d, request.requestor, request.property, incr, 32,
                                    PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
                    requestor = request.requestor;
                    property = request.property;
                    sent = 0;
                    finished = false;
                }
                XSelectionEvent reply{SelectionNotify,
                                      0,
                                      True,
                                      d,
                                      request.requestor,
                                      request.selection,
                                      request.target,
                                      request.property,
                                      request.time};
                XSendEvent(d, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(d);
            } else if (event.type == PropertyNotify && event.xproperty.window == requestor &&
                       event.xproperty.atom == property &&
                       event.xproperty.state == PropertyDelete && !finished) {
                auto length = std::min<std::size_t>(1000, text_.size() - sent);
                XChangeProperty(d, requestor, property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text_.data() + sent),
                                static_cast<int>(length));
                sent += length;
                finished = length == 0;
                XFlush(d);
            }
        }
    }

    test::XDisplay client_;
    std::string text_;
    Window window_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(ClipboardX11, ReadsAnOwnerThatOnlySendsIncrementally) {
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "linha número " + std::to_string(i) + "\n";
    IncrementalOwner owner(*server, text);
    auto reader = open();
    auto read = reader->get();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, Content{clipboard::Text{text}});
}

}  // namespace
}  // namespace kiv
