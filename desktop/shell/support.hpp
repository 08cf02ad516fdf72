// Support requests from the help section: the request record, its checks, the JSON body with a
// cleaned excerpt of the log (no identifier, home folder, user name or secret-looking token
// leaves the machine), one HTTPS POST to the support service, and the receipt or error text.
// The service's base address is a build setting whose default lies under a reserved domain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json/record.hpp"

namespace tessaloom {

struct Pedido {
    std::string tipo;
    std::string email;
    std::string mensagem;
    std::string idioma;
    bool registro = false;
};

struct Recibo {
    std::optional<std::uint64_t> numero;
    bool confirmacao = false;
};

// {"numero":…,"confirmacao":…}
std::string support_receipt_json(const Recibo& recibo);

// Blocks for at most the 15 s of the exchange; the error text starts with its code and a colon.
kiv::Result<Recibo> send_support_ticket(Pedido pedido);

// The parts, for tests.
bool support_address_ok(std::string_view trimmed);
std::string support_kind(const std::string& tipo);
std::string support_language(std::string_view idioma);
// "{NAME} {VERSION_ID} {arch}" from an os-release text ("Linux" when there is none), cut to 80.
std::string support_system_text(std::optional<std::string> os_release, std::string_view arch);
// The last 200 lines of the last 64 KiB of the log file, cleaned; nothing when it is missing
// or cleans down to blanks.
std::optional<std::string> support_log_excerpt(const std::filesystem::path& log,
                                               std::optional<std::string> identifier,
                                               std::optional<std::string> home);
std::string clean_log_text(std::string text, const std::optional<std::string>& identifier,
                           const std::optional<std::string>& home);
// The request body: sorted keys, two-space indentation.
std::string support_body(const Pedido& pedido, std::string_view version, std::string_view os,
                         const std::optional<std::string>& log);
// The tickets address from TESSALOOM_SUPORTE_URL or the built-in base.
std::string support_url();
kiv::Result<Recibo> read_support_answer(long status, std::string_view body);

}  // namespace tessaloom

template <>
struct kiv::json::Record<tessaloom::Pedido> {
    static constexpr std::string_view name = "Pedido";
    static constexpr auto fields = std::tuple{required("tipo", &tessaloom::Pedido::tipo),
                                              required("email", &tessaloom::Pedido::email),
                                              required("mensagem", &tessaloom::Pedido::mensagem),
                                              required("idioma", &tessaloom::Pedido::idioma),
                                              required("registro", &tessaloom::Pedido::registro)};
};
