#include "identity.hpp"

#include <openssl/evp.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "file.hpp"
#include "hex.hpp"
#include "home.hpp"
#include "json/record.hpp"
#include "noise/noise.hpp"
#include "peers.hpp"
#include "say.hpp"
#include "text.hpp"

template <>
struct kiv::json::Record<kiv::identity::Identity> {
    using I = identity::Identity;
    static constexpr std::string_view name = "Identity";
    static constexpr auto fields = std::tuple{
        required("name", &I::name),
        required("private_key", &I::private_key).redacted(),
        required("public_key", &I::public_key),
        optional("machine", &I::machine).omitted_when_empty(),
    };
};

namespace kiv::identity {
namespace {

// Hashed in front of the machine's own identifier, so the stored value does not reveal it.
constexpr std::string_view MACHINE_PREFIX = "kiv-device";
static_assert(MACHINE_PREFIX.size() == 10);

// Where the system keeps its machine identifier, in order of preference.
constexpr const char* MACHINE_ID_FILES[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

constexpr std::string_view LOCAL_SUFFIX = ".local";

constexpr std::string_view MOVED_FOLDER_LINE =
    "esta pasta de configuração veio de outro computador; este aqui vira um aparelho novo e "
    "precisa ser pareado";

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<std::string> machine_source() {
    if (auto value = env_utf8("KIV_MACHINE"))
        return value;
    for (const char* path : MACHINE_ID_FILES) {
        auto content = file::read(path);
        if (content && !trimmed(*content).empty())
            return text::repair_utf8(*content);
    }
    return std::nullopt;
}

Identity with_keys(std::string name, std::optional<std::string> machine,
                   const noise::KeyPair& keys) {
    return Identity{std::move(name), hex::encode(keys.private_key.view()),
                    hex::encode(keys.public_key), std::move(machine)};
}

// Serialises creation and renewal so that callers of one process end up with the same keys.
std::mutex& identity_lock() {
    static std::mutex lock;
    return lock;
}

// The file cannot be read at all; the cause is named, as it is all the user has to go on.
Error reading_failed(const Error& cause) {
    return Error(fmt::format("lendo identity.json: {}", cause.text()), cause);
}

Result<Identity> create_in(const std::filesystem::path& folder, const std::filesystem::path& file,
                           const std::optional<std::string>& machine) {
    if (auto created = file::create_folder(folder); !created)
        return fail("criando pasta de configuração", created.error());
    return Identity::generate(file, device_name(), machine);
}

// Why the keys cannot work: a private key that is not 64 hexadecimal digits, or a
// public key that is not its own. Such an identity would advertise itself and then fail every
// handshake, so it stops the start instead.
std::optional<std::string> key_fault(const Identity& identity) {
    noise::SecretKey private_key;
    if (!hex::decode_into(identity.private_key, std::span(private_key.data(), private_key.size())))
        return "a chave privada não tem 64 dígitos hexadecimais";
    auto public_key = noise::x25519_public(private_key);
    if (!public_key)
        return public_key.error().text();
    if (hex::encode(*public_key) != identity.public_key)
        return "a chave pública não corresponde à chave privada";
    return std::nullopt;
}

Result<Identity> parse_stored(const std::string& bytes) {
    if (!text::is_utf8(bytes))
        return fail(reading_failed(Error("stream did not contain valid UTF-8")));
    auto parsed = parse_identity(bytes);
    if (!parsed)
        return fail("identity.json inválido", parsed.error());
    if (auto fault = key_fault(*parsed))
        return fail(fmt::format("identity.json inválido: {}", *fault));
    return parsed;
}

}  // namespace

Result<Identity> Identity::load_or_create() {
    return load_or_create_in(home(), machine_id());
}

Result<Identity> Identity::generate(const std::filesystem::path& file, std::string name,
                                    std::optional<std::string> machine) {
    auto keys = noise::generate_keypair();
    if (!keys)
        return std::unexpected(keys.error());
    auto identity = with_keys(std::move(name), std::move(machine), *keys);
    if (auto written = write_identity(file, identity); !written)
        return std::unexpected(written.error());
    return identity;
}

Result<Identity> load_or_create_in(const std::filesystem::path& folder,
                                   const std::optional<std::string>& machine) {
    auto file = folder / "identity.json";
    std::lock_guard guard(identity_lock());
    auto bytes = file::read_if_present(file);
    if (!bytes)
        return fail(reading_failed(bytes.error()));
    if (!*bytes)
        return create_in(folder, file, machine);
    auto stored = parse_stored(**bytes);
    if (!stored || !machine || stored->machine == machine)
        return stored;
    if (!stored->machine) {
        stored->machine = machine;
        if (auto written = write_identity(file, *stored); !written)
            return std::unexpected(written.error());
        return stored;
    }
    say(MOVED_FOLDER_LINE);
    delete_peers_in(folder);
    return Identity::generate(file, std::move(stored->name), machine);
}

Result<void> write_identity(const std::filesystem::path& file, const Identity& identity) {
    auto temporary = std::filesystem::path(file).replace_extension("json.novo");
    return file::write_replacing(file, temporary, identity_json(identity),
                                 file::Access::owner_only);
}

std::string identity_json(const Identity& identity) {
    return json::encode(identity, json::Style::Indented).value_or(std::string());
}

Result<Identity> parse_identity(std::string_view text) {
    return json::decode<Identity>(text);
}

std::optional<std::string> machine_id() {
    static const std::optional<std::string> computed = []() -> std::optional<std::string> {
        auto source = machine_source();
        if (!source)
            return std::nullopt;
        return machine_id_of(*source);
    }();
    return computed;
}

std::string machine_id_of(std::string_view source) {
    std::string input(MACHINE_PREFIX);
    input.append(trimmed(source));
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return hex::encode(digest);
}

std::string device_name() {
    if (auto name = env_utf8("KIV_NAME"))
        return *name;
    utsname system{};
    if (::uname(&system) != 0)
        return {};
    return without_local_suffix(text::from_system(system.nodename));
}

std::string without_local_suffix(std::string node_name) {
    while (node_name.ends_with(LOCAL_SUFFIX))
        node_name.resize(node_name.size() - LOCAL_SUFFIX.size());
    return node_name;
}

std::string short_id(std::string_view id) {
    return std::string(id.substr(0, 8));
}

}  // namespace kiv::identity
