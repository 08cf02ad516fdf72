#include "audio/stats.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdlib>
#include <cstring>

#include "say.hpp"
#include "text.hpp"

namespace kiv::audio {
namespace {

// later − earlier, or 0 when it went back (a clock, or a counter).
std::uint64_t since(std::uint64_t later, std::uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

// Fixed decimals; a missing figure reads NaN.
std::string decimal(double value, int places) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return fmt::format("{:.{}f}", value, places);
}

int open_csv() {
    const char* path = std::getenv("KIV_AUDIO_LOG");
    if (path == nullptr || !text::is_utf8(path)) {
        return -1;
    }
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        [[maybe_unused]] auto written = ::write(fd, CSV_HEADER, std::strlen(CSV_HEADER));
    }
    return fd;
}

}  // namespace

void Measures::record(std::uint64_t latency_us, std::optional<std::uint64_t> capture_us,
                      std::uint64_t play_us) {
    last_output_latency_us = latency_us;
    if (capture_us && samples.size() < MAX_TIMING_SAMPLES) {
        samples.push_back({play_us, *capture_us});
    }
}

void Measures::buffered(std::uint64_t buffer_us, bool underflow) {
    output_buffer_us = buffer_us;
    if (underflow) {
        ++underflows;
    }
}

void push_rtt(RoundTrips& samples, std::uint64_t rtt_us, std::int64_t offset_us) {
    samples.push_back({rtt_us, offset_us});
    while (samples.size() > MAX_ROUND_TRIPS) {
        samples.pop_front();
    }
}

std::pair<double, double> percentiles(std::span<const double> values) {
    // Decided before the index formula, which would underflow for none.
    if (values.empty()) {
        return {NAN, NAN};
    }
    std::vector<double> sorted(values.begin(), values.end());
    std::ranges::sort(sorted, [](double a, double b) { return std::strong_order(a, b) < 0; });
    const std::size_t n = sorted.size();
    return {sorted[n / 2], sorted[(95 * n - 95) / 100]};
}

ListenStats::ListenStats(std::string display_name, Clock clock)
    : name_(text::escape_control(display_name)),
      clock_(std::move(clock)),
      log_every_us_(std::getenv("KIV_AUDIO_STATS") ? LOG_EVERY_US_VERBOSE : LOG_EVERY_US),
      opened_(clock_()),
      last_line_(opened_),
      last_row_(opened_),
      csv_(open_csv()) {}

ListenStats ListenStats::open(std::string display_name, Clock clock) {
    return ListenStats(std::move(display_name), std::move(clock));
}

ListenStats::ListenStats(ListenStats&& other) noexcept
    : name_(std::move(other.name_)),
      clock_(std::move(other.clock_)),
      delays_(std::move(other.delays_)),
      log_every_us_(other.log_every_us_),
      opened_(other.opened_),
      last_line_(other.last_line_),
      last_row_(other.last_row_),
      previous_(other.previous_),
      underflows_logged_(other.underflows_logged_),
      last_underflow_line_(other.last_underflow_line_),
      csv_(std::exchange(other.csv_, -1)) {}

ListenStats::~ListenStats() {
    if (csv_ >= 0) {
        ::close(csv_);
    }
}

void ListenStats::tick(Guarded<playout::Playout>& playout, Guarded<Measures>& measures,
                       const RoundTrips& round_trips) {
    const std::uint64_t now = clock_();
    log_underflows(measures, now);
    const bool row_due = csv_ >= 0 && since(now, last_row_) >= CSV_EVERY_US;
    const bool line_due = since(now, last_line_) >= log_every_us_;
    if ((!row_due && !line_due) || round_trips.empty()) {
        return;
    }
    // The exchange with the smallest round trip relates the clocks best; the oldest of equals.
    const RoundTrip best = *std::ranges::min_element(round_trips, {}, &RoundTrip::rtt_us);

    std::vector<Measures::Sample> samples;
    const OutputReading output = measures.with([&](Measures& m) {
        samples.swap(m.samples);
        return OutputReading{m.last_output_latency_us, m.output_buffer_us, m.underflows};
    });
    std::vector<double> delays;
    delays.reserve(samples.size());
    for (const auto& sample : samples) {
        delays.push_back((static_cast<double>(sample.play_us) +
                          static_cast<double>(best.offset_us) -
                          static_cast<double>(sample.capture_us)) /
                         1000.0);
    }
    delays_.insert(delays_.end(), delays.begin(), delays.end());
    const playout::Reading reading =
        playout.with([](const playout::Playout& p) { return p.reading(); });

    if (row_due) {
        last_row_ = now;
        write_row(now, delays, reading, best.rtt_us, output);
    }
    if (line_due) {
        last_line_ = now;
        log_line(reading, best.rtt_us, output.latency_us);
    }
}

// The first underflow after a quiet interval is logged at once; those of the storm that may
// follow wait for the interval's end and share one line.
void ListenStats::log_underflows(Guarded<Measures>& measures, std::uint64_t now) {
    if (last_underflow_line_ && since(now, *last_underflow_line_) < log_every_us_) {
        return;
    }
    const auto [underflows, buffer_us] = measures.with([](const Measures& m) {
        return std::pair{m.underflows, m.output_buffer_us};
    });
    if (underflows == underflows_logged_) {
        return;
    }
    sayf("som de {}: a saída esvaziou {} vez(es), buffer da saída agora {} ms", name_,
         since(underflows, underflows_logged_),
         decimal(static_cast<double>(buffer_us) / 1000.0, 0));
    underflows_logged_ = underflows;
    last_underflow_line_ = now;
}

void ListenStats::write_row(std::uint64_t now, std::span<const double> delays,
                            const playout::Reading& reading, std::uint64_t rtt_us,
                            const OutputReading& output) const {
    const auto [median, p95] = percentiles(delays);
    const auto& c = reading.counters;
    const auto ms = [](std::uint64_t us) { return decimal(static_cast<double>(us) / 1000.0, 1); };
    const std::string row =
        fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n",
                    decimal(static_cast<double>(since(now, opened_)) / 1e6, 1), decimal(median, 1),
                    decimal(p95, 1), decimal(reading.target_ms, 1), decimal(reading.jitter_ms, 1),
                    decimal(reading.depth_ms, 1), ms(rtt_us), ms(output.latency_us), c.received,
                    c.late, c.concealed, c.cuts, c.discarded, c.inserted, c.restarts,
                    ms(output.buffer_us), output.underflows);
    // One write per row keeps the rows of sessions sharing the file whole; failures are ignored.
    [[maybe_unused]] auto written = ::write(csv_, row.data(), row.size());
}

void ListenStats::log_line(const playout::Reading& reading, std::uint64_t rtt_us,
                           std::uint64_t latency_us) {
    const auto [median, p95] = percentiles(delays_);
    delays_.clear();
    const auto& c = reading.counters;
    sayf(
        "som de {}: atraso {} ms (p95 {}), buffer {} ms, ida e volta {} ms, saída {} ms; {} "
        "quadro(s) ocultado(s) em {} corte(s), {} atrasado(s), {} descartado(s)",
        name_, decimal(median, 0), decimal(p95, 0), decimal(reading.target_ms, 0),
        decimal(static_cast<double>(rtt_us) / 1000.0, 1),
        decimal(static_cast<double>(latency_us) / 1000.0, 0),
        since(c.concealed, previous_.concealed), since(c.cuts, previous_.cuts),
        since(c.late, previous_.late), since(c.discarded, previous_.discarded));
    previous_ = c;
}

}  // namespace kiv::audio
