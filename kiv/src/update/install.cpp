#include "update/install.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

#include <fmt/format.h>

#include "file.hpp"
#include "home.hpp"
#include "say.hpp"
#include "text.hpp"
#include "update/bundle.hpp"
#include "update/gnome_extension.hpp"
#include "update/stage.hpp"
#include "update/status.hpp"

extern char** environ;

namespace kiv::update {
namespace {

constexpr std::chrono::milliseconds POLL_PREVIOUS{150};

std::filesystem::path aside_name(const std::filesystem::path& current) {
    return current.parent_path() / fmt::format(".tessaloom-antigo-{}", ::getpid());
}

std::unexpected<Error> system_failure(std::string message) {
    return fail(std::move(message), Error(errno_text(errno)));
}

// The staged release, when the ledger has one whose bundle is still there.
std::optional<Ready> staged_release() {
    return with_ledger([](Ledger& ledger) -> std::optional<Ready> {
        if (ledger.ready && is_real_folder(staged_bundle(ledger.ready->folder)))
            return ledger.ready;
        return std::nullopt;
    });
}

Result<std::filesystem::path> swap_in(const Ready& ready) {
    auto bundle = bundle_path();
    if (!bundle)
        return bundle;
    if (auto swapped = swap_bundle(*bundle, staged_bundle(ready.folder)); !swapped)
        return std::unexpected(swapped.error());
    return bundle;
}

void count_failure(const std::string& versao, const std::string& baixar, const Error& error) {
    sayf("atualização {} não instalada: {}", versao, error.chain());
    Notes notes = with_ledger(
        [](Ledger& ledger) { return ledger.manifest ? ledger.manifest->notas : Notes{}; });
    Status answer = record_failure(versao, baixar, Pronta{versao, notes});
    if (std::holds_alternative<Manual>(answer))
        with_ledger([](Ledger& ledger) { ledger.ready.reset(); });
    set_status(std::move(answer));
}

// A process id that kill() takes as one process: 0 and values beyond pid_t name groups.
std::optional<pid_t> previous_pid(std::span<const std::string> args) {
    auto flag = std::find(args.begin(), args.end(), "--esperar");
    if (flag == args.end() || flag + 1 == args.end())
        return std::nullopt;
    std::string_view text = *(flag + 1);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    auto value = text::parse_decimal<std::uint32_t>(text);
    if (!value || *value == 0 || *value > static_cast<std::uint32_t>(INT_MAX))
        return std::nullopt;
    return static_cast<pid_t>(*value);
}

std::vector<std::string> own_command_line() {
    auto text = file::read("/proc/self/cmdline");
    std::vector<std::string> args;
    if (!text)
        return args;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\0', start);
        if (end == std::string::npos)
            end = text->size();
        args.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    if (!args.empty())
        args.erase(args.begin());  // the program's path
    return args;
}

}  // namespace

std::filesystem::path installed_marker() {
    return identity::home() / "atualizacao-instalada";
}

Result<std::filesystem::path> install_ready() {
    auto operation = take_operation_lock();
    auto ready = staged_release();
    if (!ready)
        return fail("nenhuma versão pronta");
    const std::string baixar = with_ledger([](Ledger& ledger) {
        return ledger.manifest ? ledger.manifest->baixar : default_download_page();
    });
    set_status(Instalando{ready->versao});
    sayf("instalando a atualização {}", ready->versao);
    auto bundle = swap_in(*ready);
    if (!bundle) {
        count_failure(ready->versao, baixar, bundle.error());
        return bundle;
    }
    relist_programs(*bundle);
    const auto marker = installed_marker();
    (void)file::write_replacing(marker, std::filesystem::path(marker).concat(".novo"),
                                ready->versao, file::Access::shared);
    return bundle;
}

Result<void> swap_bundle(const std::filesystem::path& current, const std::filesystem::path& fresh) {
    if (current.parent_path().empty())
        return fail("app sem pasta");
    const auto aside = aside_name(current);
    remove_tree(aside);
    if (::rename(current.c_str(), aside.c_str()) != 0)
        return fail(fmt::format("sem permissão para trocar {}", current.string()),
                    Error(errno_text(errno)));
    if (::rename(fresh.c_str(), current.c_str()) != 0) {
        // Another file system: copy instead.
        if (auto copied = copy_tree(fresh, current); !copied) {
            remove_tree(current);
            if (::rename(aside.c_str(), current.c_str()) != 0)
                return system_failure("não deu para voltar o app antigo");
            return fail("não deu para pôr o app novo no lugar", copied.error());
        }
    }
    remove_tree(aside);
    return {};
}

Result<void> relaunch(const std::filesystem::path& bundle, const std::vector<std::string>& extra,
                      const std::vector<std::string>& leading) {
    const auto program = bundle / "bin" / executable_path().filename();
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), leading.begin(), leading.end());
    args.push_back("--esperar");
    args.push_back(std::to_string(::getpid()));
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int error =
        posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return fail("não deu para reabrir o Tessaloom", Error(errno_text(error)));
    return {};
}

void wait_previous(std::chrono::milliseconds limit) {
    auto args = own_command_line();
    wait_previous(args, limit);
}

void wait_previous(std::span<const std::string> args, std::chrono::milliseconds limit) {
    auto pid = previous_pid(args);
    if (!pid)
        return;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::kill(*pid, 0) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Said so that the failed start that usually follows is explained.
            sayf("o processo anterior ({}) ainda roda; sigo sem esperar mais", *pid);
            return;
        }
        std::this_thread::sleep_for(POLL_PREVIOUS);
    }
}

std::optional<std::string> after_start(const std::string& running_version) {
    auto marker = file::read(installed_marker());
    if (!marker)
        return std::nullopt;
    ::unlink(installed_marker().c_str());
    remove_tree(staging_root());
    std::string version = *marker;
    version.erase(0, version.find_first_not_of(" \t\r\n\f\v"));
    version.erase(version.find_last_not_of(" \t\r\n\f\v") + 1);
    if (version != running_version) {
        sayf("a atualização para {} não ficou: abriu a {}", version, running_version);
        return std::nullopt;
    }
    sayf("atualizado para {}", running_version);
    return running_version;
}

}  // namespace kiv::update
