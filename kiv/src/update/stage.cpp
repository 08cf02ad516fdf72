#include "update/stage.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "file.hpp"
#include "hex.hpp"
#include "home.hpp"
#include "update/bundle.hpp"
#include "update/check.hpp"
#include "update/extract.hpp"
#include "update/status.hpp"

namespace kiv::update {
namespace {

constexpr std::uint32_t SLOWEST_BYTES_PER_SECOND = 1024;
constexpr std::string_view ARCHIVE_SUFFIX = ".tar.gz";

class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
    }
    void add(std::span<const std::uint8_t> bytes) {
        EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
    }
    std::string hex() {
        std::uint8_t digest[32];
        unsigned length = 0;
        EVP_DigestFinal_ex(ctx_.get(), digest, &length);
        return hex::encode(std::span(digest, length));
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// "tessaloom-1.2-linux.tar.gz" is received as "tessaloom-1.2-linux.tar.parcial".
std::string partial_name(const std::string& nome) {
    auto dot = nome.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return nome + ".parcial";
    return nome.substr(0, dot) + ".parcial";
}

std::string lower(std::string text) {
    for (char& c : text)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return fail(errno_text(errno));
        if (put == 0)
            return fail("a escrita não aceitou nada");
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

Result<void> download_file(const FileEntry& entry, const std::filesystem::path& folder,
                           const https::Limits& limits, DownloadProgress& progress) {
    const auto partial = folder / partial_name(entry.nome);
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return fail(errno_text(errno));
    Sha256 digest;
    std::uint64_t received = 0;
    std::uint64_t reported = 0;
    const std::uint64_t step = entry.tamanho / 20;
    https::Request request{entry.url, std::nullopt, {}, limits};
    bool refused = false;  // the bytes were refused here, not lost by the client
    auto take = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
        received += bytes.size();
        if (received > entry.tamanho)
            return fail("arquivo maior que o anunciado");
        digest.add(bytes);
        if (auto written = write_all(fd, bytes); !written)
            return written;
        if (received - reported >= step) {
            set_status(Baixando{progress.versao, progress.notas, progress.finished + received,
                                progress.total});
            reported = received;
        }
        return {};
    };
    auto status = https::stream(request, [&](std::span<const std::uint8_t> bytes) {
        auto taken = take(bytes);
        refused = refused || !taken;
        return taken;
    });
    int synced = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (!status && received == 0)
        return fail("sem resposta", status.error());
    // A connection that ends before the announced size is an incomplete file.
    if (!status && !refused && received < entry.tamanho)
        return fail(fmt::format("arquivo incompleto ({} de {} bytes)", received, entry.tamanho),
                    status.error());
    if (!status)
        return std::unexpected(status.error());
    if (!https::is_success(*status))
        return fail("sem resposta", Error(fmt::format("HTTP {}", *status)));
    if (synced != 0)
        return fail(errno_text(synced));
    if (received != entry.tamanho)
        return fail(fmt::format("arquivo incompleto ({} de {} bytes)", received, entry.tamanho));
    if (digest.hex() != lower(entry.sha256))
        return fail("sha256 não confere");
    if (::rename(partial.c_str(), (folder / entry.nome).c_str()) != 0)
        return fail(errno_text(errno));
    sync_folder(folder);
    progress.finished += entry.tamanho;
    return {};
}

namespace {

bool is_executable_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

// The extracted bundle must be this program's, of the promised version, and hold the executable
// the relaunch starts.
Result<void> prove_bundle(const std::filesystem::path& fresh, const std::filesystem::path& running,
                          const std::string& versao) {
    if (!is_real_folder(fresh))
        return fail(fmt::format("o pacote não tem a pasta {}", BUNDLE_NAME));
    auto fresh_info = read_bundle_info(fresh);
    if (!fresh_info)
        return std::unexpected(fresh_info.error());
    auto running_info = read_bundle_info(running);
    if (!running_info)
        return std::unexpected(running_info.error());
    if (fresh_info->identificador != running_info->identificador)
        return fail("o app novo tem outro identificador");
    if (fresh_info->versao != versao)
        return fail(
            fmt::format("o app novo diz ser {}, o manifesto diz {}", fresh_info->versao, versao));
    auto program = std::filesystem::path("bin") / executable_path().filename();
    if (!is_executable_file(fresh / program))
        return fail(fmt::format("o app novo não tem {}", program.string()));
    return {};
}

}  // namespace

std::filesystem::path staging_root() {
    return identity::home() / "atualizacao";
}

std::filesystem::path staged_bundle(const std::filesystem::path& staging_folder) {
    return staging_folder / "extraido" / BUNDLE_NAME;
}

https::Limits file_limits(std::uint64_t tamanho) {
    https::Limits limits;
    limits.slow_floor = SLOWEST_BYTES_PER_SECOND;
    limits.max_redirects = MAX_REDIRECTS;
    limits.max_body = static_cast<std::size_t>(tamanho) + 1;
    return limits;
}

Result<std::filesystem::path> download_and_stage(const std::string& versao, const Notes& notas,
                                                 const Package& package,
                                                 const std::filesystem::path& running_bundle) {
    return download_and_stage(versao, notas, package, running_bundle, file_limits(0));
}

Result<std::filesystem::path> download_and_stage(const std::string& versao, const Notes& notas,
                                                 const Package& package,
                                                 const std::filesystem::path& running_bundle,
                                                 const https::Limits& limits) {
    remove_tree(staging_root());
    const auto folder = staging_root() / versao;
    if (auto made = file::create_folder(folder); !made)
        return std::unexpected(made.error());
    DownloadProgress progress{versao, notas};
    for (const auto& entry : package.arquivos)
        progress.total += entry.tamanho;
    for (const auto& entry : package.arquivos) {
        auto per_file = limits;
        per_file.max_body = static_cast<std::size_t>(entry.tamanho) + 1;
        if (auto fetched = download_file(entry, folder, per_file, progress); !fetched)
            return fail(fmt::format("baixando {}", entry.nome), fetched.error());
    }
    // Only now, with every file proven, is any archive opened.
    const FileEntry* archive = nullptr;
    for (const auto& entry : package.arquivos) {
        if (entry.nome.ends_with(ARCHIVE_SUFFIX)) {
            archive = &entry;
            break;
        }
    }
    if (archive == nullptr)
        return fail("pacote do Linux sem .tar.gz");
    ExtractLimits extract_limits;
    extract_limits.max_bytes = unpacked_cap(archive->tamanho);
    if (auto extracted =
            extract_archive(folder / archive->nome, folder / "extraido", extract_limits);
        !extracted)
        return std::unexpected(extracted.error());
    if (auto proven = prove_bundle(staged_bundle(folder), running_bundle, versao); !proven)
        return std::unexpected(proven.error());
    return folder;
}

}  // namespace kiv::update
