// Cost per call of the input paths that run for every user event (under the capture lock or on
// a session thread), each beside one push into the kiv::chan queue measured in the same run.
// Goal: each below 2 µs and within 20 times the queue push.
#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "chan.hpp"
#include "input/capture.hpp"
#include "input/inject.hpp"
#include "input/memory_standin.hpp"
#include "input/shortcuts.hpp"

namespace {

using namespace kiv::input;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 200;
constexpr int PER_ROUND = 5000;

// Nanoseconds per call of `call`, with `between` run untimed after each round.
double ns_per_call(const std::function<void(int)>& call, const std::function<void()>& between) {
    Clock::duration spent{};
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < PER_ROUND; ++i)
            call(i);
        spent += Clock::now() - start;
        between();
    }
    return std::chrono::duration<double, std::nano>(spent).count() / (ROUNDS * PER_ROUND);
}

template <class T>
void drain(kiv::chan::Receiver<T>& receiver) {
    while (receiver.try_recv()) {
    }
}

class Discard : public Poster {
  public:
    void post(const PostedEvent&) override {}
};

class DiscardingPlatform : public MemoryPlatform {
  public:
    using MemoryPlatform::MemoryPlatform;
    std::unique_ptr<Poster> make_poster() override { return std::make_unique<Discard>(); }
};

void report(const char* what, double ns, double push_ns) {
    double ratio = ns / push_ns;
    bool met = ns < 2000 && ratio <= 20;
    fmt::print("{:<42} {:>8.1f} ns  {:>5.1f}× push  {}\n", what, ns, ratio,
               met ? "ok" : "ACIMA DA META");
}

}  // namespace

int main() {
    auto [sender, receiver] = kiv::chan::channel<InputEvent>();
    double push_ns = ns_per_call(
        [&](int i) {
            sender.send({InputEvent::Move{double(i), 1, 1, 1}});
        },
        [&] { drain(receiver); });
    fmt::print("{:<42} {:>8.1f} ns\n", "kiv::chan push (InputEvent)", push_ns);

    MemoryPlatform::Settings settings;
    settings.displays = Displays{{{0, 0, 1920, 1080}}, 0};
    DiscardingPlatform platform(settings);
    capture::Capture capture;
    auto events = capture.start(platform);
    if (!events) {
        fmt::print(stderr, "bench_input_core: no tap\n");
        return 1;
    }
    auto drain_events = [&] { drain(*events); };
    auto motion = [&](double x, std::int32_t dx) {
        return TapEvent{tap::Motion{x, 540, dx, 0}, {}};
    };

    auto idle = motion(500, 1);
    report("on_tap_event, no peer", ns_per_call([&](int) { platform.feed(idle); }, drain_events),
           push_ns);

    capture.set_peer(PeerSetup{std::nullopt,
                               true,
                               kiv::settings::PassMode::Push,
                               kiv::settings::Edge::Right,
                               {{0, 0, 2560, 1440}}});
    auto at_edge = motion(1919, 0);
    report("on_tap_event, armed, cursor at the edge",
           ns_per_call([&](int) { platform.feed(at_edge); }, drain_events), push_ns);

    for (int i = 0; i < 5; ++i)
        platform.feed(motion(1919, 10));
    auto forth = motion(1919, 1), back = motion(1919, -1);
    report("on_tap_event, engaged Move",
           ns_per_call([&](int i) { platform.feed(i % 2 ? back : forth); }, drain_events), push_ns);

    auto injector = Injector::create(platform);
    InputEvent move{InputEvent::Move{100, 100, 1, 1}};
    report("Injector::handle Move", ns_per_call([&](int) { injector->handle(move); }, [] {}),
           push_ns);
    InputEvent press{InputEvent::Key{0x04, true}}, release{InputEvent::Key{0x04, false}};
    report("Injector::handle Key",
           ns_per_call([&](int i) { injector->handle(i % 2 ? release : press); }, [] {}), push_ns);

    shortcuts::Translator translator(shortcuts::WINDOWS, shortcuts::MACOS);
    translator.translate(0xE0, true);
    std::size_t produced = 0;
    report("Translator::translate (Ctrl held, C)",
           ns_per_call([&](int i) { produced += translator.translate(0x06, i % 2 == 0).size(); },
                       [] {}),
           push_ns);
    return produced > 0 ? 0 : 1;
}
