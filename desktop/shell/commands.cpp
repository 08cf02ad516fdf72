#include "shell/commands.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "audio/activity.hpp"
#include "audio/service.hpp"
#include "audio/settings.hpp"
#include "daemon/layout.hpp"
#include "home.hpp"
#include "identity.hpp"
#include "input/capture.hpp"
#include "input/geometry.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "say.hpp"
#include "shell/helpers.hpp"
#include "shell/launch.hpp"
#include "shell/msg_reader.hpp"
#include "shell/pairing.hpp"
#include "shell/phones.hpp"
#include "shell/pools.hpp"
#include "shell/qr.hpp"
#include "shell/records.hpp"
#include "shell/setup.hpp"
#include "shell/shared.hpp"
#include "shell/support.hpp"
#include "shell/texts.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"
#include "text.hpp"
#include "thread.hpp"
#include "transfer/downloads.hpp"
#include "update/install.hpp"
#include "update/move.hpp"
#include "update/prefs.hpp"
#include "update/status.hpp"

namespace tessaloom {
namespace {

using kiv::Result;

const std::string NONE = "null";

std::string json_string(std::string_view text) {
    std::string out;
    kiv::json::append_string(out, text);
    return out;
}

std::string json_bool(bool b) {
    return b ? "true" : "false";
}

Result<std::string> done(Result<void> outcome) {
    if (!outcome)
        return std::unexpected(outcome.error());
    return NONE;
}

kiv::daemon::Daemon& daemon_of(const Run& run) {
    return run.context.shared->daemon;
}

// ---- direct commands -------------------------------------------------------------------------

Result<std::string> som(const Run&) {
    return sound_json(kiv::audio::load_settings(), kiv::audio::activity());
}

Result<std::string> info(const Run& run) {
    InfoFacts facts;
    facts.log = kiv::text::repair_utf8(kiv::log_path().string());
    facts.downloads = kiv::text::repair_utf8(kiv::transfer::downloads_dir().string());
    facts.accessibility = accessibility_trusted();
    facts.gnome_extension = accessibility_is_gnome_extension();
    facts.autostart = run.context.host.start_at_login().value_or(false);
    facts.update = kiv::update::state();
    facts.update_auto = kiv::update::auto_update();
    return info_json(facts);
}

Result<std::string> estado(const Run& run) {
    return kiv::daemon::status_json(daemon_of(run).status());
}

Result<std::string> aplicar(const Run& run) {
    auto applied = daemon_of(run).apply(run.args.settings("ajustes"));
    if (!applied)
        return std::unexpected(applied.error());
    return NONE;
}

Result<std::string> esquecer(const Run& run) {
    return done(daemon_of(run).forget(run.args.text("dispositivo")));
}

Result<std::string> devolver(const Run& run) {
    kiv::input::capture_set_peer(std::nullopt);
    kiv::daemon::refresh_layout(*daemon_of(run).state());
    return NONE;
}

constexpr std::size_t LOG_LINE_LIMIT = 500;

// A page's line is cut, then its control characters escaped, so it cannot forge log lines.
Result<std::string> registrar(const Run& run) {
    kiv::say(kiv::text::escape_control(first_scalars(run.args.text("texto"), LOG_LINE_LIMIT)));
    return NONE;
}

Result<std::string> abrir_link(const Run& run) {
    const auto& url = run.args.text("url");
    if (url_allowed(url))
        launcher()(launcher_argv(url));
    return NONE;
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto base = std::filesystem::weakly_canonical(std::filesystem::absolute(folder));
    auto [end, _] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return end == base.end();
}

// Only what the pages pass is acted on: places in the received-files folder or the
// configuration folder. Nothing is launched but a folder.
Result<std::string> abrir_pasta(const Run& run) {
    auto downloads = std::filesystem::absolute(kiv::transfer::downloads_dir());
    auto given = run.args.optional_text("caminho");
    if (!given) {
        std::error_code ignored;
        std::filesystem::create_directories(downloads, ignored);
        launcher()(launcher_argv(file_uri(downloads)));
        return NONE;
    }
    auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(*given));
    if (!inside(path, downloads) && !inside(path, kiv::identity::home())) {
        kiv::debugf("interface: abrir_pasta ignorou {}", kiv::text::escape_control(*given));
        return NONE;
    }
    launcher()(launcher_argv(reveal_plan(path, path_kind(path)).folder_uri));
    return NONE;
}

Result<std::string> som_ajustar(const Run& run) {
    double volume = run.args.number("volume");
    kiv::audio::Adjustment change{run.args.flag("ligado"), run.args.flag("silenciar"),
                                  std::isfinite(volume) ? volume : 1.0};
    auto adjusted = kiv::audio::adjust(change);
    if (!adjusted)
        return std::unexpected(adjusted.error());
    return NONE;
}

Result<std::string> celular_pedir(const Run& run) {
    return done(daemon_of(run).ask_mirror(run.args.text("id")));
}

Result<std::string> parear_iniciar(const Run& run) {
    start_pairing(run.context);
    return NONE;
}

Result<std::string> parear_responder(const Run& run) {
    answer_pairing(*run.context.shared, run.args.flag("sim"));
    return NONE;
}

Result<std::string> parear_cancelar(const Run& run) {
    cancel_pairing(*run.context.shared);
    return NONE;
}

Result<std::string> codigo_qr(const Run& run) {
    auto identity = kiv::identity::Identity::load_or_create();
    if (!identity)
        return std::unexpected(identity.error());
    auto addresses = local_ipv4_addresses();
    if (addresses.empty())
        return kiv::fail("sem_rede");
    auto svg = qr_svg(
        pairing_link(identity->public_key, identity->name, addresses, run.args.port("porta")));
    if (!svg)
        return std::unexpected(svg.error());
    return json_string(*svg);
}

Result<std::string> celular_conectar(const Run& run) {
    std::shared_ptr<PageChannel> channel =
        run.context.host.page_channel(run.window, run.args.value("canal"));
    auto info = connect_phone(run.context, run.args.text("id"), std::move(channel));
    return info ? phone_info_json(*info) : NONE;
}

Result<std::string> celular_controle(const Run& run) {
    auto msg = msg_from_value(run.args.value("mensagem"));
    if (!msg)
        return std::unexpected(msg.error());
    return done(kiv::mirror::control(run.args.text("id"), *msg));
}

// On GNOME, "ativa" when the extension works at once, "sair_e_entrar" when it waits for the next
// login; null elsewhere. A task: the shell may take seconds to switch the extension on.
Result<std::string> pedir_acessibilidade(const Run&) {
    auto installed = ensure_accessibility();
    if (!installed)
        return std::unexpected(installed.error());
    if (!*installed)
        return NONE;
    return **installed == kiv::update::Installed::ActiveNow ? R"("ativa")" : R"("sair_e_entrar")";
}

Result<std::string> atualizacao_procurar(const Run&) {
    poke_update_thread(false);
    return NONE;
}

Result<std::string> atualizacao_automatica(const Run& run) {
    bool on = run.args.flag("ligado");
    if (auto stored = kiv::update::set_auto_update(on); !stored)
        return std::unexpected(stored.error());
    if (on)
        poke_update_thread(false);
    return json_bool(kiv::update::auto_update());
}

// ---- task commands -------------------------------------------------------------------------

Result<std::string> abrir(const Run& run) {
    const auto& label = run.args.text("janela");
    kiv::say(fmt::format("interface: abrir {}", label));
    show_window(run.context, label, run.args.optional_text("secao"));
    return NONE;
}

constexpr double PANEL_WIDTH = 356;
// The least height a page may fit its window to.
constexpr double LOWEST_FIT = 200;

Result<std::string> ajustar_painel(const Run& run) {
    if (run.window != "painel")
        return NONE;
    double height = std::clamp(run.args.number("altura"), LOWEST_FIT, 900.0);
    run.context.host.set_inner_size(run.window, {PANEL_WIDTH, height});
    return NONE;
}

constexpr double UNKNOWN_MONITOR_LIMIT = 900;

// The window takes the height asked, up to its monitor's work area (less 40). A window the user
// can resize only grows, so the size the user gave it stays; the others fit their content.
Result<std::string> ajustar_janela(const Run& run) {
    Host& host = run.context.host;
    if (run.window == "painel")
        return NONE;
    auto inner = host.inner_size(run.window);
    if (!inner)
        return NONE;
    double scale = host.scale(run.window).value_or(1.0);
    if (!(scale > 0))
        scale = 1.0;
    auto monitor = host.window_monitor(run.window);
    double limit = monitor ? monitor->work_area.height / scale - 40 : UNKNOWN_MONITOR_LIMIT;
    double target = std::min(run.args.number("altura"), limit);
    bool grow_only = window_options(run.window, std::nullopt).resizable;
    if (target > inner->height + 1 || (!grow_only && target < inner->height - 1))
        host.set_inner_size(run.window, {inner->width, std::max(target, LOWEST_FIT)});
    return NONE;
}

constexpr double OVERLAY_SIZE = 220;

WindowOptions overlay_options(const std::string& label) {
    return floating_options(label, "index.html#" + label, {OVERLAY_SIZE, OVERLAY_SIZE});
}

// A window is shown once its page has painted, which may take seconds on a busy machine: the
// overlay's life counts from then, or it could go before anyone saw it.
void wait_until_shown(Host& host, const std::string& label) {
    constexpr auto POLL = std::chrono::milliseconds(50);
    constexpr auto LONGEST = std::chrono::seconds(30);
    for (auto waited = std::chrono::milliseconds(0); waited < LONGEST; waited += POLL) {
        auto visible = host.is_visible(label);
        if (!visible || *visible)
            return;
        std::this_thread::sleep_for(POLL);
    }
}

// Destroys the overlay after its life once shown; when no thread can wait for that, at once.
void close_identify_overlays(Host& host, const std::string& label) {
    auto delay = command_timing().overlay_life;
    auto started = kiv::spawn([&host, label, delay] {
        wait_until_shown(host, label);
        std::this_thread::sleep_for(delay);
        host.destroy(label);
    });
    if (!started)
        host.destroy(label);
}

Result<std::string> identificar(const Run& run) {
    Host& host = run.context.host;
    for (const auto& screen : run.args.screens("telas")) {
        auto label = fmt::format("identificar-{}", screen.n);
        if (host.has_window(label) || !host.create_window(overlay_options(label), {}))
            continue;
        host.set_outer_position(
            label, {kiv::input::round_i32(screen.x + screen.w * 0.5 - OVERLAY_SIZE / 2),
                    kiv::input::round_i32(screen.y + screen.h * 0.5 - OVERLAY_SIZE / 2)});
        host.show(label);
        close_identify_overlays(host, label);
    }
    return NONE;
}

Result<std::string> celular_fechar(const Run& run) {
    close_phone_window(run.context, run.args.text("id"));
    return NONE;
}

Result<std::string> celular_fixar(const Run& run) {
    run.context.host.set_always_on_top(run.window, run.args.flag("sim"));
    return NONE;
}

Result<std::string> abrir_ao_ligar(const Run& run) {
    Host& host = run.context.host;
    if (auto changed = host.set_start_at_login(run.args.flag("ligado")); !changed)
        return std::unexpected(changed.error());
    auto on = host.start_at_login();
    if (!on)
        return std::unexpected(on.error());
    return json_bool(*on);
}

// Answers before the program ends, so the page may still see it.
Result<std::string> sair(const Run& run) {
    kiv::say("interface: sair");
    run.reply.resolve(NONE);
    quit(run.context);
    return NONE;
}

std::string last_component(const std::filesystem::path& path) {
    return kiv::text::repair_utf8(path.filename().string());
}

Result<std::string> enviar_arquivo(const Run& run) {
    auto chosen = run.context.host.pick_file(ui_text("send_file"));
    if (!chosen)
        return NONE;
    auto name = last_component(*chosen);
    auto shared = run.context.shared;
    auto peer = run.args.text("dispositivo");
    auto sent = run_blocking([shared, path = *chosen, peer]() -> Result<std::string> {
        auto transfer = shared->daemon.send_file(path, peer);
        if (!transfer)
            return std::unexpected(transfer.error());
        return NONE;
    });
    if (!sent)
        return std::unexpected(sent.error());
    return json_string(name);
}

Result<std::string> enviar_suporte(const Run& run) {
    auto pedido = kiv::json::from_value<Pedido>(run.args.value("pedido"));
    if (!pedido)
        return kiv::fail(fmt::format("invalid args `pedido` for command `enviar_suporte`: {}",
                                     pedido.error().text()));
    return run_blocking([pedido = std::move(*pedido)]() -> Result<std::string> {
        auto sent = send_support_ticket(pedido);
        if (!sent)
            return std::unexpected(sent.error());
        return support_receipt_json(*sent);
    });
}

// After a relaunch that worked the program is ending: null.
Result<std::string> relaunch_from(const Context& context, Result<std::filesystem::path> (*step)()) {
    Context copy = context;
    return run_blocking([copy, step]() -> Result<std::string> {
        auto bundle = step();
        if (!bundle)
            return std::unexpected(bundle.error());
        return done(relaunch_after_update(copy, *bundle, false));
    });
}

Result<std::string> atualizacao_instalar(const Run& run) {
    if (!std::holds_alternative<kiv::update::Pronta>(kiv::update::state())) {
        poke_update_thread(true);
        return NONE;
    }
    return relaunch_from(run.context, kiv::update::install_ready);
}

Result<std::string> mover_para_aplicativos(const Run& run) {
    return relaunch_from(run.context, kiv::update::move_to_applications);
}

// ---- the table -----------------------------------------------------------------------------

using K = ArgKind;
constexpr ArgRule AJUSTES[] = {{"ajustes", K::Settings}};
constexpr ArgRule DISPOSITIVO[] = {{"dispositivo", K::Text}};
constexpr ArgRule PORTA[] = {{"porta", K::Port}};
constexpr ArgRule TEXTO[] = {{"texto", K::Text}};
constexpr ArgRule URL[] = {{"url", K::Text}};
constexpr ArgRule CAMINHO[] = {{"caminho", K::Text, true}};
constexpr ArgRule SOM[] = {{"ligado", K::Flag}, {"silenciar", K::Flag}, {"volume", K::Number}};
constexpr ArgRule ID[] = {{"id", K::Text}};
constexpr ArgRule SIM[] = {{"sim", K::Flag}};
constexpr ArgRule CONECTAR[] = {{"id", K::Text}, {"canal", K::Channel}};
constexpr ArgRule CONTROLE[] = {{"id", K::Text}, {"mensagem", K::Value}};
constexpr ArgRule LIGADO[] = {{"ligado", K::Flag}};
constexpr ArgRule ABRIR[] = {{"janela", K::Text}, {"secao", K::Text, true}};
constexpr ArgRule ALTURA[] = {{"altura", K::Number}};
constexpr ArgRule TELAS[] = {{"telas", K::Screens}};
constexpr ArgRule PEDIDO[] = {{"pedido", K::Value}};

constexpr Runs D = Runs::Direct;
constexpr Runs T = Runs::Task;

const CommandEntry COMMANDS[] = {
    {"som", {}, D, som},
    {"info", {}, D, info},
    {"estado", {}, D, estado},
    {"aplicar", AJUSTES, D, aplicar},
    {"esquecer", DISPOSITIVO, D, esquecer},
    {"devolver", {}, D, devolver},
    {"codigo_qr", PORTA, D, codigo_qr},
    {"registrar", TEXTO, D, registrar},
    {"abrir_link", URL, D, abrir_link},
    {"abrir_pasta", CAMINHO, D, abrir_pasta},
    {"som_ajustar", SOM, D, som_ajustar},
    {"celular_pedir", ID, D, celular_pedir},
    {"parear_iniciar", {}, D, parear_iniciar},
    {"parear_responder", SIM, D, parear_responder},
    {"parear_cancelar", {}, D, parear_cancelar},
    {"celular_conectar", CONECTAR, D, celular_conectar},
    {"celular_controle", CONTROLE, D, celular_controle},
    {"pedir_acessibilidade", {}, T, pedir_acessibilidade},
    {"atualizacao_procurar", {}, D, atualizacao_procurar},
    {"atualizacao_automatica", LIGADO, D, atualizacao_automatica},
    {"enviar_arquivo", DISPOSITIVO, T, enviar_arquivo},
    {"abrir", ABRIR, T, abrir},
    {"ajustar_painel", ALTURA, T, ajustar_painel},
    {"abrir_ao_ligar", LIGADO, T, abrir_ao_ligar},
    {"sair", {}, T, sair},
    {"identificar", TELAS, T, identificar},
    {"enviar_suporte", PEDIDO, T, enviar_suporte},
    {"ajustar_janela", ALTURA, T, ajustar_janela},
    {"celular_fechar", ID, T, celular_fechar},
    {"celular_fixar", SIM, T, celular_fixar},
    {"atualizacao_instalar", {}, T, atualizacao_instalar},
    {"mover_para_aplicativos", {}, T, mover_para_aplicativos},
};

// Reads the arguments, runs the body and settles the reply.
void run_command(const CommandEntry& command, const Context& context, const Call& call) {
    auto args = read_args(command.name, command.args, call.args);
    if (!args) {
        call.reply.reject(args.error().text());
        return;
    }
    auto answer = command.body(Run{context, *args, call.window, call.reply});
    if (answer)
        call.reply.resolve(std::move(*answer));
    else
        call.reply.reject(answer.error().text());
}

}  // namespace

std::span<const CommandEntry> command_table() {
    return COMMANDS;
}

const CommandEntry* find_command(std::string_view name) {
    auto found = std::find_if(std::begin(COMMANDS), std::end(COMMANDS),
                              [name](const CommandEntry& command) { return command.name == name; });
    return found == std::end(COMMANDS) ? nullptr : &*found;
}

bool handle_call(const Context& context, Call& call) {
    const CommandEntry* command = find_command(call.command);
    if (!command)
        return false;
    if (command->runs == Runs::Direct) {
        run_command(*command, context, call);
        return true;
    }
    Reply reply = call.reply;
    task_pool().post(
        [command, context, call = std::move(call)] { run_command(*command, context, call); },
        [reply](std::string failure) { reply.reject(std::move(failure)); });
    return true;
}

void dispatch(const Context& context, const std::string& command, std::string_view args_json,
              const std::string& window, Reply reply) {
    auto parsed = kiv::json::parse(args_json);
    if (parsed && !parsed->get<kiv::json::Object>())
        parsed = kiv::fail(kiv::json::errors::invalid_type(*parsed, "a map"));
    if (!parsed) {
        reply.reject(
            fmt::format("invalid args for command `{}`: {}", command, parsed.error().text()));
        return;
    }
    invoke(handle_call, context, Call{window, command, std::move(*parsed), std::move(reply)});
}

Result<std::string> dispatch_and_wait(const Context& context, const std::string& command,
                                      std::string_view args_json, const std::string& window) {
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    auto future = answer->get_future();
    dispatch(context, command, args_json, window, Reply([answer](bool ok, std::string text) {
                 answer->set_value(ok ? Result<std::string>(std::move(text))
                                      : kiv::fail(std::move(text)));
             }));
    try {
        return future.get();
    } catch (const std::future_error&) {  // the command ended without answering
        return kiv::fail("sem resposta");
    }
}

CommandTiming& command_timing() {
    static CommandTiming timing;
    return timing;
}

Launcher& launcher() {
    static Launcher launch = [](const std::vector<std::string>& argv) { launch_detached(argv); };
    return launch;
}

}  // namespace tessaloom
