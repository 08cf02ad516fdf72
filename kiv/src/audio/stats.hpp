// What a listening session measures and reports: the output's timing samples (when a buffer is
// heard here and when its sound was captured at the source), the ping round trips that relate
// the two clocks, and from them the end-to-end delay beside the playout buffer's figures: a log
// line every 30 s (every 2 s with KIV_AUDIO_STATS set) and, when KIV_AUDIO_LOG names a file, a
// CSV row every second appended to it. Nothing is measured before the first round trip. Each
// time the sound server ran out of sound to play is a click: they are counted in the CSV and
// logged as they come, at most one line per log interval.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/clock.hpp"
#include "audio/playout.hpp"
#include "guarded.hpp"

namespace kiv::audio {

inline constexpr std::size_t MAX_TIMING_SAMPLES = 10'000;
inline constexpr std::size_t MAX_ROUND_TRIPS = 20;
inline constexpr std::uint64_t CSV_EVERY_US = 1'000'000;
inline constexpr std::uint64_t LOG_EVERY_US = 30'000'000;
inline constexpr std::uint64_t LOG_EVERY_US_VERBOSE = 2'000'000;
inline constexpr const char* CSV_HEADER =
    "t_s,atraso_ms,atraso_p95_ms,alvo_ms,variacao_ms,profundidade_ms,ida_e_volta_ms,saida_ms,"
    "recebidos,atrasados,ocultados,cortes,descartados,inseridos,recomecos,buffer_saida_ms,"
    "saida_vazia\n";

// Shared under a mutex by the output's callback, which records, and the statistics, which take.
struct Measures {
    struct Sample {
        std::uint64_t play_us;     // when the buffer's first frame is heard, on mono_us
        std::uint64_t capture_us;  // when it was captured, on the source's clock
    };
    std::vector<Sample> samples;
    std::uint64_t last_output_latency_us = 0;
    std::uint64_t output_buffer_us = 0;  // the sound server's buffer ahead of the output
    std::uint64_t underflows = 0;        // times the sound server ran out of sound to play

    // One output buffer: its latency, and a sample when it played captured sound and the list
    // is not full.
    void record(std::uint64_t latency_us, std::optional<std::uint64_t> capture_us,
                std::uint64_t play_us);
    // The sound server's report on its buffer (BufferReport).
    void buffered(std::uint64_t buffer_us, bool underflow);
};

// One Ping/Pong exchange: its round trip and source time minus local time.
struct RoundTrip {
    std::uint64_t rtt_us = 0;
    std::int64_t offset_us = 0;
};
using RoundTrips = std::deque<RoundTrip>;

// Appends, keeping the newest MAX_ROUND_TRIPS.
void push_rtt(RoundTrips& samples, std::uint64_t rtt_us, std::int64_t offset_us);

// (median, 95th percentile) at indices ⌊n/2⌋ and ⌊(95n − 95)/100⌋ of the sorted values; NaN
// twice for none.
std::pair<double, double> percentiles(std::span<const double> values);

class ListenStats {
  public:
    // Never fails: a CSV file that cannot be opened is left out silently.
    static ListenStats open(std::string display_name, Clock clock = mono_us);
    ~ListenStats();
    ListenStats(ListenStats&& other) noexcept;
    ListenStats& operator=(ListenStats&&) = delete;
    ListenStats(const ListenStats&) = delete;
    ListenStats& operator=(const ListenStats&) = delete;

    // One step of the session's receive loop: a CSV row and a log line when due.
    void tick(Guarded<playout::Playout>& playout, Guarded<Measures>& measures,
              const RoundTrips& round_trips);

  private:
    // The output's figures as one tick took them from the Measures.
    struct OutputReading {
        std::uint64_t latency_us;
        std::uint64_t buffer_us;
        std::uint64_t underflows;
    };

    ListenStats(std::string display_name, Clock clock);
    void log_underflows(Guarded<Measures>& measures, std::uint64_t now);
    void write_row(std::uint64_t now, std::span<const double> delays,
                   const playout::Reading& reading, std::uint64_t rtt_us,
                   const OutputReading& output) const;
    void log_line(const playout::Reading& reading, std::uint64_t rtt_us, std::uint64_t latency_us);

    std::string name_;  // escaped for the log
    Clock clock_;
    std::vector<double> delays_;  // ms, since the last log line
    std::uint64_t log_every_us_;
    std::uint64_t opened_;
    std::uint64_t last_line_;
    std::uint64_t last_row_;
    playout::Counters previous_;
    std::uint64_t underflows_logged_ = 0;
    std::optional<std::uint64_t> last_underflow_line_;
    int csv_ = -1;
};

}  // namespace kiv::audio
