#include "stream/send.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "net/udp.hpp"
#include "say.hpp"
#include "thread.hpp"

namespace kiv::stream::send {
namespace {

using std::chrono::duration;

void add_saturating(std::uint32_t& total, std::uint32_t amount) {
    total = amount > std::numeric_limits<std::uint32_t>::max() - total
                ? std::numeric_limits<std::uint32_t>::max()
                : total + amount;
}

std::optional<double> parse_decimal(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    double value = 0;
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, value);
    if (error != std::errc{} || rest != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double percent(std::uint32_t part, std::uint32_t whole) {
    return whole == 0 ? 0.0 : 100.0 * part / whole;
}

void spawn_or_panic(std::function<void()> body) {
    if (!spawn(std::move(body)))
        panic("failed to spawn thread");
}

}  // namespace

void Ring::append(std::uint64_t counter, Bytes datagram) {
    entries_.push_back(Entry{counter, std::move(datagram), std::nullopt});
    if (entries_.size() > RING_DATAGRAMS)
        entries_.pop_front();
}

const Ring::Entry* Ring::find(std::uint64_t counter) const {
    if (entries_.empty() || counter < entries_.front().counter)
        return nullptr;
    const std::uint64_t offset = counter - entries_.front().counter;
    if (offset >= entries_.size())
        return nullptr;
    return &entries_[offset];
}

Ring::Entry* Ring::find(std::uint64_t counter) {
    return const_cast<Entry*>(std::as_const(*this).find(counter));
}

Shared::Shared(std::shared_ptr<std::atomic<bool>> stop_flag, std::uint32_t start_kbps,
               Instant created)
    : stop(std::move(stop_flag)), last_report(created), rate(start_kbps) {}

void Shared::record_sent(wire::Sealed sealed) {
    line_bytes += sealed.datagram.size();
    rate_bytes += sealed.datagram.size();
    ring.with([&](Ring& stored) { stored.append(sealed.counter, std::move(sealed.datagram)); });
}

SimSettings SimSettings::parse(const char* kbps, const char* loss) {
    SimSettings sim;
    if (const auto rate = parse_decimal(kbps); rate && *rate > 0)
        sim.kbps = *rate;
    if (const auto fraction = parse_decimal(loss); fraction && *fraction > 0)
        sim.loss = *fraction;
    return sim;
}

SimSettings SimSettings::from_env() {
    return parse(std::getenv("KIV_SIM_KBPS"), std::getenv("KIV_SIM_LOSS"));
}

bool LossDraw::drop() {
    if (!active())
        return false;
    const std::uint32_t k = drawn_.fetch_add(1);
    const std::uint32_t mixed = k * LOSS_DRAW_MULTIPLIER;
    const double u = static_cast<double>(mixed >> 8) / 16'777'216.0;
    return u < loss_;
}

std::optional<Instant> RateQueue::admit(std::size_t bytes, Instant now) {
    return busy_until_.with([&](Instant& busy_until) -> std::optional<Instant> {
        const Instant free = std::max(busy_until, now);
        if (free - now > MAX_BACKLOG)
            return std::nullopt;
        const duration<double> serialisation(static_cast<double>(bytes) * 8 / (kbps_ * 1000));
        busy_until = free + std::chrono::duration_cast<Clock::duration>(serialisation);
        return busy_until;
    });
}

Link::Link(std::shared_ptr<channel::Socket> socket, sockaddr_in viewer, SimSettings sim)
    : address_(viewer), socket_(std::move(socket)), loss_(sim.loss) {
    if (sim.kbps)
        rate_.emplace(*sim.kbps, Clock::now());
}

std::shared_ptr<Link> Link::create(std::shared_ptr<channel::Socket> socket, sockaddr_in viewer,
                                   SimSettings sim) {
    const bool simulated_rate = sim.kbps.has_value();
    std::shared_ptr<Link> link(new Link(socket, viewer, sim));
    if (simulated_rate) {
        auto [sender, receiver] = chan::channel<Timed>();
        link->queue_.emplace(std::move(sender));
        auto queued = std::make_shared<chan::Receiver<Timed>>(std::move(receiver));
        // The thread ends when the link, the only sending end, is gone.
        spawn_or_panic([queued, socket, viewer] {
            while (auto item = queued->recv()) {
                std::this_thread::sleep_until(item->first);
                net::send_to(socket->fd(), viewer, item->second);
            }
        });
    }
    return link;
}

void Link::send(noise::ByteView datagram) {
    if (loss_.drop())
        return;
    if (!queue_) {
        net::send_to(socket_->fd(), address_, datagram);
        return;
    }
    if (const auto leaves = rate_->admit(datagram.size(), Clock::now()))
        queue_->send(Timed{*leaves, Bytes(datagram.begin(), datagram.end())});
}

FrameCutter::FrameCutter(const noise::SecretKey& key, Instant start)
    : sealer_(key, wire::HOST_DIRECTION), start_(start) {}

std::vector<wire::Sealed> FrameCutter::cut(const EncodedFrame& frame, Instant now) {
    const auto sent_us = static_cast<std::uint64_t>(std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count(), 0));
    const auto packets =
        wire::packetize(next_frame_++, frame.keyframe, frame.t_us, sent_us, frame.bytes);
    std::vector<wire::Sealed> sealed;
    sealed.reserve(packets.size());
    for (const auto& packet : packets)
        sealed.push_back(sealer_.seal(packet));
    return sealed;
}

Feedback::Feedback(const noise::SecretKey& key, rate::Bounds bounds, Instant start)
    : opener_(key, wire::VIEWER_DIRECTION),
      controller_(bounds),
      start_(start),
      last_measure_(start) {}

void Feedback::on_datagram(noise::ByteView datagram, Instant now, Shared& shared,
                           const Resend& resend) {
    const auto opened = opener_.open(datagram);
    if (!opened || !replay_.accept(opened->counter))
        return;
    if (const auto* nack = std::get_if<wire::Nack>(&opened->packet))
        on_nack(*nack, now, shared, resend);
    else if (const auto* report = std::get_if<wire::Report>(&opened->packet))
        on_report(*report, now, shared);
}

void Feedback::on_nack(const wire::Nack& nack, Instant now, Shared& shared, const Resend& resend) {
    shared.ring.with([&](Ring& ring) {
        for (const std::uint64_t counter : nack.counters) {
            Ring::Entry* stored = ring.find(counter);
            if (!stored || (stored->resent && now - *stored->resent < resend_hold_))
                continue;
            resend(stored->datagram);
            stored->resent = now;
            ++shared.resends;
        }
    });
}

void Feedback::measure(Instant now, const Shared& shared) {
    if (now - last_measure_ < MEASURE_EVERY)
        return;
    const std::uint64_t bytes = shared.rate_bytes.load();
    const double seconds = duration<double>(now - last_measure_).count();
    controller_.measured_sample(static_cast<double>(bytes - last_rate_bytes_) * 8 / 1000 / seconds);
    last_rate_bytes_ = bytes;
    last_measure_ = now;
}

void Feedback::on_report(const wire::Report& report, Instant now, Shared& shared) {
    measure(now, shared);
    if (report.delay_ms >= 0) {
        const duration<double, std::milli> delay(std::min<double>(
            report.delay_ms, std::chrono::duration<double, std::milli>(MAX_RESEND_HOLD).count()));
        resend_hold_ = std::chrono::duration_cast<Clock::duration>(delay);
    }
    if (report.expected != 0) {
        const double expected = report.expected;
        const auto since_start =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
        shared.rate = controller_.on_report(
            report.missing / expected, report.lost / expected, report.delay_ms,
            static_cast<std::uint64_t>(std::max<std::int64_t>(since_start, 0)));
    }
    if (report.want_key)
        shared.want_key = true;
    shared.sums.with([&](Sums& sums) {
        add_saturating(sums.expected, report.expected);
        add_saturating(sums.missing, report.missing);
        add_saturating(sums.lost, report.lost);
        if (report.delay_ms > sums.delay)
            sums.delay = report.delay_ms;
        shared.last_report.set(now);
    });
}

Pacer::Pacer(std::chrono::microseconds interval, Instant start)
    : start_(start), interval_(interval), last_keyframe_(start), last_line_(start) {}

Instant Pacer::next_tick() const {
    return start_ + interval_ * static_cast<std::int64_t>(ticks_);
}

bool Pacer::silent(Instant now, Instant last_report) const {
    return now - last_report > REPORT_SILENCE_LIMIT;
}

bool Pacer::demand(bool requested, bool can_keyframe, Instant now) {
    if (!requested || now - last_keyframe_ <= KEYFRAME_HOLD_OFF)
        return false;
    if (can_keyframe) {
        last_keyframe_ = now;
        ++keyframes_;
    }
    return true;
}

std::optional<std::string> Pacer::status(Instant now, Shared& shared) {
    if (now - last_line_ < STATUS_EVERY)
        return std::nullopt;
    const double seconds = duration<double>(now - last_line_).count();
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
    const double sent_mbps = static_cast<double>(shared.line_bytes.exchange(0)) * 8 / seconds / 1e6;
    const Sums sums =
        shared.sums.with([](Sums& current) { return std::exchange(current, Sums{}); });
    last_line_ = now;
    return fmt::format(
        "{:>3}s  enviando {:>5.1f} Mbps (alvo {:>5.1f})  perda {:>4.1f}%  sem recuperar {:>4.1f}%  "
        "fila {:>3.0f} ms  reenvios {:>4}  quadros-chave {}",
        elapsed, sent_mbps, shared.rate.load() / 1000.0, percent(sums.missing, sums.expected),
        percent(sums.lost, sums.expected), sums.delay, shared.resends.exchange(0), keyframes_);
}

std::size_t pauses_before(std::size_t index) {
    if (index < FIRST_BURST_DATAGRAMS)
        return 0;
    return 1 + (index - FIRST_BURST_DATAGRAMS) / BURST_DATAGRAMS;
}

void send_frames(chan::Receiver<EncodedFrame> frames, std::shared_ptr<Link> link,
                 const noise::SecretKey& key, std::shared_ptr<Shared> shared) {
    FrameCutter cutter(key, Clock::now());
    while (const auto frame = frames.recv()) {
        auto sealed = cutter.cut(*frame, Clock::now());
        for (std::size_t i = 0; i < sealed.size(); ++i) {
            if (i > 0 && pauses_before(i) > pauses_before(i - 1))
                std::this_thread::sleep_for(BURST_PAUSE);
            link->send(sealed[i].datagram);
            shared->record_sent(std::move(sealed[i]));
        }
    }
}

void read_feedback(std::shared_ptr<channel::Socket> socket, std::shared_ptr<Link> link,
                   const noise::SecretKey& key, std::shared_ptr<Shared> shared,
                   rate::Bounds bounds) {
    Feedback feedback(key, bounds, Clock::now());
    const Feedback::Resend resend = [&](noise::ByteView datagram) { link->send(datagram); };
    Bytes buffer(wire::RECEIVE_BUFFER);
    while (!shared->stop->load()) {
        const auto received = net::receive_from(socket->fd(), buffer);
        if (received && net::same_address(received->from, link->address()))
            feedback.on_datagram(noise::ByteView(buffer).first(received->size), Clock::now(),
                                 *shared, resend);
    }
}

Result<std::string> transmit(TransmitSetup setup) {
    auto link = Link::create(setup.socket, setup.viewer, SimSettings::from_env());
    auto shared = std::make_shared<Shared>(setup.stop, setup.bounds.start, Clock::now());
    auto frames = std::make_shared<chan::Receiver<EncodedFrame>>(std::move(setup.frames));
    const noise::SecretKey key = setup.key;
    spawn_or_panic(
        [frames, link, key, shared] { send_frames(std::move(*frames), link, key, shared); });
    spawn_or_panic([socket = setup.socket, link, key, shared, bounds = setup.bounds] {
        read_feedback(socket, link, key, shared, bounds);
    });
    link.reset();

    Source& source = *setup.source;
    Pacer pacer(source.interval(), Clock::now());
    std::optional<Result<std::string>> result;
    while (!shared->stop->load()) {
        if (pacer.silent(Clock::now(), shared->last_report.get())) {
            result = fmt::format("{} parou de responder", setup.viewer_name);
            break;
        }
        std::this_thread::sleep_until(pacer.next_tick());
        const bool requested = shared->want_key.exchange(false);
        const bool demand = pacer.demand(requested, source.can_keyframe(), Clock::now());
        if (auto ticked = source.tick(shared->rate.load(), demand); !ticked) {
            result = std::unexpected(ticked.error());
            break;
        }
        if (auto line = pacer.status(Clock::now(), *shared))
            say(*line);
        pacer.ticked();
    }
    if (!result)
        result = fmt::format("{} encerrou a transmissão", setup.viewer_name);
    shared->stop->store(true);
    // Closes the frame channel, which ends the frame thread.
    setup.source.reset();
    return std::move(*result);
}

}  // namespace kiv::stream::send
