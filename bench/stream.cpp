// The stream transport: sealing and opening against OpenSSL's raw ChaCha20-Poly1305, the cost of
// one frame on each side, recovery under loss and rate control on the virtual-time simulation.
#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "stream/assembler.hpp"
#include "stream/trackers.hpp"
#include "stream/wire.hpp"
#include "support/stream_sim.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::stream::Bytes;
using kiv::test::SimConfig;
using kiv::test::SimResult;
using kiv::test::simulate;
using Clock = std::chrono::steady_clock;
namespace wire = kiv::stream::wire;

constexpr int DATAGRAMS = 200'000;
constexpr std::size_t DATAGRAM_BYTES = 1200;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const kiv::noise::SecretKey& key() {
    static const kiv::noise::SecretKey bytes(Bytes(32, 0x33));
    return bytes;
}

[[noreturn]] void give_up(const char* what) {
    fmt::print(stderr, "bench_stream: {}\n", what);
    std::exit(1);
}

// Seal + open of full Data datagrams through the stream codec; seconds.
double stream_seal_open() {
    wire::Sealer sealer(key(), wire::HOST_DIRECTION);
    wire::Opener opener(key(), wire::HOST_DIRECTION);
    const wire::Data data{1, 0, 1, false, 2, 3, Bytes(wire::FRAGMENT_BYTES, 0x5a)};
    const auto start = Clock::now();
    for (int i = 0; i < DATAGRAMS; ++i) {
        const auto sealed = sealer.seal(data);
        if (sealed.datagram.size() != DATAGRAM_BYTES || !opener.open(sealed.datagram))
            give_up("datagrama não abriu");
    }
    return seconds_since(start);
}

// The same sizes through bare EVP calls, one context each way; seconds.
double raw_seal_open() {
    EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(seal, EVP_chacha20_poly1305(), nullptr, key().data(), nullptr);
    EVP_DecryptInit_ex(open, EVP_chacha20_poly1305(), nullptr, key().data(), nullptr);
    const std::size_t plain_bytes = DATAGRAM_BYTES - 24;
    Bytes plain(plain_bytes, 0x5a), sealed(plain_bytes + 16), opened(plain_bytes);
    std::uint8_t nonce[12] = {};
    int length = 0;
    const auto start = Clock::now();
    for (int i = 0; i < DATAGRAMS; ++i) {
        nonce[11] = static_cast<std::uint8_t>(i);
        EVP_EncryptInit_ex(seal, nullptr, nullptr, nullptr, nonce);
        EVP_EncryptUpdate(seal, sealed.data(), &length, plain.data(),
                          static_cast<int>(plain_bytes));
        EVP_EncryptFinal_ex(seal, sealed.data() + length, &length);
        EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_AEAD_GET_TAG, 16, sealed.data() + plain_bytes);
        EVP_DecryptInit_ex(open, nullptr, nullptr, nullptr, nonce);
        EVP_DecryptUpdate(open, opened.data(), &length, sealed.data(),
                          static_cast<int>(plain_bytes));
        EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + plain_bytes);
        if (EVP_DecryptFinal_ex(open, opened.data() + length, &length) != 1)
            give_up("EVP não abriu");
    }
    const double seconds = seconds_since(start);
    EVP_CIPHER_CTX_free(seal);
    EVP_CIPHER_CTX_free(open);
    return seconds;
}

void cipher_throughput() {
    // The best of alternating rounds, so other load on the machine hits both alike.
    double ours = 1e9, raw = 1e9;
    for (int round = 0; round < 5; ++round) {
        ours = std::min(ours, stream_seal_open());
        raw = std::min(raw, raw_seal_open());
    }
    const auto line = [](const char* what, double seconds) {
        fmt::print("  {:<28} {:>9.0f} datagramas/s  {:>7.1f} MB/s\n", what, DATAGRAMS / seconds,
                   DATAGRAMS * double(DATAGRAM_BYTES) / seconds / 1e6);
    };
    fmt::print("Selar + abrir datagramas Data de {} bytes ({} de cada):\n", DATAGRAM_BYTES,
               DATAGRAMS);
    line("stream::wire", ours);
    line("ChaCha20-Poly1305 EVP puro", raw);
    fmt::print("  razão {:.2f} (meta >= 0.80)\n\n", raw / ours);
}

void frame_costs() {
    fmt::print("Custo por quadro (µs):\n");
    for (const std::size_t size : {std::size_t{40'000}, std::size_t{400'000}}) {
        const Bytes frame(size, 0x77);
        constexpr int ROUNDS = 200;
        wire::Sealer sealer(key(), wire::HOST_DIRECTION);
        std::vector<std::vector<Bytes>> datagrams(ROUNDS);
        auto start = Clock::now();
        for (int round = 0; round < ROUNDS; ++round)
            for (const auto& packet : wire::packetize(std::uint32_t(round), true, 1, 2, frame))
                datagrams[round].push_back(sealer.seal(packet).datagram);
        const double send_us = seconds_since(start) * 1e6 / ROUNDS;

        wire::Opener opener(key(), wire::HOST_DIRECTION);
        wire::LossTracker loss;
        wire::Assembler assembler;
        std::size_t delivered = 0;
        const auto now = kiv::stream::Instant{} + 1h;
        start = Clock::now();
        for (const auto& frame_datagrams : datagrams) {
            for (const auto& datagram : frame_datagrams) {
                auto opened = opener.open(datagram);
                loss.on_packet(opened->counter, now);
                delivered +=
                    assembler.push(std::move(std::get<wire::Data>(opened->packet)), now).size();
            }
        }
        const double receive_us = seconds_since(start) * 1e6 / ROUNDS;
        if (delivered != ROUNDS)
            give_up("quadros perdidos");
        fmt::print("  {:>4} KB: packetize + selar {:>7.1f}   abrir + perdas + montagem {:>7.1f}\n",
                   size / 1000, send_us, receive_us);
    }
    fmt::print("\n");
}

double ms(std::chrono::microseconds value) {
    return static_cast<double>(value.count()) / 1000.0;
}

// Figures of a run after start-up (the first frame handed out).
void recovery_line(const char* name, const SimResult& result, double base_latency_ms) {
    if (result.delivered.empty()) {
        fmt::print("  {:<12} nenhum quadro entregue\n", name);
        return;
    }
    const auto first = result.delivered.front();
    // Frames made in the last 100 ms may still be on their way when the run ends.
    const std::uint32_t settled = result.ticks - 6;
    const double made = settled - first.n;
    const auto arrived = std::count_if(result.delivered.begin(), result.delivered.end(),
                                       [&](const auto& frame) { return frame.n < settled; });
    std::chrono::microseconds longest{0};
    double latency = 0;
    for (std::size_t i = 0; i < result.delivered.size(); ++i) {
        latency += static_cast<double>(result.delivered[i].latency_us) / 1000.0;
        if (i > 0)
            longest = std::max(longest, result.delivered[i].at - result.delivered[i - 1].at);
    }
    latency /= static_cast<double>(result.delivered.size());
    const auto later_demands = std::count_if(result.demands.begin(), result.demands.end(),
                                             [&](auto at) { return at > first.at; });
    const double seconds = ms(std::chrono::duration_cast<std::chrono::microseconds>(10s)) / 1000;
    fmt::print(
        "  {:<12} {:>7.2f}%  {:>7.0f} ms  {:>3} ({} depois do início)  {:>7.0f}/s  {:>6.1f} ms  "
        "alvo final {}\n",
        name, 100.0 * static_cast<double>(arrived) / made, ms(longest), result.demands.size(),
        later_demands, static_cast<double>(result.resends) / seconds, latency - base_latency_ms,
        result.targets.back().second);
}

double mean_latency_ms(const SimResult& result) {
    double sum = 0;
    for (const auto& frame : result.delivered)
        sum += static_cast<double>(frame.latency_us) / 1000.0;
    return result.delivered.empty() ? 0 : sum / static_cast<double>(result.delivered.size());
}

void recovery() {
    fmt::print("Recuperação (simulação, 60 quadros/s, 20 Mbit/s, 10 s):\n");
    fmt::print("  {:<12} {:>8}  {:>10}  {:<28} {:>9}  {:>9}\n", "caminho", "entregues", "maior vão",
               "quadros-chave pedidos", "reenvios", "atraso +");
    SimConfig base;
    base.bounds = {8000, 20000, 20000};
    const SimResult clean = simulate(base);
    const double base_latency = mean_latency_ms(clean);
    recovery_line("perda 0", clean, base_latency);
    for (const double loss : {0.01, 0.05, 0.20}) {
        SimConfig config = base;
        config.path.loss = loss;
        const auto name = fmt::format("perda {:.0f}%", loss * 100);
        recovery_line(name.c_str(), simulate(config), base_latency);
    }
    SimConfig blackout = base;
    blackout.path.blackouts = {{3000ms, 3300ms}};
    recovery_line("apagão 300ms", simulate(blackout), base_latency);
    fmt::print("  metas: 1% e 5% >= 99.9% e nenhum pedido depois do início; apagão <= 800 ms\n\n");
}

void rate_control() {
    fmt::print("Controle de taxa (limites 8000, 60000, 20000 kbit/s):\n");
    for (const double link : {10'000.0, 15'000.0}) {
        SimConfig config;
        config.path.kbps = link;
        config.duration = 20s;
        const auto result = simulate(config);
        const auto below = std::find_if(result.targets.begin(), result.targets.end(),
                                        [&](const auto& target) { return target.second < link; });
        if (below == result.targets.end()) {
            fmt::print("  enlace {:>6.0f}: o alvo nunca ficou abaixo\n", link);
            continue;
        }
        std::vector<double> delays;
        for (const auto& [at, delay] : result.queue_delays)
            if (at > below->first)
                delays.push_back(ms(delay));
        std::sort(delays.begin(), delays.end());
        const double p95 = delays.empty() ? 0 : delays[delays.size() * 95 / 100];
        fmt::print(
            "  enlace {:>6.0f}: alvo abaixo do enlace em {:>5.2f} s (meta <= 3), fila p95 depois "
            "{:>5.1f} ms (meta <= 40)\n",
            link, ms(below->first) / 1000, p95);
    }
    SimConfig fast;
    fast.path.kbps = 40'000;
    fast.duration = 20s;
    const auto result = simulate(fast);
    const auto reached = std::find_if(result.targets.begin(), result.targets.end(),
                                      [](const auto& target) { return target.second >= 32'000; });
    if (reached == result.targets.end())
        fmt::print("  enlace  40000: o alvo nunca chegou a 80% do enlace\n");
    else
        fmt::print("  enlace  40000: alvo em 80% do enlace em {:>5.2f} s (meta <= 5)\n",
                   ms(reached->first) / 1000);
}

}  // namespace

int main() {
    cipher_throughput();
    frame_costs();
    recovery();
    rate_control();
    return 0;
}
