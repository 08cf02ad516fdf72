#include "update/manifest.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "json/escape.hpp"
#include "update/base64url.hpp"
#include "update/ed25519.hpp"

namespace kiv::update {
namespace {

constexpr std::string_view BLANKS = " \t\n\r\f\v";

std::string_view trimmed(std::string_view text) {
    auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Result<std::vector<std::uint8_t>> decode_key(std::string_view key_text) {
    auto key = base64url_decode(key_text);
    if (!key)
        return key;
    if (key->size() != 32 || !is_curve_point(*key))
        return fail("chave pública inválida");
    return key;
}

Result<std::vector<std::uint8_t>> decode_signature(std::string_view text) {
    auto signature = base64url_decode(trimmed(text));
    if (!signature)
        return fail("assinatura ilegível", signature.error());
    if (signature->size() != 64)
        return fail("assinatura com tamanho errado");
    return signature;
}

bool is_hex_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

Result<void> check_file(const FileEntry& file) {
    if (!is_safe_name(file.nome))
        return fail(fmt::format("nome de arquivo recusado: {}", quote_name(file.nome)));
    if (!is_hex_digest(file.sha256))
        return fail(fmt::format("sha256 inválido para {}", file.nome));
    if (file.tamanho < 1 || file.tamanho > MAX_FILE_BYTES)
        return fail(fmt::format("tamanho recusado para {}", file.nome));
    return {};
}

std::uint64_t leading_number(std::string_view piece) {
    auto end = std::find_if(piece.begin(), piece.end(), [](char c) { return c < '0' || c > '9'; });
    std::uint64_t value = 0;
    auto [ptr, error] = std::from_chars(piece.data(), piece.data() + (end - piece.begin()), value);
    (void)ptr;
    return error == std::errc() ? value : 0;
}

}  // namespace

std::string quote_name(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

bool is_safe_name(std::string_view name) {
    return !name.empty() && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
           });
}

Result<Manifest> verify(std::string_view text, std::string_view key_text) {
    auto envelope = json::decode<Envelope>(text);
    if (!envelope)
        return fail("manifesto ilegível", envelope.error());
    auto key = decode_key(key_text);
    if (!key)
        return std::unexpected(key.error());
    auto signature = decode_signature(envelope->assinatura);
    if (!signature)
        return std::unexpected(signature.error());
    // Over the text as served: nothing is decoded before its signature holds.
    if (!ed25519_verify(*key, bytes_of(envelope->dados), *signature))
        return fail("assinatura do manifesto não confere");
    auto data = base64url_decode(trimmed(envelope->dados));
    if (!data)
        return std::unexpected(data.error());
    auto manifest = json::decode<Manifest>(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!manifest)
        return fail("dados do manifesto inválidos", manifest.error());
    if (auto checked = check_manifest(*manifest); !checked)
        return std::unexpected(checked.error());
    return manifest;
}

Result<void> check_manifest(const Manifest& manifest) {
    if (manifest.produto != "tessaloom")
        return fail(fmt::format("manifesto de outro produto: {}", manifest.produto));
    // The version names the staging folder, so it must also be one safe path component.
    if (parse_version(manifest.versao) == Version{0, 0, 0} || !is_safe_name(manifest.versao))
        return fail(fmt::format("versão inválida no manifesto: {}", manifest.versao));
    for (const auto& [platform, package] : manifest.pacotes) {
        if (package.arquivos.empty())
            return fail(fmt::format("pacote vazio para {}", platform));
        for (const auto& file : package.arquivos) {
            if (auto checked = check_file(file); !checked)
                return checked;
        }
    }
    return {};
}

Version parse_version(std::string_view text) {
    text = trimmed(text);
    while (text.starts_with('v'))
        text.remove_prefix(1);
    Version version{0, 0, 0};
    for (std::size_t i = 0; i < version.size(); ++i) {
        auto dot = text.find('.');
        version[i] = leading_number(text.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return version;
}

bool is_newer(std::string_view a, std::string_view b) {
    return parse_version(a) > parse_version(b);
}

}  // namespace kiv::update
