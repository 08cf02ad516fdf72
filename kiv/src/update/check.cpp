#include "update/check.hpp"

#include <fmt/format.h>

#include "https/https.hpp"
#include "say.hpp"
#include "text.hpp"
#include "update/bundle.hpp"
#include "update/stage.hpp"

namespace kiv::update {
namespace {

constexpr std::chrono::milliseconds MANIFEST_EXCHANGE{20000};

https::Request manifest_request(std::string url) {
    https::Request request{std::move(url), std::nullopt, {}, {}};
    request.limits.total = MANIFEST_EXCHANGE;
    request.limits.max_redirects = MAX_REDIRECTS;
    request.limits.max_body = MAX_MANIFEST_BYTES;
    return request;
}

// Why the program cannot replace itself where it lies, if it cannot.
std::optional<std::string> location_problem(const std::filesystem::path& bundle) {
    auto parent = bundle.parent_path();
    if (!parent.empty() && !can_write(parent))
        return fmt::format("sem permissão em {}", parent.string());
    return std::nullopt;
}

Status check_location(const std::string& running_version, const std::string& reason) {
    auto manifest = fetch_manifest();
    Status fresh = Mover{};
    if (manifest && is_newer(manifest->versao, running_version))
        fresh = Mover{manifest->versao};
    if (state() != fresh)
        sayf("atualização: o app precisa ir para ~/.local/opt ({})", reason);
    set_status(fresh);
    return fresh;
}

// A signed manifest older than one already verified in this process is a rollback.
bool is_rollback(const Manifest& manifest) {
    const auto offered = parse_version(manifest.versao);
    auto newest = with_ledger([&](Ledger& ledger) {
        if (!ledger.newest_seen || offered > *ledger.newest_seen)
            ledger.newest_seen = offered;
        return *ledger.newest_seen;
    });
    if (offered >= newest)
        return false;
    sayf("atualização: manifesto da versão {} ignorado, mais antigo que um já conferido",
         manifest.versao);
    return true;
}

// The staged release of this version, when its bundle is still there.
bool is_staged(const std::string& versao) {
    return with_ledger([&](Ledger& ledger) {
        return ledger.ready && ledger.ready->versao == versao &&
               is_real_folder(staged_bundle(ledger.ready->folder));
    });
}

bool has_given_up(const std::string& versao) {
    return with_ledger([&](Ledger& ledger) {
        return ledger.failed_version == versao && ledger.failures >= MAX_FAILURES;
    });
}

Status settle(Status status) {
    set_status(status);
    return status;
}

Result<Status> download(const Manifest& manifest, const std::filesystem::path& bundle) {
    const auto& package = manifest.pacotes.find(std::string(PLATFORM));
    if (package == manifest.pacotes.end())
        return settle(Nada{});
    auto staged = download_and_stage(manifest.versao, manifest.notas, package->second, bundle);
    if (!staged) {
        sayf("atualização {} não baixada: {}", manifest.versao, staged.error().chain());
        settle(record_failure(manifest.versao, manifest.baixar,
                              Disponivel{manifest.versao, manifest.notas}));
        return std::unexpected(staged.error());
    }
    with_ledger([&](Ledger& ledger) { ledger.ready = Ready{manifest.versao, *staged}; });
    sayf("atualização {} baixada e conferida", manifest.versao);
    return settle(Pronta{manifest.versao, manifest.notas});
}

}  // namespace

Result<Manifest> fetch_manifest() {
    auto url = manifest_url();
    if (!url)
        return fail("sem resposta do site", Error("nenhum endereço de atualização configurado"));
    std::string body;
    bool body_failed = false;
    auto status = https::stream(
        manifest_request(*url), [&](std::span<const std::uint8_t> bytes) -> Result<void> {
            if (body.size() + bytes.size() > MAX_MANIFEST_BYTES) {
                body_failed = true;
                return fail(fmt::format("mais de {} bytes", MAX_MANIFEST_BYTES));
            }
            body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return {};
        });
    if (!status && (body_failed || !body.empty()))
        return fail("manifesto não lido", status.error());
    if (!status)
        return fail("sem resposta do site", status.error());
    if (!https::is_success(*status))
        return fail("sem resposta do site", Error(fmt::format("HTTP {}", *status)));
    if (!text::is_utf8(body))
        return fail("manifesto não lido", Error("o texto não é UTF-8"));
    return verify(body, verification_key());
}

Result<Status> check(const std::string& running_version, bool download_wanted) {
    auto operation = take_operation_lock();
    auto bundle = bundle_path();
    if (bundle) {
        if (auto reason = location_problem(*bundle))
            return check_location(running_version, *reason);
    }
    auto manifest = fetch_manifest();
    if (!manifest) {
        sayf("atualização: a verificação falhou: {}", manifest.error().chain());
        return std::unexpected(manifest.error());
    }
    if (!is_newer(manifest->versao, running_version))
        return settle(Nada{});
    if (is_rollback(*manifest))
        return state();
    with_ledger([&](Ledger& ledger) { ledger.manifest = *manifest; });
    if (has_given_up(manifest->versao))
        return settle(Manual{manifest->versao, manifest->baixar});
    if (is_staged(manifest->versao))
        return settle(Pronta{manifest->versao, manifest->notas});
    // Outside a bundle nothing could install a download: the user is told, nothing is fetched.
    if (!download_wanted || !bundle)
        return settle(Disponivel{manifest->versao, manifest->notas});
    return download(*manifest, *bundle);
}

}  // namespace kiv::update
