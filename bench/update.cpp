// Self-update figures: manifest verification time; download + SHA-256 + write of 100 MiB over
// loopback HTTPS beside the same download discarded unhashed and SHA-256 alone on the same bytes;
// extraction beside gzip inflation alone; the swap of a 100 MiB bundle (rename and copy).
#include <archive.h>
#include <openssl/evp.h>

#include <chrono>
#include <random>

#include <fmt/format.h>

#include "https/https.hpp"
#include "support/archive_writer.hpp"
#include "support/signer.hpp"
#include "support/update_fixture.hpp"
#include "update/extract.hpp"
#include "update/install.hpp"
#include "update/manifest.hpp"
#include "update/stage.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t SIZE = std::size_t{100} << 20;
constexpr int VERIFICATIONS = 2000;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib_per_second(std::size_t bytes, double seconds) {
    return static_cast<double>(bytes) / seconds / (1 << 20);
}

[[noreturn]] void give_up(const std::string& what) {
    fmt::print(stderr, "bench_update: {}\n", what);
    std::exit(1);
}

void bench_verify() {
    kiv::test::Signer signer;
    auto envelope = signer.envelope(
        R"({"produto":"tessaloom","versao":"1.2.3","notas":{"pt":"x"},"pacotes":{"linux":)"
        R"({"arquivos":[{"nome":"a.tar.gz","url":"https://x/a","tamanho":1,"sha256":")" +
        std::string(64, 'a') + R"("}]}}})");
    auto key = signer.public_key();
    auto start = Clock::now();
    for (int i = 0; i < VERIFICATIONS; ++i) {
        if (!kiv::update::verify(envelope, key))
            give_up("verify failed");
    }
    fmt::print("verify: {:.1f} us per manifest\n", seconds_since(start) * 1e6 / VERIFICATIONS);
}

std::string random_bytes(std::size_t size) {
    std::mt19937_64 generator(7);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        auto value = generator();
        std::memcpy(bytes.data() + i, &value, 8);
    }
    return bytes;
}

double sha256_alone(const std::string& bytes) {
    auto start = Clock::now();
    std::uint8_t digest[32];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return seconds_since(start);
}

void bench_download(const kiv::test::UpdateWorld& world, const std::string& bytes) {
    auto served = world.served() / "atualizacoes" / "grande.bin";
    kiv::test::write_file(served, bytes);
    auto url = world.base_url() + "/atualizacoes/grande.bin";
    auto manifest = kiv::test::UpdateWorld::manifest_for(served, url, "1.0.0");
    auto entry =
        kiv::json::decode<kiv::update::Manifest>(manifest)->pacotes.at("linux").arquivos.at(0);

    kiv::https::Request request{url, std::nullopt, {}, kiv::update::file_limits(SIZE)};
    auto start = Clock::now();
    auto discarded = kiv::https::stream(request, [](auto) { return kiv::Result<void>(); });
    const double plain = seconds_since(start);
    if (!discarded)
        give_up(discarded.error().chain());

    auto folder = world.root() / "baixado";
    fs::create_directories(folder);
    const std::string versao = "1.0.0";
    const kiv::update::Notes notas;
    kiv::update::DownloadProgress progress{versao, notas, 0, SIZE};
    start = Clock::now();
    auto fetched =
        kiv::update::download_file(entry, folder, kiv::update::file_limits(SIZE), progress);
    const double full = seconds_since(start);
    if (!fetched)
        give_up(fetched.error().chain());
    const double hash = sha256_alone(bytes);
    fmt::print(
        "download 100 MiB: {:.0f} MiB/s hashed and written, {:.0f} MiB/s discarded, "
        "SHA-256 alone {:.0f} MiB/s (hashed+written / discarded = {:.2f})\n",
        mib_per_second(SIZE, full), mib_per_second(SIZE, plain), mib_per_second(SIZE, hash),
        plain / full);
}

double inflate_alone(const fs::path& archive_path) {
    auto start = Clock::now();
    archive* reader = archive_read_new();
    archive_read_support_filter_gzip(reader);
    archive_read_support_format_raw(reader);
    archive_read_open_filename(reader, archive_path.c_str(), 65536);
    archive_entry* entry = nullptr;
    archive_read_next_header(reader, &entry);
    static char buffer[65536];
    while (archive_read_data(reader, buffer, sizeof buffer) > 0) {
    }
    archive_read_free(reader);
    return seconds_since(start);
}

void bench_extract(const kiv::test::UpdateWorld& world, const std::string& bytes) {
    // Half random, half repeated: a release compresses somewhat.
    std::string content = bytes.substr(0, SIZE / 2) + std::string(SIZE / 2, 'k');
    auto archive = world.root() / "pacote.tar.gz";
    if (!kiv::test::write_archive(archive, {{"tessaloom", AE_IFDIR, "", "", 0755},
                                            {"tessaloom/bin/kiv", AE_IFREG, content, "", 0755}}))
        give_up("archive not written");
    auto start = Clock::now();
    auto extracted =
        kiv::update::extract_archive(archive, world.root() / "extraido",
                                     {100, kiv::update::unpacked_cap(fs::file_size(archive))});
    const double full = seconds_since(start);
    if (!extracted)
        give_up(extracted.error().chain());
    const double inflate = inflate_alone(archive);
    fmt::print("extract 100 MiB: {:.0f} MiB/s, gzip inflation alone {:.0f} MiB/s (ratio {:.2f})\n",
               mib_per_second(SIZE, full), mib_per_second(SIZE, inflate), inflate / full);
}

void bench_swap(const kiv::test::UpdateWorld& world) {
    auto current = world.opt() / "tessaloom";
    auto timed_swap = [&](const fs::path& fresh) {
        fs::remove_all(current);
        fs::create_directories(current);
        fs::rename(world.root() / "extraido" / "tessaloom", world.root() / "aqui");
        fs::copy(world.root() / "aqui", fresh, fs::copy_options::recursive);
        fs::rename(world.root() / "aqui", world.root() / "extraido" / "tessaloom");
        auto start = Clock::now();
        auto swapped = kiv::update::swap_bundle(current, fresh);
        const double seconds = seconds_since(start);
        if (!swapped)
            give_up(swapped.error().chain());
        return seconds;
    };
    fs::create_directories(world.opt());
    const double renamed = timed_swap(world.root() / "novo");
    auto other = fs::path("/dev/shm") / fmt::format("bench-update-{}", ::getpid());
    const double copied = timed_swap(other);
    fs::remove_all(other);
    fmt::print(
        "swap of a 100 MiB bundle: {:.3f} ms by rename, {:.0f} ms by copy across file "
        "systems\n",
        renamed * 1e3, copied * 1e3);
}

}  // namespace

int main() {
    bench_verify();
    kiv::test::UpdateWorld world;
    auto entered = world.enter();
    const auto bytes = random_bytes(SIZE);
    bench_download(world, bytes);
    bench_extract(world, bytes);
    bench_swap(world);
}
