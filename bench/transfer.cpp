// One file through `send_over` and `receive` over loopback beside what bounds it: the same file
// through plain TCP into a file, one core's crypto (ChaCha20-Poly1305 sealing of 60,000-byte
// pieces plus SHA-256 of them), and the peak resident memory of a receiving child process for a
// 64 MiB and a 1 GiB file. Files live in /dev/shm when there is one, to keep the disk out.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "channel/channel.hpp"
#include "hex.hpp"
#include "noise/noise.hpp"
#include "sha256.hpp"
#include "transfer/transfer.hpp"

namespace {

using kiv::channel::Bytes;
using kiv::channel::Channel;
using kiv::channel::Socket;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MIB = std::size_t{1} << 20;
constexpr std::size_t SPEED_SIZE = 1024 * MIB;
constexpr int RUNS = 3;

// Where the figures go: standard output before the log lines of the transfers were sent away.
FILE* figures = stdout;

[[noreturn]] void give_up(const std::string& what) {
    fmt::print(stderr, "bench_transfer: {}\n", what);
    std::exit(1);
}

template <class T>
T checked(kiv::Result<T> result) {
    if (!result)
        give_up(result.error().text());
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mb_per_second(std::size_t bytes, double seconds) {
    return static_cast<double>(bytes) / seconds / 1e6;
}

double best_of(const std::function<double()>& run) {
    double best = run();
    for (int i = 1; i < RUNS; ++i)
        best = std::min(best, run());
    return best;
}

std::filesystem::path scratch() {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/kiv-bench-transfer-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        give_up("mkdtemp falhou");
    return pattern;
}

void write_random(const std::filesystem::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(size);
    std::vector<std::uint64_t> block(MIB / 8);
    for (std::size_t done = 0; done < size; done += MIB) {
        for (auto& word : block)
            word = random();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min(MIB, size - done)));
    }
}

std::shared_ptr<Channel> handshake(Socket socket, bool initiator) {
    auto keys = checked(kiv::noise::generate_keypair());
    return checked(Channel::handshake(std::move(socket), kiv::hex::encode(keys.private_key.view()),
                                      initiator));
}

// The plain copy: read pieces of the file, through a socket, into another file.
double tcp_seconds(const std::filesystem::path& source, const std::filesystem::path& target) {
    auto [writer, reader] = checked(kiv::channel::loopback_pair());
    const auto start = Clock::now();
    std::thread sending([fd = writer.fd(), &source] {
        kiv::transfer::Fd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        std::vector<std::uint8_t> buffer(kiv::transfer::CHUNK);
        ssize_t n = 0;
        while ((n = ::read(file.get(), buffer.data(), buffer.size())) > 0)
            checked(
                kiv::channel::send_all(fd, std::span(buffer).first(static_cast<std::size_t>(n))));
        ::shutdown(fd, SHUT_WR);
    });
    kiv::transfer::Fd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::vector<std::uint8_t> buffer(kiv::transfer::CHUNK);
    ssize_t n = 0;
    while ((n = ::recv(reader.fd(), buffer.data(), buffer.size(), 0)) > 0)
        checked(kiv::transfer::write_all(file.get(),
                                         std::span(buffer).first(static_cast<std::size_t>(n))));
    sending.join();
    double seconds = seconds_since(start);
    std::filesystem::remove(target);
    return seconds;
}

double aead_seconds() {
    kiv::noise::CipherState cipher;
    cipher.initialize_key(checked(kiv::noise::random_key()));
    const Bytes piece(kiv::transfer::CHUNK, 0x42);
    const std::uint8_t head[2] = {2, 0};
    Bytes out(piece.size() + 2 + kiv::noise::TAG_LEN);
    const auto start = Clock::now();
    for (std::size_t done = 0; done < SPEED_SIZE; done += piece.size())
        checked(cipher.encrypt_with_ad({}, head, piece, out));
    return seconds_since(start);
}

double sha_seconds() {
    const Bytes piece(kiv::transfer::CHUNK, 0x42);
    kiv::Sha256 hash;
    const auto start = Clock::now();
    for (std::size_t done = 0; done < SPEED_SIZE; done += piece.size())
        hash.update(piece);
    (void)hash.hex();
    return seconds_since(start);
}

// The product: send_over on this thread, receive on another, over a real channel pair.
double product_seconds(const std::filesystem::path& source) {
    auto [dialled, accepted] = checked(kiv::channel::loopback_pair());
    std::thread accepting;
    std::shared_ptr<Channel> receiver;
    kiv::Result<std::filesystem::path> received;
    accepting = std::thread([&, socket = std::make_shared<Socket>(std::move(accepted))] {
        receiver = handshake(std::move(*socket), false);
        received = kiv::transfer::receive(*receiver, "bench");
    });
    auto sender = handshake(std::move(dialled), true);
    const auto start = Clock::now();
    auto saved = kiv::transfer::send_over(*sender, source, "bench");
    accepting.join();
    double seconds = seconds_since(start);
    checked(std::move(saved));
    std::filesystem::remove(checked(std::move(received)));
    return seconds;
}

long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// A receiving child, forked while this process has no other thread yet; it reports its peak
// resident memory on `report` once the file is stored.
struct ReceivingChild {
    pid_t pid = -1;
    int report = -1;
    Socket dialled;
};

ReceivingChild fork_receiver() {
    auto [dialled, accepted] = checked(kiv::channel::loopback_pair());
    int report[2];
    if (::pipe(report) != 0)
        give_up("pipe falhou");
    const pid_t child = ::fork();
    if (child == 0) {
        dialled = Socket();
        auto receiver = handshake(std::move(accepted), false);
        auto received = kiv::transfer::receive(*receiver, "bench");
        const long peak = received ? status_kib("VmHWM") : -1;
        if (received)
            std::filesystem::remove(*received);
        _exit(::write(report[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
    }
    ::close(report[1]);
    return {child, report[0], std::move(dialled)};
}

double peak_mib(ReceivingChild& child, const std::filesystem::path& source) {
    auto sender = handshake(std::move(child.dialled), true);
    checked(kiv::transfer::send_over(*sender, source, "bench"));
    long peak = -1;
    const bool read_all = ::read(child.report, &peak, sizeof peak) == sizeof peak;
    ::waitpid(child.pid, nullptr, 0);
    if (!read_all || peak < 0)
        give_up("o receptor não respondeu");
    return static_cast<double>(peak) / 1024;
}

}  // namespace

// With the argument "product" only the product's rate is measured and printed (for profiling it).
int main(int argc, char** argv) {
    const bool product_only = argc > 1 && std::string(argv[1]) == "product";
    const auto folder = scratch();
    ::setenv("KIV_HOME", (folder / "kiv").c_str(), 1);
    ::setenv("KIV_DOWNLOADS", (folder / "recebidos").c_str(), 1);
    // The transfers' log lines go nowhere; the figures keep their own copy of standard output.
    figures = ::fdopen(::dup(STDOUT_FILENO), "w");
    if (figures == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr)
        give_up("sem saída para os números");

    const auto small = folder / "64MiB.bin";
    const auto large = folder / "1GiB.bin";
    write_random(large, SPEED_SIZE);
    if (product_only) {
        const double first = mb_per_second(SPEED_SIZE, product_seconds(large));
        fmt::print(
            figures, "send_over to receive: {:.0f} MB/s (first file of the process: {:.0f})\n",
            mb_per_second(SPEED_SIZE, best_of([&] { return product_seconds(large); })), first);
        std::fflush(figures);
        std::filesystem::remove_all(folder);
        return 0;
    }
    write_random(small, 64 * MIB);

    // Both children first, while no other thread exists.
    auto small_child = fork_receiver();
    auto large_child = fork_receiver();
    const double small_peak = peak_mib(small_child, small);
    const double large_peak = peak_mib(large_child, large);
    // The first file a fresh process receives, before any other measurement warms its memory.
    const double first = mb_per_second(SPEED_SIZE, product_seconds(large));

    const double tcp = mb_per_second(
        SPEED_SIZE, best_of([&] { return tcp_seconds(large, folder / "copia.bin"); }));
    const double aead = mb_per_second(SPEED_SIZE, best_of(aead_seconds));
    const double sha = mb_per_second(SPEED_SIZE, best_of(sha_seconds));
    const double limit = 1 / (1 / aead + 1 / sha);
    const double product =
        mb_per_second(SPEED_SIZE, best_of([&] { return product_seconds(large); }));

    fmt::print(figures, "1 GiB file over loopback, files in {} (best of {})\n",
               folder.parent_path().string(), RUNS);
    fmt::print(figures, "  plain TCP, file to file     : {:7.0f} MB/s\n", tcp);
    fmt::print(figures, "  ChaCha20-Poly1305, one core : {:7.0f} MB/s\n", aead);
    fmt::print(figures, "  SHA-256, one core           : {:7.0f} MB/s\n", sha);
    fmt::print(figures, "  crypto limit, one core      : {:7.0f} MB/s\n", limit);
    fmt::print(figures, "  send_over to receive        : {:7.0f} MB/s  (goal >= 500)\n", product);
    fmt::print(figures, "  the same, first file        : {:7.0f} MB/s\n", first);
    fmt::print(figures, "  product / TCP               : {:7.2f}\n", product / tcp);
    fmt::print(figures, "  product / crypto limit      : {:7.2f}  (goal >= 0.70)\n",
               product / limit);
    fmt::print(figures, "peak resident memory of a receiving process\n");
    fmt::print(figures, "  64 MiB file                 : {:7.1f} MiB\n", small_peak);
    fmt::print(figures, "  1 GiB file                  : {:7.1f} MiB\n", large_peak);
    fmt::print(figures, "  difference                  : {:7.1f} MiB  (goal <= 16)\n",
               large_peak - small_peak);
    std::fflush(figures);
    std::filesystem::remove_all(folder);
    return 0;
}
