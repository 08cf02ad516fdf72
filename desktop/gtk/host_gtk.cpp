#include "gtk/host_gtk.hpp"

#include <libnotify/notify.h>

#include <time.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "gtk/status_item.hpp"
#include "process.hpp"
#include "say.hpp"
#include "shell/autostart.hpp"
#include "shell/icon.hpp"
#include "update/bundle.hpp"

namespace tessaloom::gtk {
namespace {

// How long a window that is asked to show waits for its page to paint; then it shows as it is
// (a page that fails to load still gets its window). First paint takes seconds on a loaded
// machine.
constexpr guint PAINT_WAIT_MS = 20000;

struct WindowEntry {
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
    WindowEventHandler handler;
    std::optional<std::pair<int, int>> hidden_at;  // where it was when hidden, to show it there
    // A window is mapped only once its page has painted: until then show and focus wait.
    bool painted = false;
    bool show_waiting = false;
    bool focus_waiting = false;
    guint paint_wait = 0;  // the time-out that shows it unpainted
    bool mapped_once = false;
};

// Milliseconds since this process started, on the kernel's record of its start.
double ms_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto name_end = text.rfind(')');
    if (name_end == std::string::npos)
        return 0;
    // Fields after the command name start at the third; the start time is the 22nd.
    std::istringstream fields(text.substr(name_end + 1));
    unsigned long long start_ticks = 0;
    std::string skipped;
    for (int field = 3; field < 22; ++field)
        fields >> skipped;
    fields >> start_ticks;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 -
           static_cast<double>(start_ticks) * 1000.0 / ticks_per_second;
}

Monitor monitor_of(GdkMonitor* monitor) {
    GdkRectangle frame, work;
    gdk_monitor_get_geometry(monitor, &frame);
    gdk_monitor_get_workarea(monitor, &work);
    double scale = gdk_monitor_get_scale_factor(monitor);
    auto physical = [scale](const GdkRectangle& r) {
        return Area{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
    };
    return {physical(frame), physical(work), scale, bool(gdk_monitor_is_primary(monitor))};
}

std::filesystem::path own_executable() {
    return kiv::process::own_executable().value_or("tessaloom");
}

bool server_takes_markup() {
    bool markup = false;
    GList* caps = notify_get_server_caps();
    for (GList* item = caps; item; item = item->next)
        if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0)
            markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

class GtkHost : public Host {
  public:
    GtkHost(Pages& pages, std::function<void(int)> quit_loop)
        : pages_(pages),
          quit_loop_(std::move(quit_loop)),
          loop_thread_(std::this_thread::get_id()) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE,
                     nullptr);
        notify_init("Tessaloom");
        set_window_icon();
    }

    kiv::Result<void> create_window(const WindowOptions& wanted,
                                    WindowEventHandler handler) override {
        return on_loop(
            [&]() -> kiv::Result<void> { return build_window(wanted, std::move(handler)); });
    }

    bool has_window(const std::string& label) override {
        return on_loop([&] { return windows_.contains(label); });
    }

    std::vector<std::string> window_labels() override {
        return on_loop([&] {
            std::vector<std::string> labels;
            for (const auto& [label, entry] : windows_)
                labels.push_back(label);
            return labels;
        });
    }

    void show(const std::string& label) override {
        with_window(label, [this, &label](WindowEntry& e) {
            if (e.painted)
                return reveal(e);
            e.show_waiting = true;
            if (!e.paint_wait)
                e.paint_wait =
                    after_ms(PAINT_WAIT_MS, [this, label] { page_painted(label, false); });
        });
    }
    void unminimize(const std::string& label) override {
        with_window(label, [](WindowEntry& e) { gtk_window_deiconify(GTK_WINDOW(e.window)); });
    }
    void focus(const std::string& label) override {
        with_window(label, [](WindowEntry& e) {
            // Presenting maps the window: one waiting for its page is focused when shown.
            if (!e.painted)
                e.focus_waiting = true;
            else if (gtk_window_get_accept_focus(GTK_WINDOW(e.window)))
                gtk_window_present(GTK_WINDOW(e.window));
        });
    }
    void hide(const std::string& label) override {
        with_window(label, [](WindowEntry& e) {
            e.show_waiting = e.focus_waiting = false;
            if (!gtk_widget_get_visible(e.window))
                return;
            int x = 0, y = 0;
            gtk_window_get_position(GTK_WINDOW(e.window), &x, &y);
            e.hidden_at = {x, y};
            gtk_widget_hide(e.window);
        });
    }
    void destroy(const std::string& label) override {
        on_loop([&] {
            auto found = windows_.find(label);
            if (found == windows_.end())
                return;
            GtkWidget* window = found->second.window;
            forget(found);
            gtk_widget_destroy(window);
        });
    }
    void set_inner_size(const std::string& label, Size logical) override {
        with_window(label, [&](WindowEntry& e) {
            int width = int(std::lround(logical.width)), height = int(std::lround(logical.height));
            // A window the user cannot resize keeps its default size: resizing alone is ignored.
            if (!gtk_window_get_resizable(GTK_WINDOW(e.window)))
                gtk_window_set_default_size(GTK_WINDOW(e.window), width, height);
            gtk_window_resize(GTK_WINDOW(e.window), width, height);
        });
    }
    void set_outer_position(const std::string& label, Point physical) override {
        with_window(label, [&](WindowEntry& e) {
            int scale = gtk_widget_get_scale_factor(e.window);
            e.hidden_at.reset();
            gtk_window_move(GTK_WINDOW(e.window), physical.x / scale, physical.y / scale);
        });
    }
    void center(const std::string& label) override {
        with_window(label, [&](WindowEntry& e) {
            auto monitor = monitor_at_window(e.window);
            if (!monitor)
                return;
            GdkRectangle work;
            gdk_monitor_get_workarea(monitor, &work);
            int width = 0, height = 0;
            gtk_window_get_size(GTK_WINDOW(e.window), &width, &height);
            e.hidden_at.reset();
            gtk_window_move(GTK_WINDOW(e.window), work.x + (work.width - width) / 2,
                            work.y + (work.height - height) / 2);
        });
    }
    void set_always_on_top(const std::string& label, bool on) override {
        with_window(label,
                    [&](WindowEntry& e) { gtk_window_set_keep_above(GTK_WINDOW(e.window), on); });
    }
    void set_ignore_mouse(const std::string& label, bool on) override {
        with_window(label, [&](WindowEntry& e) {
            GdkWindow* window = gtk_widget_get_window(e.window);
            if (!window)
                return;
            cairo_region_t* empty = cairo_region_create();
            gdk_window_input_shape_combine_region(window, on ? empty : nullptr, 0, 0);
            cairo_region_destroy(empty);
        });
    }
    void start_dragging(const std::string& label) override {
        with_window(label, [&](WindowEntry& e) {
            // GTK asserts on a drag of a window that is not shown.
            if (!gtk_widget_get_visible(e.window))
                return;
            auto pointer = pointer_position();
            gtk_window_begin_move_drag(GTK_WINDOW(e.window), 1, pointer.first, pointer.second,
                                       GDK_CURRENT_TIME);
        });
    }
    void toggle_maximize(const std::string& label) override {
        with_window(label, [&](WindowEntry& e) {
            if (gtk_window_is_maximized(GTK_WINDOW(e.window)))
                gtk_window_unmaximize(GTK_WINDOW(e.window));
            else
                gtk_window_maximize(GTK_WINDOW(e.window));
        });
    }

    std::optional<bool> is_visible(const std::string& label) override {
        return query<bool>(label,
                           [](WindowEntry& e) { return bool(gtk_widget_get_visible(e.window)); });
    }
    std::optional<Size> inner_size(const std::string& label) override {
        return query<Size>(label, [](WindowEntry& e) {
            int width = 0, height = 0;
            gtk_window_get_size(GTK_WINDOW(e.window), &width, &height);
            return Size{double(width), double(height)};
        });
    }
    std::optional<Size> outer_size(const std::string& label) override {
        return query<Size>(label, [](WindowEntry& e) -> std::optional<Size> {
            GdkWindow* window = gtk_widget_get_window(e.window);
            if (!window)
                return std::nullopt;
            GdkRectangle frame;
            gdk_window_get_frame_extents(window, &frame);
            double scale = gtk_widget_get_scale_factor(e.window);
            return Size{frame.width * scale, frame.height * scale};
        });
    }
    std::optional<double> scale(const std::string& label) override {
        return query<double>(
            label, [](WindowEntry& e) { return double(gtk_widget_get_scale_factor(e.window)); });
    }
    std::optional<Monitor> window_monitor(const std::string& label) override {
        return query<Monitor>(label, [this](WindowEntry& e) -> std::optional<Monitor> {
            auto monitor = monitor_at_window(e.window);
            return monitor ? std::optional<Monitor>(monitor_of(monitor)) : std::nullopt;
        });
    }

    void emit_to(const std::string& label, std::string_view event,
                 std::string_view payload) override {
        std::string name(event), data(payload);
        post([this, label, name, data] {
            auto found = windows_.find(label);
            if (found != windows_.end() && found->second.view)
                pages_.emit(found->second.view, name, data);
        });
    }
    void emit_all(std::string_view event, std::string_view payload) override {
        std::string name(event), data(payload);
        post([this, name, data] {
            for (auto& [label, entry] : windows_)
                if (entry.view)
                    pages_.emit(entry.view, name, data);
        });
    }

    std::unique_ptr<PageChannel> page_channel(const std::string& label,
                                              const kiv::json::Value& arg) override {
        return on_loop([&] { return pages_.channel(label, arg); });
    }

    std::vector<Monitor> monitors() override {
        return on_loop([] {
            std::vector<Monitor> found;
            GdkDisplay* display = gdk_display_get_default();
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                found.push_back(monitor_of(gdk_display_get_monitor(display, i)));
            return found;
        });
    }
    std::optional<Monitor> primary_monitor() override {
        return on_loop([]() -> std::optional<Monitor> {
            GdkMonitor* primary = gdk_display_get_primary_monitor(gdk_display_get_default());
            return primary ? std::optional<Monitor>(monitor_of(primary)) : std::nullopt;
        });
    }
    std::optional<Point> cursor_position() override {
        return on_loop([this]() -> std::optional<Point> {
            auto [x, y] = pointer_position();
            int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
            return Point{x * scale, y * scale};
        });
    }

    kiv::Result<void> create_tray(const TrayContents& wanted, TrayHandlers handlers) override {
        return on_loop([&]() -> kiv::Result<void> {
            if (tray_)
                return kiv::fail("o ícone da bandeja já existe");
            auto item = StatusItem::publish(wanted, std::move(handlers));
            if (!item)
                return std::unexpected(item.error());
            tray_ = std::move(*item);
            return {};
        });
    }
    void set_tray_menu(const std::string& id, const TrayMenu& menu) override {
        on_loop([&] {
            if (tray_ && id == tray_->id())
                tray_->set_menu(menu);
        });
    }

    kiv::Result<void> notify(const std::string& title, const std::string& body) override {
        return on_loop([&]() -> kiv::Result<void> {
            std::string shown = body;
            if (server_takes_markup()) {
                gchar* escaped = g_markup_escape_text(body.c_str(), -1);
                shown = escaped;
                g_free(escaped);
            }
            NotifyNotification* note =
                notify_notification_new(title.c_str(), shown.c_str(), nullptr);
            GError* error = nullptr;
            bool shown_ok = notify_notification_show(note, &error);
            g_object_unref(note);
            if (shown_ok)
                return {};
            std::string text = error ? error->message : "?";
            g_clear_error(&error);
            return kiv::fail("não consegui mostrar a notificação: " + text);
        });
    }

    std::optional<std::filesystem::path> pick_file(const std::string& title) override {
        return on_loop([&]() -> std::optional<std::filesystem::path> {
            GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
                title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
            std::optional<std::filesystem::path> chosen;
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
                gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
                if (name)
                    chosen = std::filesystem::path(name);
                g_free(name);
            }
            g_object_unref(chooser);
            return chosen;
        });
    }

    void message_box(const MessageBox& box, std::function<void(std::string)> answer) override {
        post([box, answer = std::move(answer)] {
            GtkMessageType type = box.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                                  : box.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                     : GTK_MESSAGE_INFO;
            // "%s": the message is shown as written, never read as a format or markup.
            GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                                       GTK_BUTTONS_NONE, "%s", box.message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
            gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
            if (box.cancel_label)
                gtk_dialog_add_button(GTK_DIALOG(dialog), box.cancel_label->c_str(),
                                      GTK_RESPONSE_CANCEL);
            gtk_dialog_add_button(GTK_DIALOG(dialog), box.ok_label.c_str(), GTK_RESPONSE_OK);
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
            struct Pending {
                std::string ok, cancel;
                std::function<void(std::string)> answer;
            };
            auto* pending = new Pending{box.ok_label, box.cancel_label.value_or(""), answer};
            g_signal_connect_data(
                dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                    auto* p = static_cast<Pending*>(data);
                    auto chosen = response == GTK_RESPONSE_OK ? p->ok : p->cancel;
                    auto reply = std::move(p->answer);
                    p->answer = nullptr;
                    gtk_widget_destroy(GTK_WIDGET(d));
                    if (reply)
                        reply(chosen);
                }),
                pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
                GConnectFlags(0));
            gtk_widget_show_all(dialog);
            gtk_window_present(GTK_WINDOW(dialog));
        });
    }

    kiv::Result<void> set_start_at_login(bool on) override {
        return on ? autostart::enable(own_executable()) : autostart::disable();
    }
    kiv::Result<bool> start_at_login() override { return autostart::enabled(); }

    void run_on_loop(std::function<void()> work) override { post(std::move(work)); }

    void exit(int code) override {
        post([this, code] { quit_loop_(code); });
    }

  private:
    // Every window's icon: the application icon's sizes from the icon theme folder beside bin/
    // (share/icons), else the tray's drawing at 32 × 32.
    static void set_window_icon() {
        if (GList* icons = application_icons()) {
            gtk_window_set_default_icon_list(icons);
            g_list_free_full(icons, g_object_unref);
            return;
        }
        auto png = tray_icon_png(32);
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader)
            return;
        if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr))
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
                gtk_window_set_default_icon(icon);
        g_object_unref(loader);
    }

    static GList* application_icons() {
        const auto folder =
            kiv::update::executable_path().parent_path().parent_path() / "share/icons/hicolor";
        GList* icons = nullptr;
        for (int size : {16, 32, 48, 64, 128, 256}) {
            const auto png = folder / fmt::format("{0}x{0}/apps/tessaloom.png", size);
            if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(png.c_str(), nullptr))
                icons = g_list_append(icons, icon);
        }
        return icons;
    }

    bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

    // Runs `work` on the loop's thread and gives its result; at once when already there.
    // Another thread always waits for the loop, even before it runs: GLib would otherwise let
    // that thread take the idle context and run GTK beside the start-up on the main thread.
    template <class F>
    auto on_loop(F&& work) -> decltype(work()) {
        using R = decltype(work());
        if (on_loop_thread())
            return work();
        std::packaged_task<R()> task(std::forward<F>(work));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    // Runs `work` once on the loop after `ms`; the id cancels it.
    static guint after_ms(guint ms, std::function<void()> work) {
        auto* heap = new std::function<void()>(std::move(work));
        return g_timeout_add_full(
            G_PRIORITY_DEFAULT, ms,
            +[](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    static void reveal(WindowEntry& e) {
        if (e.hidden_at)
            gtk_window_move(GTK_WINDOW(e.window), e.hidden_at->first, e.hidden_at->second);
        gtk_widget_show(e.window);
        if (std::exchange(e.focus_waiting, false) &&
            gtk_window_get_accept_focus(GTK_WINDOW(e.window)))
            gtk_window_present(GTK_WINDOW(e.window));
    }

    // The page of window `label` shows painted (`in_time`), or the wait for it ran out: a show
    // that waited happens now.
    void page_painted(const std::string& label, bool in_time) {
        auto found = windows_.find(label);
        if (found == windows_.end() || found->second.painted)
            return;
        WindowEntry& e = found->second;
        e.painted = true;
        if (in_time && e.paint_wait)
            g_source_remove(e.paint_wait);
        e.paint_wait = 0;
        if (in_time)
            kiv::sayf("interface: página da janela {} pintada ({:.0f} ms desde o início)", label,
                      ms_since_process_start());
        else
            kiv::sayf("interface: a página da janela {} não pintou em {} s; mostro a janela assim",
                      label, PAINT_WAIT_MS / 1000);
        if (std::exchange(e.show_waiting, false))
            reveal(e);
    }

    void forget(std::map<std::string, WindowEntry>::iterator found) {
        if (found->second.paint_wait)
            g_source_remove(found->second.paint_wait);
        windows_.erase(found);
    }

    void post(std::function<void()> work) {
        auto* heap = new std::function<void()>(std::move(work));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    template <class F>
    void with_window(const std::string& label, F&& change) {
        on_loop([&] {
            auto found = windows_.find(label);
            if (found != windows_.end())
                change(found->second);
        });
    }

    template <class T, class F>
    std::optional<T> query(const std::string& label, F&& read) {
        return on_loop([&]() -> std::optional<T> {
            auto found = windows_.find(label);
            if (found == windows_.end())
                return std::nullopt;
            return read(found->second);
        });
    }

    GdkMonitor* monitor_at_window(GtkWidget* widget) {
        GdkWindow* window = gtk_widget_get_window(widget);
        GdkDisplay* display = gdk_display_get_default();
        return window ? gdk_display_get_monitor_at_window(display, window)
                      : gdk_display_get_primary_monitor(display);
    }

    std::pair<int, int> pointer_position() {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        return {x, y};
    }

    kiv::Result<void> build_window(const WindowOptions& wanted, WindowEventHandler handler) {
        if (windows_.contains(wanted.label))
            return kiv::fail("já existe uma janela " + wanted.label);
        auto view =
            pages_.create(wanted, [this, label = wanted.label] { page_painted(label, true); });
        if (!view)
            return std::unexpected(view.error());
        GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(widget);
        // Tests and tools find the windows by label through WM_WINDOW_ROLE.
        gtk_window_set_role(window, wanted.label.c_str());
        gtk_window_set_title(window, wanted.title.c_str());
        gtk_window_set_default_size(window, int(wanted.size.width), int(wanted.size.height));
        if (wanted.minimum) {
            GdkGeometry geometry{};
            geometry.min_width = int(wanted.minimum->width);
            geometry.min_height = int(wanted.minimum->height);
            gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        }
        gtk_window_set_resizable(window, wanted.resizable);
        gtk_window_set_decorated(window, wanted.decorated);
        gtk_window_set_keep_above(window, wanted.always_on_top);
        gtk_window_set_skip_taskbar_hint(window, !wanted.on_taskbar);
        gtk_window_set_skip_pager_hint(window, !wanted.on_taskbar);
        gtk_window_set_accept_focus(window, wanted.takes_focus);
        gtk_window_set_focus_on_map(window, wanted.takes_focus);
        if (wanted.centered)
            gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        if (!wanted.decorated)
            gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
        GdkScreen* screen = gtk_widget_get_screen(widget);
        // Transparency only where a compositor blends it; elsewhere it would show black.
        if (wanted.transparent && gdk_screen_is_composited(screen))
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
                gtk_widget_set_visual(widget, rgba);
        gtk_container_add(GTK_CONTAINER(widget), *view);
        gtk_widget_show(*view);

        auto& entry = windows_[wanted.label];
        entry = WindowEntry{};
        entry.window = widget;
        entry.view = *view;
        entry.handler = std::move(handler);
        auto* label = new std::string(wanted.label);
        g_object_set_data_full(
            G_OBJECT(widget), "tessaloom-label", label,
            +[](gpointer data) { delete static_cast<std::string*>(data); });
        g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), this);
        g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), this);
        g_signal_connect(widget, "destroy", G_CALLBACK(on_destroyed), this);
        g_signal_connect(widget, "map-event", G_CALLBACK(on_mapped), this);
        gtk_widget_realize(widget);
        return {};
    }

    static const std::string& label_of(GtkWidget* widget) {
        return *static_cast<std::string*>(g_object_get_data(G_OBJECT(widget), "tessaloom-label"));
    }

    // Handlers run outside any lookup, so they may create, show or destroy windows.
    bool dispatch(GtkWidget* widget, WindowEvent event) {
        std::string label = label_of(widget);
        auto found = windows_.find(label);
        if (found == windows_.end() || found->second.window != widget || !found->second.handler)
            return false;
        auto handler = found->second.handler;
        handler(label, event);
        return true;
    }

    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
        return static_cast<GtkHost*>(self)->dispatch(widget, WindowEvent::CloseRequested);
    }
    static gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer self) {
        static_cast<GtkHost*>(self)->dispatch(widget, WindowEvent::FocusLost);
        return FALSE;
    }
    static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer self) {
        static_cast<GtkHost*>(self)->dispatch(widget, WindowEvent::FocusGained);
        return FALSE;
    }
    static void on_destroyed(GtkWidget* widget, gpointer self) {
        auto* host = static_cast<GtkHost*>(self);
        auto found = host->windows_.find(label_of(widget));
        if (found != host->windows_.end() && found->second.window == widget)
            host->forget(found);
    }
    // The first map of each window is logged with its time: the start-up figure, and the order
    // against the page's paint.
    static gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer self) {
        auto& windows = static_cast<GtkHost*>(self)->windows_;
        auto found = windows.find(label_of(widget));
        if (found != windows.end() && found->second.window == widget &&
            !std::exchange(found->second.mapped_once, true))
            kiv::sayf("interface: janela {} mapeada ({:.0f} ms desde o início)", found->first,
                      ms_since_process_start());
        return FALSE;
    }

    Pages& pages_;
    std::function<void(int)> quit_loop_;
    std::thread::id loop_thread_;
    std::map<std::string, WindowEntry> windows_;
    std::unique_ptr<StatusItem> tray_;
};

}  // namespace

std::unique_ptr<Host> make_host(Pages& pages, std::function<void(int code)> quit_loop) {
    return std::make_unique<GtkHost>(pages, std::move(quit_loop));
}

}  // namespace tessaloom::gtk
