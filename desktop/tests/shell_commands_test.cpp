// The command layer over the recording host and a daemon state in this process with its own
// KIV_HOME: names, argument errors by the reading rules, and what each command does.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "audio/output.hpp"
#include "audio/settings.hpp"
#include "daemon/daemon.hpp"
#include "events.hpp"
#include "identity.hpp"
#include "json/reader.hpp"
#include "peers.hpp"
#include "say.hpp"
#include "shell/commands.hpp"
#include "shell/forwarder.hpp"
#include "shell/headless_host.hpp"
#include "shell/helpers.hpp"
#include "shell/msg_reader.hpp"
#include "shell/records.hpp"
#include "shell/shared.hpp"
#include "shell/windows.hpp"
#include "support/support.hpp"

namespace tessaloom {
namespace {

using namespace std::chrono_literals;
using kiv::settings::Settings;

std::string ok(std::string_view value) {
    return fmt::format(R"({{"ok":true,"value":{}}})", value);
}

std::string refused(std::string_view text) {
    std::string out = R"({"ok":false,"error":)";
    kiv::json::append_string(out, text);
    return out + "}";
}

WindowOptions labelled(const std::string& label) {
    WindowOptions wanted;
    wanted.label = label;
    return wanted;
}

class ShellCommands : public ::testing::Test {
  protected:
    kiv::test::TempDir home;
    kiv::test::ScopedEnv kiv_home{"KIV_HOME", home.path().string()};
    kiv::test::ScopedEnv downloads{"KIV_DOWNLOADS", (home.path() / "recebidos").string()};
    kiv::test::ScopedEnv language{"LANGUAGE", "en"};
    kiv::identity::Identity own = make("Mesa");
    kiv::daemon::StateRef state = std::make_shared<kiv::daemon::State>(
        own, 0, kiv::chan::channel<kiv::daemon::IncomingClip>().first, Settings{}, std::nullopt,
        std::nullopt, kiv::daemon::Timing{});
    HeadlessHost host;
    Context context{std::make_shared<Shared>(kiv::daemon::Daemon(state)), host};
    std::vector<std::vector<std::string>> launched;

    ShellCommands() {
        launcher() = [this](const std::vector<std::string>& argv) { launched.push_back(argv); };
    }
    ~ShellCommands() override {
        launcher() = [](const std::vector<std::string>&) {};
    }

    kiv::identity::Identity make(const std::string& name) {
        auto made = kiv::identity::Identity::generate(home / (name + ".json"), name, std::nullopt);
        EXPECT_TRUE(made.has_value());
        return *made;
    }

    std::string call(const std::string& command, std::string_view args = "{}",
                     const std::string& window = "main") {
        auto answer = dispatch_and_wait(context, command, args, window);
        return answer ? ok(*answer) : refused(answer.error().text());
    }

    // The log lines said while `body` ran.
    template <class F>
    std::vector<std::string> logged(F&& body) {
        auto bus = kiv::events::subscribe();
        body();
        std::vector<std::string> lines;
        while (auto event = bus.try_recv()) {
            if (const auto* log = std::get_if<kiv::events::Log>(&*event))
                lines.push_back(log->text);
        }
        return lines;
    }
};

TEST_F(ShellCommands, NamesMatchExactly) {
    EXPECT_EQ(call("Som"), refused("Command Som not found"));
    EXPECT_EQ(call("som "), refused("Command som  not found"));
    EXPECT_EQ(call("nada"), refused("Command nada not found"));
    EXPECT_EQ(command_table().size(), 32u);
}

// The pages' own list of the commands they call, with their argument names, once the pages are
// in the tree: every command is served and declares exactly those keys.
TEST(ShellCommandTable, ServesTheCommandsThePagesCall) {
    auto list = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                "web/tests/commands.json";
    if (!std::filesystem::exists(list))
        GTEST_SKIP() << "sem " << list;
    auto pages = kiv::json::parse(kiv::test::read_file(list));
    ASSERT_TRUE(pages);
    const auto* commands = pages->find("commands");
    ASSERT_TRUE(commands && commands->get<kiv::json::Object>());
    for (const auto& [name, keys] : *commands->get<kiv::json::Object>()) {
        const CommandEntry* command = find_command(name);
        ASSERT_TRUE(command) << name;
        std::vector<std::string> declared, used;
        for (const auto& arg : command->args)
            declared.emplace_back(arg.key);
        for (const auto& key : *keys.get<kiv::json::Array>())
            used.push_back(*key.get<std::string>());
        EXPECT_EQ(declared, used) << name;
    }
    EXPECT_EQ(commands->get<kiv::json::Object>()->size(), command_table().size());
}

TEST_F(ShellCommands, ArgumentErrorsFollowTheReadingRules) {
    struct Case {
        std::string command, args, error;
    };
    const Case cases[] = {
        {"ajustar_painel", "{}",
         "invalid args `altura` for command `ajustar_painel`: command ajustar_painel missing "
         "required key altura"},
        {"ajustar_painel", R"({"altura":"x"})",
         R"(invalid args `altura` for command `ajustar_painel`: invalid type: string "x", )"
         "expected f64"},
        {"codigo_qr", R"({"porta":70000})",
         "invalid args `porta` for command `codigo_qr`: invalid value: integer `70000`, "
         "expected u16"},
        {"codigo_qr", R"({"porta":-1})",
         "invalid args `porta` for command `codigo_qr`: invalid value: integer `-1`, expected "
         "u16"},
        {"codigo_qr", R"({"porta":8.5})",
         "invalid args `porta` for command `codigo_qr`: invalid type: floating point `8.5`, "
         "expected u16"},
        {"codigo_qr", R"({"porta":"x"})",
         R"(invalid args `porta` for command `codigo_qr`: invalid type: string "x", expected u16)"},
        {"registrar", "{}",
         "invalid args `texto` for command `registrar`: command registrar missing required key "
         "texto"},
        // Table order first: `ligado` before `volume`, whatever the page's order.
        {"som_ajustar", R"({"volume":"x","silenciar":true})",
         "invalid args `ligado` for command `som_ajustar`: command som_ajustar missing required "
         "key ligado"},
        // Inside an object the key that sorts first is reported.
        {"aplicar", R"({"ajustes":{"paused":1,"input":"x"}})",
         R"(invalid args `ajustes` for command `aplicar`: invalid type: string "x", expected a )"
         "boolean"},
        {"identificar", R"({"telas":[{"x":0,"y":0,"w":1,"h":1}]})",
         "invalid args `telas` for command `identificar`: missing field `n`"},
        {"celular_conectar", R"({"id":"p","canal":5})",
         "invalid args `canal` for command `celular_conectar`: invalid type: integer `5`, "
         "expected a page byte channel"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command, c.args), refused(c.error)) << c.command << " " << c.args;
    EXPECT_FALSE(host.window("painel"));
    EXPECT_EQ(state->settings.get(), Settings{});
}

TEST_F(ShellCommands, OptionalArgumentsTakeNullAsAbsent) {
    EXPECT_EQ(call("abrir", R"({"janela":"main","secao":null})"), ok("null"));
    ASSERT_TRUE(host.window("main"));
    EXPECT_EQ(host.window("main")->wanted.address, "index.html#main");
    EXPECT_EQ(call("abrir", R"({"janela":"parear","secao":"x"})"), ok("null"));
    EXPECT_EQ(host.window("parear")->wanted.address, "index.html?secao=x#parear");
}

TEST_F(ShellCommands, PanelHeightIsClampedAndOnlyThePanelResizes) {
    ASSERT_TRUE(host.create_window(labelled("painel"), {}));
    for (auto [asked, expected] : {std::pair{"150", 200.0}, {"1200", 900.0}, {"480.5", 480.5}}) {
        EXPECT_EQ(call("ajustar_painel", fmt::format(R"({{"altura":{}}})", asked), "painel"),
                  ok("null"));
        EXPECT_EQ(host.window("painel")->inner, (Size{356, expected})) << asked;
    }
    host.clear_calls();
    EXPECT_EQ(call("ajustar_painel", R"({"altura":300})", "main"), ok("null"));
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(ShellCommands, MainGrowsWithinTheWorkAreaAndNeverShrinks) {
    host.screens = {{{0, 0, 2880, 1500}, {0, 0, 2880, 1440}, 2.0, true}};
    ASSERT_TRUE(host.create_window(labelled("main"), {}));
    host.set_inner_size("main", {800, 500});
    call("ajustar_janela", R"({"altura":2000})");
    EXPECT_EQ(host.window("main")->inner, (Size{800, 680}));
    call("ajustar_janela", R"({"altura":600})");
    call("ajustar_janela", R"({"altura":681})");
    EXPECT_EQ(host.window("main")->inner, (Size{800, 680}));
    host.screens.clear();  // the monitor cannot be told
    call("ajustar_janela", R"({"altura":2000})");
    EXPECT_EQ(host.window("main")->inner, (Size{800, 900}));
    ASSERT_TRUE(host.create_window(labelled("painel"), {}));
    host.set_inner_size("painel", {356, 300});
    call("ajustar_janela", R"({"altura":800})", "painel");
    EXPECT_EQ(host.window("painel")->inner, (Size{356, 300}));
}

// A window the user cannot resize takes its content's height, shorter or taller.
TEST_F(ShellCommands, SmallWindowFitsItsContent) {
    host.screens = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}};
    for (const char* label : {"parear", "boas-vindas"}) {
        ASSERT_TRUE(host.create_window(window_options(label, std::nullopt), {}));
        for (auto [asked, height] :
             {std::pair{"331", 331.0}, {"520", 520.0}, {"5000", 1000.0}, {"20", 200.0}}) {
            call("ajustar_janela", fmt::format(R"({{"altura":{}}})", asked), label);
            EXPECT_EQ(host.window(label)->inner, (Size{660, height})) << label << " " << asked;
        }
    }
}

TEST_F(ShellCommands, IdentifyPlacesOverlaysOnceAndClosesThem) {
    command_timing().overlay_life = 200ms;
    EXPECT_EQ(call("identificar", R"({"telas":[]})"), ok("null"));
    EXPECT_TRUE(host.window_labels().empty());
    EXPECT_EQ(
        call("identificar", R"({"telas":[{"x":0,"y":0,"w":1440,"h":900,"n":1},[1440,0,800,600,1],)"
                            R"([1440,0,800,600,2]]})"),
        ok("null"));
    auto first = host.window("identificar-1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->position, (Point{610, 340}));
    EXPECT_TRUE(first->visible);
    EXPECT_EQ(first->wanted.address, "index.html#identificar-1");
    EXPECT_EQ(first->wanted.size, (Size{220, 220}));
    EXPECT_FALSE(first->wanted.decorated || first->wanted.takes_focus || first->wanted.shadow);
    EXPECT_TRUE(first->wanted.always_on_top);
    EXPECT_EQ(host.window("identificar-2")->position, (Point{1730, 190}));
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(host.window_labels().empty());
    command_timing() = {};
}

TEST_F(ShellCommands, SoundAdjustmentClampsAndStampsListening) {
    struct Case {
        double volume;
        float stored;
        std::uint32_t live;
    };
    for (auto c :
         {Case{1.7, 1.0f, 1000}, {-0.2, 0.0f, 0}, {0.0004, 0.0004f, 0}, {0.0006, 0.0006f, 1}}) {
        EXPECT_EQ(call("som_ajustar",
                       fmt::format(R"({{"ligado":false,"silenciar":true,"volume":{}}})", c.volume)),
                  ok("null"));
        EXPECT_EQ(kiv::audio::load_settings().volume, c.stored) << c.volume;
        EXPECT_EQ(kiv::audio::VOLUME.load(), c.live) << c.volume;
    }
    EXPECT_EQ(kiv::audio::load_settings().since, 0u);
    call("som_ajustar", R"({"ligado":true,"silenciar":false,"volume":0.5})");
    auto since = kiv::audio::load_settings().since;
    EXPECT_GT(since, 0u);
    std::this_thread::sleep_for(5ms);
    call("som_ajustar", R"({"ligado":true,"silenciar":false,"volume":0.5})");
    EXPECT_EQ(kiv::audio::load_settings().since, since);
    EXPECT_EQ(call("som"), ok(R"({"ligado":true,"silenciar":false,"volume":0.5,"tocando":null,)"
                              R"("mandando":null})"));
}

TEST_F(ShellCommands, RegistrarKeepsFiveHundredScalarsAndEscapesControls) {
    std::string ascii(600, 'a');
    std::string accented;
    for (int i = 0; i < 500; ++i)
        accented += "é";
    auto lines = logged([&] {
        call("registrar", fmt::format(R"({{"texto":"{}"}})", ascii));
        call("registrar", fmt::format(R"({{"texto":"{}"}})", accented));
        call("registrar", R"({"texto":"erro\n123 forjado"})");
    });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(500, 'a'));
    EXPECT_EQ(lines[1], accented);
    EXPECT_EQ(lines[2], "erro\\n123 forjado");
}

TEST_F(ShellCommands, FoldersAndLinksOnlyWhereThePagesPoint) {
    auto received = home.path() / "recebidos";
    EXPECT_EQ(call("abrir_pasta", R"({"caminho":null})"), ok("null"));
    EXPECT_TRUE(std::filesystem::is_directory(received));
    std::ofstream(received / "a b.txt") << "x";
    call("abrir_pasta", fmt::format(R"({{"caminho":"{}"}})", (received / "a b.txt").string()));
    call("abrir_pasta", R"({"caminho":"/etc/passwd"})");
    call("abrir_pasta", fmt::format(R"({{"caminho":"{}/../../etc"}})", received.string()));
    for (auto url :
         {"https://x.org", "http://x.org", "mailto:a@b.c", "file:///etc", "", "HTTPS://x"})
        call("abrir_link", fmt::format(R"({{"url":"{}"}})", url));
    const std::vector<std::vector<std::string>> expected = {
        {"xdg-open", file_uri(received)}, {"xdg-open", file_uri(received)},
        {"xdg-open", "https://x.org"},    {"xdg-open", "http://x.org"},
        {"xdg-open", "mailto:a@b.c"},
    };
    EXPECT_EQ(launched, expected);
}

TEST_F(ShellCommands, AutomaticUpdatePreferenceAnswersWhatIsStored) {
    EXPECT_EQ(call("atualizacao_automatica", R"({"ligado":false})"), ok("false"));
    EXPECT_EQ(call("atualizacao_automatica", R"({"ligado":true})"), ok("true"));
    std::filesystem::remove(home.path() / "atualizacao.json");
    std::filesystem::create_directories(home.path() / "atualizacao.json" / "x");
    auto failed = call("atualizacao_automatica", R"({"ligado":false})");
    EXPECT_TRUE(failed.starts_with(R"({"ok":false,"error":)")) << failed;
}

TEST_F(ShellCommands, StatusApplyAndForgetOnTheDaemon) {
    auto peer = make("Ana");
    ASSERT_TRUE(kiv::identity::save_peer({peer.public_key, "Ana", "linux"}));
    auto status = call("estado");
    EXPECT_NE(status.find(R"("name":"Ana","connected":false)"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("last_clip":null,"desks":[],"super_hosts":[])"), std::string::npos);

    auto settings = fmt::format(R"({{"ajustes":{{"paused":true,"placement":{{"{}":)"
                                R"({{"edge":"left"}}}}}}}})",
                                peer.public_key);
    EXPECT_EQ(call("aplicar", settings), ok("null"));
    auto held = state->settings.get();
    EXPECT_TRUE(held.paused);
    ASSERT_TRUE(held.placement.contains(peer.public_key));
    EXPECT_EQ(held.placement[peer.public_key].offset, 0.5);
    EXPECT_TRUE(Settings::load().paused);

    EXPECT_EQ(call("esquecer", fmt::format(R"({{"dispositivo":"{}"}})", peer.public_key)),
              ok("null"));
    EXPECT_TRUE(kiv::identity::load_peers().empty());
}

TEST_F(ShellCommands, InfoOnLinux) {
    host.set_start_at_login(true);
    auto info = call("info");
    auto expected = fmt::format(
        R"({{"log":"{}","version":"{}","os":"linux","downloads":"{}","accessibility":true,)"
        R"("extensao_gnome":false,"autostart":true,"vibrancy":false,"update":{{"estado":"nada"}},"update_auto":true,)"
        R"("loja":false}})",
        kiv::log_path().string(), TESSALOOM_VERSION, (home.path() / "recebidos").string());
    EXPECT_EQ(info, ok(expected));
}

TEST_F(ShellCommands, SendFileAsksFirstAndCancelGivesNull) {
    EXPECT_EQ(call("enviar_arquivo", R"({"dispositivo":"p"})"), ok("null"));
    EXPECT_EQ(host.calls().back(), "pick-file Send file");
    host.picked_file = home.path() / "a.txt";
    auto sent = call("enviar_arquivo", R"({"dispositivo":"p"})");
    EXPECT_TRUE(sent.starts_with(R"({"ok":false)")) << sent;
}

TEST_F(ShellCommands, StartAtLoginAnswersTheStateAfterTheChange) {
    EXPECT_EQ(call("abrir_ao_ligar", R"({"ligado":true})"), ok("true"));
    EXPECT_EQ(call("abrir_ao_ligar", R"({"ligado":false})"), ok("false"));
}

TEST_F(ShellCommands, QuitAnswersThenEndsWithZero) {
    EXPECT_EQ(call("sair"), ok("null"));
    // The answer goes out first; the quit follows on the task's thread.
    for (int i = 0; i < 100 && !host.exit_code(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(context.shared->quitting.load());
    EXPECT_EQ(host.exit_code(), 0);
}

TEST_F(ShellCommands, ForwarderActsThenTellsThePages) {
    ForwarderState forwarder(Language::English);
    host.clear_calls();
    forward_event(context, kiv::events::Log{"x"}, forwarder);
    forward_event(context, kiv::events::FileReceived{"Ana", "/r/<b>x<i>.txt"}, forwarder);
    EXPECT_EQ(host.calls(),
              (std::vector<std::string>{
                  R"(emit * kiv {"kind":"log","text":"x"})",
                  "notify Received from Ana | <b>x<i>.txt",
                  R"(emit * kiv {"kind":"fileReceived","from":"Ana","path":"/r/<b>x<i>.txt"})",
              }));
    EXPECT_EQ(received_name("/r/a/.."), "");
    EXPECT_EQ(received_name("/"), "");
    EXPECT_EQ(received_name("/r/pasta/"), "pasta");
    EXPECT_EQ(received_name("/r/\xff.txt"), "\xEF\xBF\xBD.txt");
    EXPECT_EQ(chip_address(2, "a|b c/é"), "arrasto.html#2|a%7Cb%20c%2F%C3%A9");

    auto before = drag_generation().load();
    forward_event(context, kiv::events::DragIncoming{"Ana", 2, "a b"}, forwarder);
    auto chip = host.window(chip_label(before + 1));
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->wanted.address, "arrasto.html#2|a%20b");
    EXPECT_EQ(chip->wanted.size, (Size{240, 56}));
    EXPECT_EQ(drag_generation().load(), before + 1);
    forward_event(context, kiv::events::DragIncomingEnd{}, forwarder);
    EXPECT_EQ(drag_generation().load(), before + 2);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(host.window(chip_label(before + 1)));

    auto rebuilds = [&] {
        auto calls = host.calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const auto& c) { return c.starts_with("tray-menu"); });
    };
    ASSERT_TRUE(host.create_tray(TrayContents{}, {}));
    host.clear_calls();
    forward_event(context, kiv::events::Changed{}, forwarder);
    EXPECT_EQ(rebuilds(), 0);
    Settings spanish;
    spanish.language = "es";
    ASSERT_TRUE(Settings::save(spanish));
    forward_event(context, kiv::events::Changed{}, forwarder);
    forward_event(context, kiv::events::Changed{}, forwarder);
    EXPECT_EQ(rebuilds(), 1);
    ASSERT_TRUE(Settings::save(Settings{}));
    forward_event(context, kiv::events::Changed{}, forwarder);
    EXPECT_EQ(rebuilds(), 2);
    EXPECT_EQ(host.calls().back(), R"(emit * kiv {"kind":"changed"})");
}

TEST(ShellSettingsReader, RefusesAtTheFirstFaultAndDefaultsTheRest) {
    auto read = [](std::string_view text) {
        auto value = kiv::json::parse(text);
        EXPECT_TRUE(value) << text;
        return settings_from_json(*value);
    };
    auto empty = read("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Settings{});
    auto extra = read(R"({"zz":1,"input":false})");
    ASSERT_TRUE(extra);
    EXPECT_FALSE(extra->input);
    EXPECT_TRUE(extra->clipboard);
    auto touch = read(R"({"mode":{"touch":null},"language":""})");
    ASSERT_TRUE(touch);
    EXPECT_EQ(touch->mode, kiv::settings::PassMode::Touch);
    EXPECT_EQ(touch->language, "");
    auto placed = read(R"({"placement":{"p":{"edge":"top"}},)"
                       R"("phone_screens":{"f":{"computer":"","monitor":null,"at":0}},)"
                       R"("super_host_audio":[true,false]})");
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->placement.at("p"),
              (kiv::settings::Placement{kiv::settings::Edge::Top, 0.5, {}, {}, 0}));
    EXPECT_EQ(placed->super_host_audio, (std::array{true, false}));

    struct Case {
        std::string text, reason;
    };
    const Case refused[] = {
        {R"({"input":null})", "invalid type: null, expected a boolean"},
        {R"({"placement":null})", "invalid type: null, expected a map"},
        {R"({"mode":"Push"})", "unknown variant `Push`, expected one of `push`, `touch`, `ctrl`"},
        {R"({"placement":{"a":{"edge":"top"},"b":{"offset":1}}})", "missing field `edge`"},
        {R"({"placement":{"a":["top",0.5,null,null,1.0]}})",
         "invalid type: floating point `1.0`, expected u64"},
        {R"({"placement":{"a":[]}})",
         "invalid length 0, expected struct Placement with 5 elements"},
        {R"({"placement":{"a":["top",0.5,null,null,0,9]}})",
         "invalid length 6, expected fewer elements in array"},
        {R"({"phone_screens":{"f":{"computer":"c","monitor":-1}}})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"phone_screens":{"f":["c"]}})",
         "invalid length 1, expected struct PhoneScreen with 3 elements"},
        {R"({"super_host_audio":[true]})", "invalid length 1, expected an array of length 2"},
        // Sorted keys: `clipboard` is read before `input`, whatever the page's order.
        {R"({"input":1,"clipboard":"x"})", R"(invalid type: string "x", expected a boolean)"},
    };
    for (const auto& c : refused) {
        auto settings = read(c.text);
        ASSERT_FALSE(settings) << c.text;
        EXPECT_EQ(settings.error().text(), c.reason) << c.text;
    }
}

TEST(ShellMsgReader, ChannelTextsWithoutPositionsAndSortedKeys) {
    auto read = [](std::string_view text) { return msg_from_value(*kiv::json::parse(text)); };
    auto touch = read(R"({"x":1.5,"t":"MirrorTouch","y":2,"action":"down"})");
    ASSERT_TRUE(touch);
    EXPECT_EQ(kiv::channel::variant(*touch), "MirrorTouch");
    EXPECT_EQ(kiv::channel::variant(*read(R"(["Nada"])")), "Unknown");
    EXPECT_EQ(kiv::channel::variant(*read(R"({"t":"Ping","x":[1]})")), "Ping");
    struct Case {
        std::string text, reason;
    };
    const Case refused[] = {
        {"5", "invalid type: integer `5`, expected internally tagged enum Msg"},
        {"[]", "missing field `t`"},
        {R"({"x":1})", "missing field `t`"},
        {R"({"t":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"(["Ping",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["FileEnd"])", "invalid length 0, expected struct variant Msg::FileEnd with 1 element"},
        // Both fields wrong: the key that sorts first is named.
        {R"({"t":"MirrorScroll","y":"a","dx":"b","x":0,"dy":0})",
         R"(invalid type: string "b", expected f64)"},
        {R"({"t":"MirrorKey"})", "missing field `key`"},
    };
    for (const auto& c : refused) {
        auto msg = read(c.text);
        ASSERT_FALSE(msg) << c.text;
        EXPECT_EQ(msg.error().text(), c.reason) << c.text;
    }
}

TEST(ShellRecords, SoundRecordNamesJoinedOrNull) {
    kiv::audio::AudioSettings sound{true, false, 0.1f, 5};
    EXPECT_EQ(sound_json(sound, {"Ana, Bia", std::nullopt}),
              R"({"ligado":true,"silenciar":false,"volume":0.1,"tocando":"Ana, Bia",)"
              R"("mandando":null})");
}

}  // namespace
}  // namespace tessaloom
