// A phone's mirror in a real web view: one 1080 × 2400, 60 fps H.264 stream fed from a worker
// thread through the shell's frame gate (pass_frame: 3 messages waiting → drop to the next
// keyframe and ask for one) and byte channel into the real mirror page, which decodes and draws
// it; then the same stream fed in the page itself at 60 messages/s straight to a VideoDecoder
// and a canvas (the bare loop, fixture page decodificar.html), in the same WebKitGTK. Prints the
// pictures drawn per second of both and their ratio (goal ≥ 0.8). A keyframe asked for is
// answered as the phone answers it: the next message is that picture coded as a keyframe.
// The streams are made with Debian's ffmpeg on first use, under $KIV_BUILD_DIR/bench-data (the
// same files as web/bench/mirror.mjs). Run it in a test X session:
//   dbus-run-session -- scripts/xvfb run -- build/bench/bench_shell_mirror [seconds]
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "json/writer.hpp"
#include "pages.hpp"
#include "shell/phones.hpp"
#include "support/support.hpp"
#include "web_view.hpp"

namespace {

using namespace tessaloom::web;
using bench::number;
using kiv::json::Value;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t HEADER_BYTES = 9;  // the mirror messages' flags and eight bytes
constexpr auto FRAME_INTERVAL = std::chrono::microseconds(16667);
constexpr const char* RECORD =
    R"({"name":"Banco","width":1080,"height":2400,"control":true,"rotation":0})";

// Counts the messages that reach the mirror page and the pictures it shows (`shown`: the page
// may finish drawing after its draw call returns), and hands them over when the shell says the
// run ended. On "celular.html#so-canal" the page only counts messages and decodes nothing: the
// channel alone.
constexpr const char* COUNT_DRAWN = R"(
addEventListener("load", () => {
    if (!location.pathname.endsWith("celular.html")) return;
    let drawn = 0;
    let messages = 0;
    const decodeAndDraw = onFrame;
    window.onFrame = (buffer) => {
        messages += 1;
        return location.hash === "#so-canal" ? Promise.resolve() : decodeAndDraw(buffer);
    };
    const original = shown;
    window.shown = (frame) => {
        original(frame);
        drawn += 1;
    };
    TL.listen("bench_fim", (seconds) => TL.invoke("bench_resultado", { drawn, messages, seconds }));
});
)";

struct Stream {
    std::vector<Bytes> messages;  // one access unit each, behind its header
    std::string codec;            // from the sequence parameter set
};

bool start_code_at(const Bytes& bytes, std::size_t i, int nal_type) {
    return i + 3 < bytes.size() && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 &&
           (bytes[i + 3] & 0x1f) == nal_type;
}

// The access units of an Annex B stream split at its delimiters (NAL type 9), each a message
// whose first byte flags a keyframe (an IDR slice, NAL type 5).
Stream read_stream(const std::filesystem::path& file) {
    auto text = kiv::test::read_file(file);
    Bytes bytes(text.begin(), text.end());
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i)
        if (start_code_at(bytes, i, 9))
            starts.push_back(i > 0 && bytes[i - 1] == 0 ? i - 1 : i);
    Stream stream;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
        Bytes message(HEADER_BYTES, 0);
        message.insert(message.end(), bytes.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       bytes.begin() + static_cast<std::ptrdiff_t>(end));
        for (std::size_t i = HEADER_BYTES; i < message.size(); ++i) {
            if (start_code_at(message, i, 5))
                message[0] = 1;
            if (start_code_at(message, i, 7) && stream.codec.empty() && i + 6 < message.size())
                stream.codec = fmt::format("avc1.{:02x}{:02x}{:02x}", message[i + 4],
                                           message[i + 5], message[i + 6]);
        }
        stream.messages.push_back(std::move(message));
    }
    return stream;
}

// The stream file `name`, made on first use; `extra` are more encoder options.
std::optional<Stream> stream(int seconds, const std::string& name,
                             const std::vector<std::string>& extra) {
    const char* build = std::getenv("KIV_BUILD_DIR");
    auto folder = std::filesystem::path(build ? build : "build") / "bench-data";
    auto file = folder / fmt::format("phone-1080x2400-60-{}s{}.h264", seconds, name);
    if (!std::filesystem::exists(file)) {
        std::filesystem::create_directories(folder);
        std::vector<std::string> argv{
            "ffmpeg",       "-v",
            "error",        "-y",
            "-f",           "lavfi",
            "-i",           fmt::format("testsrc2=s=1080x2400:r=60:d={}", seconds),
            "-c:v",         "libx264",
            "-profile:v",   "high",
            "-preset",      "veryfast",
            "-tune",        "zerolatency",
            "-g",           "120",
            "-bf",          "0",
            "-x264-params", "aud=1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        for (const char* option : {"-pix_fmt", "yuv420p", "-f", "h264"})
            argv.emplace_back(option);
        argv.push_back(file.string());
        if (auto made = kiv::test::run(argv, {}, {}, std::chrono::minutes(5)); made.exit_code) {
            std::fprintf(stderr, "ffmpeg: %s\n", made.err.c_str());
            return std::nullopt;
        }
    }
    return read_stream(file);
}

// The messages as one file of our scheme: each behind its length (32 bits, big-endian),
// compressed as the table keeps its assets.
std::vector<std::uint8_t> framed_and_compressed(const std::vector<Bytes>& messages,
                                                std::size_t& size) {
    Bytes framed;
    for (const auto& message : messages) {
        auto length = static_cast<std::uint32_t>(message.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            framed.push_back(static_cast<std::uint8_t>(length >> shift));
        framed.insert(framed.end(), message.begin(), message.end());
    }
    size = framed.size();
    return bench::compress(framed, 1);
}

struct Rates {
    double pictures = 0;  // drawn per second
    double messages = 0;  // reaching the page per second (the mirror page)
};

struct Run {
    std::mutex lock;
    std::condition_variable changed;
    tessaloom::PhoneEntry phone;  // the page's channel once it connected
    std::atomic<bool> key_asked{false};
    std::optional<Rates> rates;

    Rates wait_result() {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return rates.has_value(); });
        return *std::exchange(rates, std::nullopt);
    }
};

void on_main_loop(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_idle_add(
        [](gpointer data) -> gboolean {
            std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
            (*fn)();
            return G_SOURCE_REMOVE;
        },
        heap);
}

GtkWidget* show_page(Pages& pages, const std::string& label, const std::string& page) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 540, 1246);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(pages.create_view(label, page)));
    gtk_widget_show_all(window);
    return window;
}

// Feeds the stream to the mirror page at 60 messages/s through the shell's frame gate; the
// seconds it took.
double feed(Run& run, const Stream& stream, const Stream& keys) {
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < stream.messages.size(); ++i) {
        std::this_thread::sleep_until(start + i * FRAME_INTERVAL);
        const Bytes& message =
            run.key_asked.exchange(false) ? keys.messages[i] : stream.messages[i];
        std::lock_guard held(run.lock);
        if (tessaloom::pass_frame(run.phone, message))
            run.key_asked = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_shell_mirror: sem tela X (rode em scripts/xvfb run)\n");
        return 1;
    }
    int stream_seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    auto plain = stream(stream_seconds, "", {});
    auto keys = stream(stream_seconds, "-keys", {"-force_key_frames", "expr:1"});
    if (!plain || !keys || plain->messages.size() != keys->messages.size() || plain->codec.empty())
        return 1;

    std::vector<EmbeddedAsset> table(embedded_assets().begin(), embedded_assets().end());
    table.insert(table.end(), fixture_assets().begin(), fixture_assets().end());
    std::size_t stream_size = 0;
    auto packed = framed_and_compressed(plain->messages, stream_size);
    table.push_back({"/stream.bin", packed, stream_size});
    std::vector<std::string_view> hashes(embedded_script_hashes().begin(),
                                         embedded_script_hashes().end());
    hashes.insert(hashes.end(), fixture_script_hashes().begin(), fixture_script_hashes().end());
    auto assets = bench::assembled(table, hashes);
    kiv::test::TempDir web_data;
    auto options = bench::options_in(web_data.path());
    options.test_script = COUNT_DRAWN;

    Run run;
    Pages* pages_ptr = nullptr;
    Hooks hooks;
    hooks.invoke = [&](const std::string& label, std::string cmd, Value args, Settle settle) {
        std::lock_guard held(run.lock);
        if (cmd == "celular_conectar") {
            const Value* canal = args.find("canal");
            run.phone.channel = canal ? pages_ptr->channel(label, *canal) : nullptr;
            run.changed.notify_all();
            return settle(true, RECORD);
        }
        if (cmd == "celular_controle") {
            const Value* message = args.find("mensagem");
            const Value* kind = message ? message->find("t") : nullptr;
            if (kind && kind->get<std::string>() && *kind->get<std::string>() == "MirrorKeyframe")
                run.key_asked = true;
        } else if (cmd == "bench_resultado") {
            double seconds = number(args, "seconds");
            run.rates = Rates{number(args, "drawn") / seconds, number(args, "messages") / seconds};
            run.changed.notify_all();
        } else if (cmd == "registrar") {
            const Value* text = args.find("texto");
            if (text && text->get<std::string>())
                std::fprintf(stderr, "página: %s\n", text->get<std::string>()->c_str());
        }
        settle(true, "null");
    };
    Pages pages(std::move(assets), std::move(options), std::move(hooks));
    pages_ptr = &pages;

    // One run of the mirror page `page`: the stream through the frame gate, then its figures.
    auto mirror_run = [&](const std::string& page) {
        GtkWidget* window = nullptr;
        {
            std::unique_lock held(run.lock);
            run.phone = {};
            on_main_loop([&] {
                std::lock_guard shown(run.lock);
                window = show_page(pages, "celular-banco", page);
            });
            run.changed.wait(held, [&] { return run.phone.channel != nullptr; });
        }
        double fed = feed(run, *plain, *keys);
        on_main_loop([&pages, fed, window] {
            WebKitWebView* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
            pages.emit(view, "bench_fim", kiv::json::write(Value(fed)));
        });
        auto rates = run.wait_result();
        on_main_loop([window] { gtk_widget_destroy(window); });
        return rates;
    };
    Rates channel_alone, mirror, bare;
    std::thread driver([&] {
        channel_alone = mirror_run("celular.html#so-canal");
        mirror = mirror_run("celular.html#banco");
        on_main_loop([&pages, codec = plain->codec] {
            show_page(pages, "decodificar", "decodificar.html?codec=" + codec);
        });
        bare = run.wait_result();
        on_main_loop([] { gtk_main_quit(); });
    });
    gtk_main();
    driver.join();
    double load[3] = {};
    getloadavg(load, 3);
    fmt::print("carga {:.1f} {:.1f} {:.1f}; {} mensagens de 1080x2400 a 60/s\n", load[0], load[1],
               load[2], plain->messages.size());
    fmt::print("canal sozinho (sem decodificar): {:.1f} mensagens/s na página\n",
               channel_alone.messages);
    fmt::print("página do celular (ponte): {:.1f} imagens/s, {:.1f} mensagens/s na página\n",
               mirror.pictures, mirror.messages);
    fmt::print("laço simples (sem ponte):  {:.1f} imagens/s\n", bare.pictures);
    fmt::print("página/laço simples: {:.2f} (meta ≥ 0.8)\n",
               bare.pictures > 0 ? mirror.pictures / bare.pictures : 0.0);
    return 0;
}
