#include "shell/setup.hpp"

#include <cstdlib>
#include <future>

#include "daemon/layout.hpp"
#include "guarded.hpp"
#include "home.hpp"
#include "input/capture.hpp"
#include "say.hpp"
#include "settings.hpp"
#include "shell/entry.hpp"
#include "shell/forwarder.hpp"
#include "shell/mirror_sink.hpp"
#include "shell/phones.hpp"
#include "shell/shared.hpp"
#include "shell/tray.hpp"
#include "shell/update_notices.hpp"
#include "shell/windows.hpp"
#include "thread.hpp"
#include "update/install.hpp"
#include "update/move.hpp"

namespace tessaloom {
namespace {

kiv::Guarded<std::optional<kiv::chan::Sender<bool>>>& update_wake() {
    static kiv::Guarded<std::optional<kiv::chan::Sender<bool>>> wake;
    return wake;
}

kiv::Guarded<std::optional<std::shared_future<void>>>& update_thread_ended() {
    static kiv::Guarded<std::optional<std::shared_future<void>>> ended;
    return ended;
}

// Fulfils the promise however the thread's body ends, a panic included.
struct FulfilOnExit {
    std::shared_ptr<std::promise<void>> promise;
    ~FulfilOnExit() { promise->set_value(); }
};

void after_update_steps(const Context& context) {
    if (auto version = kiv::update::after_start(std::string(VERSION)))
        (void)context.host.notify(ui_text("updated"), ui_text("updated_body", *version));
    if (kiv::update::just_moved() && context.host.start_at_login().value_or(false))
        (void)context.host.set_start_at_login(true);
    auto [sender, receiver] = kiv::chan::channel<bool>();
    update_wake().set(std::move(sender));
    auto queue = std::make_shared<kiv::chan::Receiver<bool>>(std::move(receiver));
    auto ended = std::make_shared<std::promise<void>>();
    update_thread_ended().set(ended->get_future().share());
    (void)kiv::spawn([context, queue, ended] {
        FulfilOnExit fulfil{ended};
        update_notices(context, std::move(*queue));
    });
}

std::optional<std::string> requested_window() {
    const char* label = std::getenv("TESSALOOM_ABRIR");
    if (!label)
        return std::nullopt;
    return std::string(label);
}

}  // namespace

kiv::Result<void> setup(const Context& context, bool background) {
    Host& host = context.host;
    Context handler_context = context;
    TrayHandlers handlers{
        [handler_context](const std::string& id) { on_tray_menu(handler_context, id); },
        [handler_context](Point click) { on_tray_click(handler_context, click); }};
    if (auto tray = host.create_tray(tray_contents(), std::move(handlers)); !tray)
        return tray;
    auto events =
        std::make_shared<kiv::chan::Receiver<kiv::events::Event>>(kiv::events::subscribe());
    auto spawned = kiv::spawn([events, context, language = ui_language()] {
        forward_core_events(std::move(*events), context, language);
    });
    if (!spawned)
        return spawned;
    attach_mirror_sink(
        [context](kiv::mirror::Event event) { sync_phone_windows(context, std::move(event)); });
    if (!kiv::package::home())
        after_update_steps(context);
    if (auto panel = create_window(context, "painel"); !panel)
        return panel;
    auto first =
        first_window(requested_window(), background, kiv::settings::Settings::load().welcomed);
    if (first)
        show_window(context, *first);
    return {};
}

void forward_core_events(kiv::chan::Receiver<kiv::events::Event> events, Context context,
                         Language language) {
    ForwarderState state(language);
    while (auto event = events.recv())
        forward_event(context, *event, state);
}

void poke_update_thread(bool install) {
    update_wake().with([install](auto& sender) {
        if (sender)
            (void)sender->send(install);
    });
}

void stop_update_thread() {
    update_wake().set(std::nullopt);
    if (auto ended = update_thread_ended().get())
        ended->wait();
}

kiv::Result<void> start_installed_copy(const std::filesystem::path& bundle, bool background) {
    std::vector<std::string> extra;
    if (background)
        extra.push_back("--fundo");
    return kiv::update::relaunch(bundle, extra);
}

kiv::Result<void> relaunch_after_update(const Context& context, const std::filesystem::path& bundle,
                                        bool background) {
    if (auto started = start_installed_copy(bundle, background); !started)
        return started;
    quit(context);
    return {};
}

}  // namespace tessaloom
