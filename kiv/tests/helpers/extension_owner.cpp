// A program that owns the GNOME Shell extension's edges in tests, as a daemon would:
// extension_owner X1 Y1 X2 Y2 SIDE sets that one edge segment, takes the input at the first push
// against it and prints "grabbed", then prints each Input event it receives ("input KIND CODE
// DOWN DX DY") and a Released signal ("released REASON") until killed. SIGUSR1 gives the input
// back with the pointer at (100, 100), then "released" is printed.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* NAME = "org.gnome.Shell";
constexpr const char* PATH = "/org/tessaloom/Kiv";
constexpr const char* INTERFACE = "org.tessaloom.Kiv1";

GVariant* call(GDBusConnection* bus, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* answer =
        g_dbus_connection_call_sync(bus, NAME, PATH, INTERFACE, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    if (!answer) {
        std::printf("%s: %s\n", method, error->message);
        std::fflush(stdout);
        std::exit(1);
    }
    return answer;
}

// Whether it holds the input: the pushes reported before the grab began ask no more, or one still
// on its way when the extension lets go by itself would be refused.
bool holding = false;

void on_signal(GDBusConnection* bus, const char*, const char*, const char*, const char* member,
               GVariant* body, void*) {
    if (g_strcmp0(member, "Push") == 0 && !holding) {
        GVariant* taken = call(bus, "Grab", nullptr);
        gboolean grabbed = FALSE;
        g_variant_get(taken, "(b)", &grabbed);
        g_variant_unref(taken);
        holding = grabbed;
        if (grabbed)
            std::printf("grabbed\n");
    } else if (g_strcmp0(member, "Input") == 0) {
        guint32 kind = 0, code = 0;
        gboolean down = FALSE;
        double dx = 0, dy = 0;
        g_variant_get(body, "(uubdd)", &kind, &code, &down, &dx, &dy);
        std::printf("input %u %u %d %g %g\n", kind, code, down, dx, dy);
    } else if (g_strcmp0(member, "Released") == 0) {
        const char* reason = nullptr;
        g_variant_get(body, "(&s)", &reason);
        holding = false;
        std::printf("released %s\n", reason);
    }
    std::fflush(stdout);
}

gboolean release(void* bus) {
    g_variant_unref(
        call(static_cast<GDBusConnection*>(bus), "Release", g_variant_new("(ii)", 100, 100)));
    holding = false;
    std::printf("released\n");
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6)
        return 2;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return 3;
    g_dbus_connection_signal_subscribe(bus, NAME, INTERFACE, nullptr, PATH, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr);
    GVariantBuilder segments;
    g_variant_builder_init(&segments, G_VARIANT_TYPE("a(iiiiu)"));
    g_variant_builder_add(&segments, "(iiiiu)", std::atoi(argv[1]), std::atoi(argv[2]),
                          std::atoi(argv[3]), std::atoi(argv[4]),
                          static_cast<guint32>(std::atoi(argv[5])));
    g_variant_unref(call(bus, "SetEdges", g_variant_new("(a(iiiiu))", &segments)));
    g_unix_signal_add(SIGUSR1, release, bus);
    std::printf("ready\n");
    std::fflush(stdout);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
