#include "shell/support.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "https/https.hpp"
#include "identity.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "say.hpp"
#include "shell/entry.hpp"
#include "shell/helpers.hpp"
#include "text.hpp"

namespace tessaloom {
namespace {

constexpr std::size_t MESSAGE_LIMIT = 8000;
constexpr std::size_t SYSTEM_LIMIT = 80;
constexpr std::uintmax_t LOG_TAIL = 65536;
constexpr std::size_t LOG_LINES = 200;
constexpr std::size_t EXCERPT_LIMIT = 20000;
constexpr std::string_view TICKETS_PATH = "/api/public/v1/support/tickets";
constexpr std::size_t MAX_ANSWER = 1 << 20;  // a longer answer counts as not JSON

// Decodes one scalar value of valid UTF-8 at `i` and moves past it.
char32_t next_scalar(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char first = byte(i);
    int extra = first < 0x80 ? 0 : first < 0xE0 ? 1 : first < 0xF0 ? 2 : 3;
    char32_t value = extra == 0 ? first : first & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k)
        value = (value << 6) | (byte(i + k) & 0x3F);
    i += 1 + extra;
    return value;
}

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Without the Unicode white space at either end.
std::string_view trim(std::string_view text) {
    std::size_t first = text.size(), last = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        if (!unicode_space(next_scalar(text, i))) {
            first = std::min(first, at);
            last = i;
        }
    }
    return first >= last ? std::string_view() : text.substr(first, last - first);
}

bool blank(std::string_view text) {
    return trim(text).empty();
}

std::string_view last_scalars(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = text.size(); i-- > 0;) {
        bool starts_scalar = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_scalar && ++count == limit)
            return text.substr(i);
    }
    return text;
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    if (what.empty())
        return text;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size())
        out.append(text, from, at - from).append(with);
    return out.append(text, from);
}

bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of a home-folder prefix at the start of `text`: "/Users/", "/home/" or a drive
// form "C:\Users\"; 0 when none begins there.
std::size_t home_prefix(std::string_view text) {
    for (std::string_view prefix : {"/users/", "/home/"})
        if (kiv::text::starts_with_folded(text, prefix))
            return prefix.size();
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    if (text.size() >= 9 && ascii_letter(text[0]) && text[1] == ':' && separator(text[2]) &&
        kiv::text::starts_with_folded(text.substr(3), "users") && separator(text[8]))
        return 9;
    return 0;
}

bool ends_user_name(char c) {
    return std::string_view("\n \"'),/:\\]").find(c) != std::string_view::npos;
}

std::string hide_user_folders(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t prefix = home_prefix(text.substr(i));
        std::size_t end = i + prefix;
        while (prefix && end < text.size() && !ends_user_name(text[end]))
            ++end;
        if (prefix && end > i + prefix) {
            out += "~";
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool token_char(char c) {
    return ascii_letter(c) || (c >= '0' && c <= '9') ||
           std::string_view("+-./=_").find(c) != std::string_view::npos;
}

bool secret_part(std::string_view part) {
    if (part.size() >= 12 && part.starts_with("eyJ"))
        return true;
    if (part.size() < 24)
        return false;
    auto count = [&](auto test) { return std::count_if(part.begin(), part.end(), test); };
    bool hex = count([](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }) ==
               std::ptrdiff_t(part.size());
    auto digits = count([](char c) { return c >= '0' && c <= '9'; });
    auto upper = count([](char c) { return c >= 'A' && c <= 'Z'; });
    auto lower = count([](char c) { return c >= 'a' && c <= 'z'; });
    return hex || digits >= 3 || (upper >= 3 && lower >= 3);
}

bool secret_token(std::string_view token) {
    for (std::size_t from = 0; from <= token.size();) {
        std::size_t dot = std::min(token.find('.', from), token.size());
        if (secret_part(token.substr(from, dot - from)))
            return true;
        from = dot + 1;
    }
    return false;
}

std::string hide_tokens(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (!token_char(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && token_char(text[end]))
            ++end;
        auto token = text.substr(i, end - i);
        out += secret_token(token) ? std::string_view("[código]") : token;
        i = end;
    }
    return out;
}

std::optional<std::string> read_tail(const std::filesystem::path& path, bool& cut) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(0, std::ios::end);
    auto length = static_cast<std::uintmax_t>(in.tellg());
    cut = length > LOG_TAIL;
    in.seekg(static_cast<std::streamoff>(cut ? length - LOG_TAIL : 0));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return kiv::text::repair_utf8(bytes);
}

std::string last_lines(std::string_view text, bool drop_first) {
    std::vector<std::string_view> lines;
    for (std::size_t from = 0; from < text.size();) {
        std::size_t end = std::min(text.find('\n', from), text.size());
        auto line = text.substr(from, end - from);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        from = end + 1;
    }
    if (drop_first && !lines.empty())
        lines.erase(lines.begin());
    std::size_t skip = lines.size() > LOG_LINES ? lines.size() - LOG_LINES : 0;
    std::string out;
    for (std::size_t k = skip; k < lines.size(); ++k)
        out.append(k > skip ? "\n" : "").append(lines[k]);
    return out;
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !kiv::text::is_utf8(value))
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> read_os_release() {
    std::ifstream in("/etc/os-release");
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string os_release_field(std::string_view text, std::string_view key) {
    for (std::size_t from = 0; from < text.size();) {
        std::size_t end = std::min(text.find('\n', from), text.size());
        auto line = text.substr(from, end - from);
        from = end + 1;
        if (!line.starts_with(key) || line.substr(key.size(), 1) != "=")
            continue;
        auto value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

std::string machine_word() {
    utsname names{};
    if (::uname(&names) != 0)
        return "x64";
    std::string_view machine = names.machine;
    return machine == "aarch64" ? "arm64" : machine == "x86_64" ? "x64" : std::string(machine);
}

std::optional<std::string> own_identifier() {
    auto identity = kiv::identity::Identity::load_or_create();
    if (!identity)
        return std::nullopt;
    return identity->public_key;
}

std::optional<std::string> home_folder() {
    auto home = env_text("HOME");
    return home ? home : env_text("USERPROFILE");
}

std::string error_code_for(long status) {
    switch (status) {
        case 404:
            return "product_not_found";
        case 422:
            return "validation_error";
        case 429:
            return "rate_limited";
        default:
            return "error";
    }
}

const kiv::json::Value* at(const kiv::json::Value& root, std::string_view outer,
                           std::string_view inner) {
    const auto* object = root.find(outer);
    return object ? object->find(inner) : nullptr;
}

std::optional<std::string> text_at(const kiv::json::Value* value) {
    if (!value)
        return std::nullopt;
    if (const auto* text = value->get<std::string>())
        return *text;
    return std::nullopt;
}

}  // namespace

std::string support_receipt_json(const Recibo& recibo) {
    return fmt::format(R"({{"numero":{},"confirmacao":{}}})",
                       recibo.numero ? std::to_string(*recibo.numero) : "null",
                       recibo.confirmacao ? "true" : "false");
}

bool support_address_ok(std::string_view address) {
    auto at_sign = address.find('@');
    if (address.size() > 254 || at_sign == std::string_view::npos || at_sign == 0 ||
        address.find('@', at_sign + 1) != std::string_view::npos)
        return false;
    for (std::size_t i = 0; i < address.size();)
        if (unicode_space(next_scalar(address, i)))
            return false;
    auto domain = address.substr(at_sign + 1);
    if (domain.find('.') == std::string_view::npos)
        return false;
    return !domain.starts_with('.') && !domain.ends_with('.') &&
           domain.find("..") == std::string_view::npos;
}

std::string support_kind(const std::string& tipo) {
    for (std::string_view kind : {"bug", "incident", "question", "billing", "refund", "other"})
        if (tipo == kind)
            return tipo;
    return "other";
}

std::string support_language(std::string_view idioma) {
    std::string lower(idioma);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower.size() >= 2 && lower.starts_with("pt"))
        return "pt";
    if (lower.size() >= 2 && lower.starts_with("es"))
        return "es";
    return "en";
}

std::string support_system_text(std::optional<std::string> os_release, std::string_view arch) {
    std::string system = "Linux";
    if (os_release) {
        auto name = os_release_field(*os_release, "NAME");
        auto version = os_release_field(*os_release, "VERSION_ID");
        if (!blank(name))
            system = std::string(trim(fmt::format("{} {}", trim(name), trim(version))));
    }
    return std::string(first_scalars(fmt::format("{} {}", system, arch), SYSTEM_LIMIT));
}

std::string clean_log_text(std::string text, const std::optional<std::string>& identifier,
                           const std::optional<std::string>& home) {
    if (identifier)
        text = replace_all(std::move(text), *identifier, "[oculto]");
    if (home && home->size() >= 4 && !blank(*home))
        text = replace_all(std::move(text), *home, "~");
    return hide_tokens(hide_user_folders(text));
}

std::optional<std::string> support_log_excerpt(const std::filesystem::path& log,
                                               std::optional<std::string> identifier,
                                               std::optional<std::string> home) {
    bool cut = false;
    auto tail = read_tail(log, cut);
    if (!tail)
        return std::nullopt;
    auto cleaned = clean_log_text(last_lines(*tail, cut), identifier, home);
    std::string excerpt(last_scalars(cleaned, EXCERPT_LIMIT));
    if (blank(excerpt))
        return std::nullopt;
    return excerpt;
}

std::string support_body(const Pedido& pedido, std::string_view version, std::string_view os,
                         const std::optional<std::string>& log) {
    std::map<std::string, std::string> fields{
        {"app_version", std::string(version)},
        {"channel", "app"},
        {"email", std::string(trim(pedido.email))},
        {"kind", support_kind(pedido.tipo)},
        {"lang", support_language(pedido.idioma)},
        {"message", std::string(first_scalars(trim(pedido.mensagem), MESSAGE_LIMIT))},
        {"os", std::string(os)},
        {"product", "tessaloom"},
        {"website", ""}};
    if (log)
        fields.emplace("log", *log);
    kiv::json::Writer writer(kiv::json::Style::Indented);
    writer.begin_object();
    for (const auto& [key, value] : fields) {
        writer.key(key);
        writer.string(value);
    }
    writer.end_object();
    return std::move(writer).finish().value_or("{}");
}

std::string support_url() {
    auto set = env_text("TESSALOOM_SUPORTE_URL");
    std::string base = set && !blank(*set) ? *set : std::string(TESSALOOM_SUPORTE_BASE);
    while (base.ends_with('/'))
        base.pop_back();
    return fmt::format("{}{}", base, TICKETS_PATH);
}

kiv::Result<Recibo> read_support_answer(long status, std::string_view body) {
    auto parsed = kiv::json::parse(body);
    kiv::json::Value answer = parsed ? std::move(*parsed) : kiv::json::Value{};
    if (!kiv::https::is_success(status)) {
        auto code = text_at(at(answer, "error", "code")).value_or(error_code_for(status));
        auto message = text_at(at(answer, "error", "message")).value_or("");
        kiv::say(fmt::format("suporte: o servidor respondeu {} ({})", status,
                             kiv::text::escape_control(code)));
        return kiv::fail(fmt::format("{}: {}", code, message));
    }
    Recibo recibo;
    if (const auto* number = at(answer, "ticket", "number"))
        if (const auto* whole = number->get<std::uint64_t>())
            recibo.numero = *whole;
    if (const auto* ack = answer.find("ack_sent"))
        if (const auto* yes = ack->get<bool>())
            recibo.confirmacao = *yes;
    kiv::say(fmt::format("suporte: pedido nº {} enviado",
                         recibo.numero ? std::to_string(*recibo.numero) : "?"));
    return recibo;
}

kiv::Result<Recibo> send_support_ticket(Pedido pedido) {
    if (!support_address_ok(trim(pedido.email)))
        return kiv::fail("invalid_email: e-mail inválido");
    if (blank(pedido.mensagem))
        return kiv::fail("validation_error: mensagem vazia");
    std::optional<std::string> log;
    if (pedido.registro)
        log = support_log_excerpt(kiv::log_path(), own_identifier(), home_folder());
    kiv::https::Request request;
    request.url = support_url();
    request.post_body =
        support_body(pedido, VERSION, support_system_text(read_os_release(), machine_word()), log);
    request.headers = {"Content-Type: application/json; charset=utf-8"};
    request.limits.total = std::chrono::seconds(15);
    request.limits.max_redirects = 0;
    request.limits.max_body = MAX_ANSWER;
    request.limits.cut_long_body = true;
    auto response = kiv::https::send(request);
    if (!response)
        return kiv::fail(fmt::format("offline: {}", response.error().text()));
    return read_support_answer(response->status, response->cut ? "" : response->body);
}

}  // namespace tessaloom
