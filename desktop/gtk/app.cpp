#include "gtk/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "daemon/daemon.hpp"
#include "daemon/local_control.hpp"
#include "daemon/update_requests.hpp"
#include "gtk/host_gtk.hpp"
#include "gtk/lost_display.hpp"
#include "gtk/pages.hpp"
#include "guarded.hpp"
#include "home.hpp"
#include "kde/grant.hpp"
#include "program_version.hpp"
#include "say.hpp"
#include "shell/entry.hpp"
#include "shell/invoke.hpp"
#include "shell/invoke_route.hpp"
#include "shell/mirror_sink.hpp"
#include "shell/setup.hpp"
#include "shell/shared.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"
#include "thread.hpp"
#include "update/install.hpp"
#include "web/context.hpp"

namespace tessaloom::gtk {
namespace {

constexpr int FATAL_EXIT = 101;
constexpr std::size_t CONTEXT_STACK = 8388608;
constexpr const char* WINDOW_CLASS = "Tessaloom";

// A fatal error of the main thread: logged like any panic, then the program ends with 101.
[[noreturn]] void fatal(std::string_view description) {
    kiv::report_panic(description);
    kiv::say_flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::fprintf(stderr, "PÂNICO: %.*s\n", int(description.size()), description.data());
    std::_Exit(FATAL_EXIT);
}

[[noreturn]] void on_terminate() {
    fatal(kiv::describe_exception(std::current_exception(), kiv::UNEXPECTED_END));
}

// Runs `assemble` on a thread of its own with an 8 MiB stack and waits for it.
kiv::Result<void> assemble_on_big_stack(const std::function<kiv::Result<void>()>& assemble) {
    struct Job {
        const std::function<kiv::Result<void>()>* assemble;
        kiv::Result<void> result;
    } job{&assemble, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_STACK);
    pthread_t thread;
    int started = pthread_create(
        &thread, &attributes,
        +[](void* data) -> void* {
            pthread_setname_np(pthread_self(), "criar-contexto");
            auto* j = static_cast<Job*>(data);
            j->result = (*j->assemble)();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    return job.result;
}

struct Loop {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int code = 0;
};

// The second launch's "activate" reaches the running instance.
void on_activate(GApplication*, gpointer data) {
    auto* context = static_cast<Context*>(data);
    on_second_instance(*context);
}

gboolean on_stop_signal(gpointer data) {
    auto* context = static_cast<Context*>(data);
    kiv::say("interface: pedido de saída do sistema");
    quit(*context);
    return G_SOURCE_CONTINUE;
}

int run_shell(std::span<const std::string> args) {
    kiv::say(start_line());
    bool background = background_flag(args);
    // The shell speaks X11 only; Wayland sessions reach it through Xwayland.
    setenv("GDK_BACKEND", "x11", 1);
    // The class the menu entry's StartupWMClass names, whatever the executable is called.
    gdk_set_program_class(WINDOW_CLASS);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        // Logged, not only printed: a program started from the menu has no terminal.
        kiv::sayf(
            "o Tessaloom precisa de uma tela X11 e não conseguiu abrir DISPLAY={}; use kiv "
            "run sem tela",
            display ? display : "(vazio)");
        kiv::say_flush();
        return 1;
    }
    log_lost_display();
    // One instance per configuration folder and session: a later launch hands over to the
    // running one before it starts a daemon of its own.
    auto id = application_id(kiv::identity::home());
    GtkApplication* application = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        kiv::sayf("interface: sem registro de instância única: {}", error ? error->message : "?");
        g_clear_error(&error);
    }
    if (g_application_get_is_remote(G_APPLICATION(application))) {
        g_application_activate(G_APPLICATION(application));
        // The activation is a message on the bus: sent before this process ends.
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application)))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        kiv::say("interface: o Tessaloom já está aberto; mostrei a janela principal");
        kiv::say_flush();
        return 0;
    }

    // Before the daemon starts: a phone that connects while the windows are being made waits.
    reserve_mirror_sink();
    kiv::set_program_version(tessaloom::VERSION);
    // KDE notices the authorisation a few seconds after it is written: before the daemon asks.
    kiv::kde::grant_self_on_kwin();
    auto daemon = kiv::daemon::start(std::nullopt);
    if (!daemon) {
        std::fprintf(stderr, "o Tessaloom não conseguiu iniciar: %s\n",
                     daemon.error().text().c_str());
        kiv::say_flush();
        return 1;
    }
    // The update requests of the socket relaunch like the page's: the installed copy starts, and
    // once the answer is out this one quits (the context exists by then).
    auto quit_after_update = std::make_shared<kiv::Guarded<std::function<void()>>>();
    auto updates = kiv::daemon::local::update_extension({
        std::string(VERSION),
        [](const std::filesystem::path& bundle) { return start_installed_copy(bundle, false); },
        [quit_after_update] {
            if (auto quit_now = quit_after_update->get())
                quit_now();
        },
    });
#ifdef KIV_TEST_HOOKS
    InvokeRoute route;  // page commands over the control socket, for scripts
    auto control = kiv::daemon::local::Server::start(*daemon, {}, route.extension(updates));
#else
    auto control = kiv::daemon::local::Server::start(*daemon, {}, updates);
#endif
    if (!control) {
        std::fprintf(stderr, "o Tessaloom não conseguiu iniciar: %s\n",
                     control.error().text().c_str());
        daemon->stop();
        kiv::say_flush();
        return 1;
    }
    auto shared = std::make_shared<Shared>(*daemon);

    auto pages = web::make_pages();
    if (auto assembled = assemble_on_big_stack([&] { return pages->assemble(); }); !assembled) {
        std::fprintf(stderr, "o contexto gerado da aplicação falhou ao ser criado: %s\n",
                     assembled.error().text().c_str());
        return FATAL_EXIT;
    }

    Loop loop;
    auto host = make_host(*pages, [&loop](int code) {
        loop.code = code;
        g_main_loop_quit(loop.loop);
    });
    Context context{shared, *host};
#ifdef KIV_TEST_HOOKS
    route.attach(context);
#endif
    quit_after_update->set([&context] { quit(context); });
    pages->attach(*host, [&context, handler = invoke_handler()](Call call) {
        invoke(handler, context, std::move(call));
    });
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &context);
    g_unix_signal_add(SIGTERM, on_stop_signal, &context);
    g_unix_signal_add(SIGINT, on_stop_signal, &context);
    // The loop holds the application: closing every window never ends it.
    g_application_hold(G_APPLICATION(application));
    // Setup runs as the loop's first work, so that every GTK call of the program, the control
    // socket's and the core-event forwarder's included, runs on the loop.
    host->run_on_loop([&context, background] {
        if (auto done = setup(context, background); !done)
            fatal("falha ao iniciar o Tessaloom: " + done.error().text());
    });
    g_main_loop_run(loop.loop);
    control->reset();
    daemon->stop();
    kiv::say_flush();
    // The daemon's threads still run: leave without destroying what they use.
    std::_Exit(loop.code);
}

}  // namespace

int main(int argc, char** argv) {
    auto args = arguments(argc, argv);
    if (auto code = run_child_role(args)) {
        // A child's threads may still run: leave without destroying what they use.
        kiv::say_flush();
        std::fflush(nullptr);
        std::_Exit(*code);
    }
    kiv::update::wait_previous();
    std::set_terminate(on_terminate);
    try {
        return run_shell(args);
    } catch (const std::exception& e) {
        fatal(e.what());
    }
}

}  // namespace tessaloom::gtk
