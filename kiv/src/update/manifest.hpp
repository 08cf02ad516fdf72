// The signed update manifest: its records, the envelope the server serves, the verification that
// turns the served text into a trusted Manifest (signature over the raw `dados` text first, then
// decoding, then the content checks), and the version arithmetic. Pure data: no network, no files.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json/record.hpp"
#include "update/settings.hpp"

namespace kiv::update {

struct Envelope {
    std::string dados;       // the manifest's JSON bytes in base64url without padding
    std::string assinatura;  // Ed25519 signature of the `dados` text, base64url
};

struct FileEntry {
    std::string nome;
    std::string url;
    std::uint64_t tamanho = 0;
    std::string sha256;
    bool operator==(const FileEntry&) const = default;
};

struct Package {
    std::vector<FileEntry> arquivos;
    bool operator==(const Package&) const = default;
};

using Notes = std::map<std::string, std::string>;

struct Manifest {
    std::string produto;
    std::string versao;
    std::string data;
    bool urgente = false;
    Notes notas;
    std::string baixar = default_download_page();
    std::map<std::string, Package> pacotes;
    bool operator==(const Manifest&) const = default;
};

// The package of this build in `pacotes`.
inline constexpr std::string_view PLATFORM = "linux";
// Files larger than this are refused in a manifest (300 MiB).
inline constexpr std::uint64_t MAX_FILE_BYTES = 314572800;

using Version = std::array<std::uint64_t, 3>;

// The served text checked against the key text (43 base64url characters).
Result<Manifest> verify(std::string_view text, std::string_view key_text);
Result<void> check_manifest(const Manifest& manifest);
// Major, minor, patch; never fails (what cannot be read counts as 0).
Version parse_version(std::string_view text);
// Whether version `a` is newer than `b`.
bool is_newer(std::string_view a, std::string_view b);
// One safe path component: non-empty, not led by ".", only ASCII letters, digits, ".", "_", "-".
bool is_safe_name(std::string_view name);
// Text inside double quotes with quotes, backslashes and control characters escaped.
std::string quote_name(std::string_view text);

}  // namespace kiv::update

template <>
struct kiv::json::Record<kiv::update::Envelope> {
    using R = kiv::update::Envelope;
    static constexpr std::string_view name = "Envelope";
    static constexpr auto fields =
        std::tuple{required("dados", &R::dados), required("assinatura", &R::assinatura)};
};

template <>
struct kiv::json::Record<kiv::update::FileEntry> {
    using R = kiv::update::FileEntry;
    static constexpr std::string_view name = "FileEntry";
    static constexpr auto fields =
        std::tuple{required("nome", &R::nome), required("url", &R::url),
                   required("tamanho", &R::tamanho), required("sha256", &R::sha256)};
};

template <>
struct kiv::json::Record<kiv::update::Package> {
    using R = kiv::update::Package;
    static constexpr std::string_view name = "Package";
    static constexpr auto fields = std::tuple{required("arquivos", &R::arquivos)};
};

template <>
struct kiv::json::Record<kiv::update::Manifest> {
    using R = kiv::update::Manifest;
    static constexpr std::string_view name = "Manifest";
    static constexpr auto fields = std::tuple{
        required("produto", &R::produto), required("versao", &R::versao),
        defaulted("data", &R::data),      defaulted("urgente", &R::urgente),
        defaulted("notas", &R::notas),    defaulted("baixar", &R::baixar),
        required("pacotes", &R::pacotes),
    };
};
