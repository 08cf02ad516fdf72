// The pages' byte channel (the road of a phone's video into its window) beside fetching the same
// bytes from our scheme, in one real web view. Run it in a test X session:
//   dbus-run-session -- scripts/xvfb run -- build/bench/bench_shell_bridge
// For 16 KiB and 256 KiB messages it prints, for the channel, the delivery latency (send on a
// worker thread, as the mirror session does, to the page's onmessage) at 60 messages/s and the
// messages/s and MB/s of a burst; for the fetch, the same figures of sequential fetches.
// Goal for 16 KiB: at least 6 MB/s and p99 under 16 ms.
// Last, the time from starting `tessaloom` (fresh configuration folder) to its welcome window,
// and with TESSALOOM_ABRIR=main to its main window, being mapped and showing the painted page
// (more than one colour on screen), over a few starts.
// Channel latencies compare the shell's wall clock with the page's (performance.timeOrigin plus
// now()), which the web view coarsens: they are good to about 1 ms, and a p50 under 1 ms may
// show slightly negative. Fetch latencies are on the page's clock alone, in whole milliseconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "json/writer.hpp"
#include "pages.hpp"
#include "support/support.hpp"
#include "web_view.hpp"

namespace {

using namespace tessaloom::web;
using bench::number;
using kiv::json::Value;

constexpr int PACED_PER_SECOND = 60;

struct Figures {
    double n = 0, p50 = 0, p99 = 0, max = 0, seconds = 0, bytes = 0;
};

// What the page hands back, one phase at a time.
struct Results {
    std::mutex lock;
    std::condition_variable changed;
    std::unique_ptr<ChannelEnd> channel;
    std::vector<Figures> figures;

    Figures next() {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return !figures.empty(); });
        Figures f = figures.front();
        figures.erase(figures.begin());
        return f;
    }
};

std::vector<std::uint8_t> random_bytes(std::size_t size) {
    std::mt19937 generator(static_cast<unsigned>(size));
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(generator());
    return bytes;
}

double wall_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

Figures send_phase(Results& results, const std::vector<std::uint8_t>& payload, std::uint32_t count,
                   bool paced) {
    auto message = payload;
    auto start = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (paced)
            std::this_thread::sleep_until(
                start + i * std::chrono::microseconds(1000000 / PACED_PER_SECOND));
        double sent = wall_ms();
        std::memcpy(message.data(), &sent, 8);
        std::memcpy(message.data() + 8, &i, 4);
        std::memcpy(message.data() + 12, &count, 4);
        results.channel->send(message);
    }
    return results.next();
}

void print(const char* road, std::size_t size, const char* mode, const Figures& f) {
    fmt::print(
        "{:<8} {:>4} KiB {:<9} {:>6.0f} msg  {:>8.1f} msg/s  {:>8.2f} MB/s  p50 {:>7.2f} ms  "
        "p99 {:>7.2f} ms  máx {:>7.2f} ms\n",
        road, size / 1024, mode, f.n, f.n / f.seconds, f.bytes / f.seconds / 1e6, f.p50, f.p99,
        f.max);
}

// The top-level window whose role is `role`, once it is mapped.
std::optional<Window> mapped_window(Display* display, const char* role) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return std::nullopt;
    Atom role_atom = XInternAtom(display, "WM_WINDOW_ROLE", False);
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        XTextProperty text;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        if (XGetTextProperty(display, children[i], &text, role_atom) && text.value) {
            if (std::string_view(reinterpret_cast<char*>(text.value)) == role)
                found = children[i];
            XFree(text.value);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// Whether the window shows a picture: more than one colour on screen (a blank window, white or
// the page's background alone, has one).
bool shows_picture(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    unsigned long first = XGetPixel(image, 0, 0);
    bool varied = false;
    for (int y = 0; y < image->height && !varied; y += 2)
        for (int x = 0; x < image->width && !varied; x += 2)
            varied = XGetPixel(image, x, y) != first;
    XDestroyImage(image);
    return varied;
}

struct StartTimes {
    std::optional<double> mapped, picture;  // ms from starting the shell
};

// From starting the shell (fresh configuration folder, `opened` as TESSALOOM_ABRIR when given)
// to its window `role` mapped, and to that window showing a picture.
StartTimes start_to_window(Display* display, const char* role, const char* opened) {
    kiv::test::TempDir home;
    kiv::test::Env env{{"KIV_HOME", (home / "kiv").string()},
                       {"KIV_NO_INPUT", "1"},
                       {"KIV_MDNS_INTERFACES", "lo"}};
    if (opened)
        env["TESSALOOM_ABRIR"] = opened;
    kiv::test::Child shell({TESSALOOM_BIN}, env);
    auto start = std::chrono::steady_clock::now();
    auto since_start = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    StartTimes times;
    while (!times.picture && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        if (auto window = mapped_window(display, role)) {
            if (!times.mapped)
                times.mapped = since_start();
            if (shows_picture(display, *window))
                times.picture = since_start();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    shell.signal(SIGTERM);
    shell.wait();
    return times;
}

std::string median_and_max(std::vector<double> times) {
    if (times.empty())
        return "nenhuma";
    std::sort(times.begin(), times.end());
    return fmt::format("mediana {:.0f} ms, máx {:.0f} ms", times[times.size() / 2], times.back());
}

void print_start_times() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    struct Case {
        const char* role;
        const char* opened;
    };
    for (auto [role, opened] : {Case{"boas-vindas", nullptr}, Case{"main", "main"}}) {
        std::vector<double> mapped, picture;
        for (int i = 0; i < 5; ++i) {
            auto times = start_to_window(display, role, opened);
            if (times.mapped)
                mapped.push_back(*times.mapped);
            if (times.picture)
                picture.push_back(*times.picture);
        }
        fmt::print(
            "início do tessaloom até a janela {}: mapeada {}; com a página pintada {} ({} "
            "partidas)\n",
            role, median_and_max(mapped), median_and_max(picture), 5);
    }
    XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_shell_bridge: sem tela X (rode em scripts/xvfb run)\n");
        return 1;
    }
    const std::vector<std::size_t> sizes{16 * 1024, 256 * 1024};
    std::vector<std::vector<std::uint8_t>> blobs, packed;
    std::vector<std::string> keys;
    std::vector<EmbeddedAsset> table(fixture_assets().begin(), fixture_assets().end());
    for (auto size : sizes) {
        blobs.push_back(random_bytes(size));
        packed.push_back(bench::compress(blobs.back(), 5));
        keys.push_back(fmt::format("/{}k.bin", size / 1024));
    }
    for (std::size_t i = 0; i < sizes.size(); ++i)
        table.push_back({keys[i], packed[i], sizes[i]});
    auto assets = bench::assembled(table, fixture_script_hashes());
    kiv::test::TempDir web_data;
    auto options = bench::options_in(web_data.path());

    Results results;
    Pages* pages_ptr = nullptr;
    Hooks hooks;
    hooks.invoke = [&](const std::string& label, std::string cmd, Value args, Settle settle) {
        std::lock_guard held(results.lock);
        if (cmd == "bench_canal") {
            const Value* canal = args.find("canal");
            results.channel = canal ? pages_ptr->channel(label, *canal) : nullptr;
        } else if (cmd == "bench_resultado") {
            results.figures.push_back({number(args, "n"), number(args, "p50"), number(args, "p99"),
                                       number(args, "max"), number(args, "seconds"),
                                       number(args, "bytes")});
        }
        results.changed.notify_all();
        settle(true, "null");
    };
    Pages pages(std::move(assets), std::move(options), std::move(hooks));
    pages_ptr = &pages;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    WebKitWebView* view = pages.create_view("bench", "bench.html");
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    std::thread driver([&] {
        {
            std::unique_lock held(results.lock);
            results.changed.wait(held, [&] { return results.channel != nullptr; });
        }
        // Warm-up: the page's first messages also pay for compiling its handler.
        send_phase(results, blobs[0], 60, true);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            auto count = static_cast<std::uint32_t>(sizes[i] <= 16384 ? 600 : 120);
            print("canal", sizes[i], "60/s", send_phase(results, blobs[i], 300, true));
            print("canal", sizes[i], "rajada", send_phase(results, blobs[i], count, false));
            struct Fetch {
                Pages* pages;
                WebKitWebView* view;
                std::string payload;
            };
            auto payload = kiv::json::write(Value(kiv::json::Object{
                {"path", Value(keys[i])}, {"count", Value(std::uint64_t{count})}}));
            auto* fetch = new Fetch{&pages, view, payload};
            g_idle_add(
                [](gpointer data) -> gboolean {
                    auto* f = static_cast<Fetch*>(data);
                    f->pages->emit(f->view, "bench_buscar", f->payload);
                    delete f;
                    return G_SOURCE_REMOVE;
                },
                fetch);
            print("esquema", sizes[i], "seguidas", results.next());
        }
        g_idle_add(
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    });
    gtk_main();
    driver.join();
    print_start_times();
    return 0;
}
