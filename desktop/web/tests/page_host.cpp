// A small GTK host of one web view for the web layer's tests and benchmark: serves the embedded
// pages or the test fixture pages, runs the page's test script and exits with its outcome.
//
//   tessaloom_page_host embedded|fixture PAGE
//
// Prints the test report and "janela visível: sim|não"; exits 0 when the report says ok, 1 when
// not, 2 on bad usage or a failed assembly, 3 when no report came within the time limit.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "pages.hpp"

namespace tessaloom::web {
std::span<const EmbeddedAsset> fixture_assets();
std::span<const std::string_view> fixture_script_hashes();
}  // namespace tessaloom::web

namespace {

constexpr guint REPORT_LIMIT_S = 90;
int exit_code = 3;
GtkWidget* window = nullptr;

}  // namespace

int main(int argc, char** argv) {
    using namespace tessaloom::web;
    if (argc != 3) {
        std::fprintf(stderr, "uso: tessaloom_page_host embedded|fixture PÁGINA\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    std::string_view which = argv[1];
    auto assets = which == "fixture" ? Assets::assemble(fixture_assets(), fixture_script_hashes())
                                     : Assets::assemble_embedded();
    if (!assets) {
        std::fprintf(stderr, "%s\n", assets.error().text().c_str());
        return 2;
    }
    Hooks hooks;
    // The shell's window operations and message box, as plain as a test needs them.
    hooks.window = [](const std::string&, WindowOp op) {
        auto* gtk_window = GTK_WINDOW(window);
        if (op == WindowOp::hide)
            gtk_widget_hide(window);
        if (op == WindowOp::toggle_maximize) {
            if (gtk_window_is_maximized(gtk_window))
                gtk_window_unmaximize(gtk_window);
            else
                gtk_window_maximize(gtk_window);
        }
    };
    hooks.ask = [](const std::string&, const AskRequest& ask,
                   std::function<void(std::string)> answer) { answer(ask.ok_label); };
    hooks.test_report = [](const std::string&, bool ok, const std::string& text) {
        std::printf("%s\n%s\n", ok ? "passou" : "falhou", text.c_str());
        exit_code = ok ? 0 : 1;
        // Let the last replies reach the page, then end.
        g_timeout_add(
            200,
            [](gpointer) -> gboolean {
                std::printf("janela visível: %s\n", gtk_widget_get_visible(window) ? "sim" : "não");
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    };
    Pages pages(std::move(*assets), options_from_environment(0), std::move(hooks));
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    std::string page = argv[2];
    std::string label = page.find('#') == std::string::npos ? "" : page.substr(page.find('#') + 1);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(pages.create_view(label, page)));
    gtk_widget_show_all(window);
    g_timeout_add_seconds(
        REPORT_LIMIT_S,
        [](gpointer) -> gboolean {
            std::printf("sem relatório em %u s\n", REPORT_LIMIT_S);
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    std::fflush(stdout);
    return exit_code;
}
