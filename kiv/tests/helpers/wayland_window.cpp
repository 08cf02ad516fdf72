// A Wayland client for the GNOME and KDE tests and benchmarks: wayland_window MONITOR RRGGBB|moving
// [stamped]. A window full-screen on GDK monitor MONITOR, painted in the colour RRGGBB (or, with
// "moving", a picture that changes at every frame of the compositor), that prints every input
// event it receives, one a line on standard output:
//   area X Y W H               the monitor it covers, then
//   ready                      once the window was painted full-screen
//   focus                      it gained the keyboard focus
//   key CODE 1|0               an evdev key code, pressed or released
//   button N 1|0               GDK button number (1 left, 2 middle, 3 right)
//   motion X Y                 the pointer, in the compositor's coordinates
//   scroll DX DY               smooth wheel deltas (one wheel step is 1)
// With "stamped", each key, button, motion and scroll line ends with the CLOCK_MONOTONIC time of
// its receipt in µs. It ends when its standard input closes. Run it with GDK_BACKEND=wayland.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Window {
    GtkWidget* widget = nullptr;
    GdkRectangle area{};  // the monitor, in the compositor's coordinates
    double red = 0, green = 0, blue = 0;
    bool moving = false;
    std::uint32_t frame = 0;
    bool painted_full = false;
    bool ready = false;
};

bool stamped = false;

void line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// An input event's line: stamped with its receipt as soon as the handler runs.
void event_line(const std::string& text) {
    line(stamped ? text + " " + std::to_string(g_get_monotonic_time()) : text);
}

gboolean on_draw(GtkWidget* widget, cairo_t* cairo, gpointer data) {
    auto* w = static_cast<Window*>(data);
    cairo_set_source_rgb(cairo, w->red, w->green, w->blue);
    cairo_paint(cairo);
    if (w->moving) {
        // A band that sweeps down the screen over text-like stripes.
        for (int y = 0; y < w->area.height; y += 16) {
            cairo_set_source_rgb(cairo, (y / 16) % 2, 0.5, double(w->frame % 60) / 60);
            cairo_rectangle(cairo, double((w->frame * 7) % 200), y, w->area.width - 200, 8);
            cairo_fill(cairo);
        }
        cairo_set_source_rgb(cairo, 1, 1, 1);
        cairo_rectangle(cairo, 0, double((w->frame * 9) % std::max(w->area.height, 1)),
                        w->area.width, 120);
        cairo_fill(cairo);
    }
    w->painted_full = gtk_widget_get_allocated_width(widget) == w->area.width &&
                      gtk_widget_get_allocated_height(widget) == w->area.height;
    return TRUE;
}

// Ready once a full-screen picture went to the compositor.
void on_after_paint(GdkFrameClock*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->ready && w->painted_full) {
        w->ready = true;
        line("area " + std::to_string(w->area.x) + " " + std::to_string(w->area.y) + " " +
             std::to_string(w->area.width) + " " + std::to_string(w->area.height));
        line("ready");
    }
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
    event_line("key " + std::to_string(int(event->hardware_keycode) - 8) + " " +
               (event->type == GDK_KEY_PRESS ? "1" : "0"));
    return TRUE;
}

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer) {
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)
        return TRUE;
    event_line("button " + std::to_string(event->button) + " " +
               (event->type == GDK_BUTTON_PRESS ? "1" : "0"));
    return TRUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    event_line("motion " + std::to_string(int(event->x) + w->area.x) + " " +
               std::to_string(int(event->y) + w->area.y));
    return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    if (event->direction == GDK_SCROLL_SMOOTH && (event->delta_x != 0 || event->delta_y != 0))
        event_line("scroll " + std::to_string(event->delta_x) + " " +
                   std::to_string(event->delta_y));
    return TRUE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus*, gpointer) {
    line("focus");
    return FALSE;
}

gboolean on_tick(GtkWidget* widget, GdkFrameClock*, gpointer data) {
    ++static_cast<Window*>(data)->frame;
    gtk_widget_queue_draw(widget);
    return G_SOURCE_CONTINUE;
}

void on_text(GtkClipboard*, const gchar* text, gpointer) {
    line(text ? std::string("pasted ") + text : "pasted");
}

void run_command(const std::string& command) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (command.starts_with("copy ")) {
        gtk_clipboard_set_text(clipboard, command.c_str() + 5, -1);
        line("copied");
    } else if (command == "paste") {
        gtk_clipboard_request_text(clipboard, on_text, nullptr);
    }
}

gboolean on_input(GIOChannel* input, GIOCondition, gpointer) {
    gchar* text = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(input, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return FALSE;
    }
    std::string command(text, length);
    g_free(text);
    while (!command.empty() && command.back() == '\n')
        command.pop_back();
    run_command(command);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "stamped"))
        return 2;
    stamped = argc == 4;
    gtk_init(&argc, &argv);
    Window w;
    w.moving = std::string(argv[2]) == "moving";
    unsigned long colour = w.moving ? 0x202020 : std::strtoul(argv[2], nullptr, 16);
    w.red = double((colour >> 16) & 0xff) / 255;
    w.green = double((colour >> 8) & 0xff) / 255;
    w.blue = double(colour & 0xff) / 255;
    GdkDisplay* display = gdk_display_get_default();
    int monitor_index = std::atoi(argv[1]);
    GdkMonitor* monitor = gdk_display_get_monitor(display, monitor_index);
    if (!monitor)
        return 3;
    gdk_monitor_get_geometry(monitor, &w.area);

    w.widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_app_paintable(w.widget, TRUE);
    gtk_widget_add_events(w.widget, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                        GDK_POINTER_MOTION_MASK | GDK_SMOOTH_SCROLL_MASK |
                                        GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(w.widget, "draw", G_CALLBACK(on_draw), &w);
    g_signal_connect(w.widget, "key-press-event", G_CALLBACK(on_key), &w);
    g_signal_connect(w.widget, "key-release-event", G_CALLBACK(on_key), &w);
    g_signal_connect(w.widget, "button-press-event", G_CALLBACK(on_button), &w);
    g_signal_connect(w.widget, "button-release-event", G_CALLBACK(on_button), &w);
    g_signal_connect(w.widget, "motion-notify-event", G_CALLBACK(on_motion), &w);
    g_signal_connect(w.widget, "scroll-event", G_CALLBACK(on_scroll), &w);
    g_signal_connect(w.widget, "focus-in-event", G_CALLBACK(on_focus), &w);
    gtk_window_fullscreen_on_monitor(GTK_WINDOW(w.widget), gdk_screen_get_default(), monitor_index);
    gtk_widget_show_all(w.widget);
    g_signal_connect(gtk_widget_get_frame_clock(w.widget), "after-paint",
                     G_CALLBACK(on_after_paint), &w);
    if (w.moving)
        gtk_widget_add_tick_callback(w.widget, on_tick, &w, nullptr);

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
    gtk_main();
    return 0;
}
