// A program that owns the GNOME Shell extension's edges in tests, as a daemon would:
// extension_owner X1 Y1 X2 Y2 SIDE [late] registers with a socket of its own ("refused PID
// EXECUTABLE" and exit 4 when another program owns the extension), sets that one edge segment,
// takes the input at the first push against it and prints "grabbed", confirms holding it
// regularly, then prints each Input event it receives ("input KIND CODE DOWN DX DY") and a
// Released one ("released REASON") until killed. With `late` it gives up on its Grab call after a
// millisecond, as a daemon on a loaded machine may, and prints "gave up" instead. SIGUSR1 gives
// the input back with the pointer at (100, 100), then "released" is printed.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* NAME = "org.gnome.Shell";
constexpr const char* PATH = "/org/tessaloom/Kiv";
constexpr const char* INTERFACE = "org.tessaloom.Kiv1";
constexpr std::size_t RECORD_BYTES = 40;
constexpr char CONFIRM = 1;
constexpr const char* REASONS[] = {"disabled", "escape", "unconfirmed"};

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

GDBusConnection* bus = nullptr;
int channel = -1;
bool late = false;
// Whether it holds the input: the pushes reported before the grab began ask no more, or one still
// on its way when the extension lets go by itself would be refused.
bool holding = false;

void grab() {
    if (late) {
        GVariant* answer =
            g_dbus_connection_call_sync(bus, NAME, PATH, INTERFACE, "Grab", nullptr, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 1, nullptr, nullptr);
        if (answer)
            g_variant_unref(answer);
        std::printf("gave up\n");
        return;
    }
    GVariant* taken = call(bus, "Grab", nullptr);
    gboolean grabbed = FALSE;
    g_variant_get(taken, "(b)", &grabbed);
    g_variant_unref(taken);
    holding = grabbed;
    if (grabbed) {
        (void)send(channel, &CONFIRM, 1, MSG_NOSIGNAL);
        std::printf("grabbed\n");
    }
}

template <class T>
T field(const unsigned char* record, std::size_t at) {
    T value;
    std::memcpy(&value, record + at, sizeof value);
    return value;
}

void on_record(const unsigned char* record) {
    auto what = field<std::uint32_t>(record, 0), a = field<std::uint32_t>(record, 4);
    if (what == 0 && !holding) {
        grab();
    } else if (what == 1) {
        std::printf("input %u %u %u %g %g\n", a, field<std::uint32_t>(record, 8),
                    field<std::uint32_t>(record, 12), field<double>(record, 16),
                    field<double>(record, 24));
    } else if (what == 2) {
        holding = false;
        std::printf("released %s\n", a < 3 ? REASONS[a] : "?");
    }
}

gboolean on_channel(int fd, GIOCondition, void*) {
    unsigned char record[RECORD_BYTES + 1];
    for (;;) {
        auto got = recv(fd, record, sizeof record, MSG_DONTWAIT);
        if (got == 0) {
            std::printf("channel closed\n");
            std::fflush(stdout);
            std::exit(5);
        }
        if (got < 0)
            break;
        if (std::size_t(got) == RECORD_BYTES)
            on_record(record);
    }
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

gboolean confirm(void*) {
    if (holding)
        (void)send(channel, &CONFIRM, 1, MSG_NOSIGNAL);
    return G_SOURCE_CONTINUE;
}

gboolean release(void*) {
    g_variant_unref(call(bus, "Release", g_variant_new("(ii)", 100, 100)));
    holding = false;
    std::printf("released\n");
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

// Registers, handing over the other end of a socket pair.
void register_channel() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        std::exit(3);
    channel = ends[0];
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, NAME, PATH, INTERFACE, "Register", g_variant_new("(h)", 0), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, fds, nullptr, nullptr, &error);
    g_object_unref(fds);
    if (!answer) {
        std::printf("Register: %s\n", error->message);
        std::fflush(stdout);
        std::exit(1);
    }
    gboolean granted = FALSE;
    guint32 pid = 0;
    const char* holder = nullptr;
    g_variant_get(answer, "(bu&s)", &granted, &pid, &holder);
    if (!granted) {
        std::printf("refused %u %s\n", pid, holder);
        std::fflush(stdout);
        std::exit(4);
    }
    g_variant_unref(answer);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && !(argc == 7 && std::strcmp(argv[6], "late") == 0))
        return 2;
    late = argc == 7;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return 3;
    register_channel();
    GVariantBuilder segments;
    g_variant_builder_init(&segments, G_VARIANT_TYPE("a(iiiiu)"));
    g_variant_builder_add(&segments, "(iiiiu)", std::atoi(argv[1]), std::atoi(argv[2]),
                          std::atoi(argv[3]), std::atoi(argv[4]),
                          static_cast<guint32>(std::atoi(argv[5])));
    g_variant_unref(call(bus, "SetEdges", g_variant_new("(a(iiiiu))", &segments)));
    g_unix_fd_add(channel, GIOCondition(G_IO_IN | G_IO_HUP), on_channel, nullptr);
    g_timeout_add(200, confirm, nullptr);
    g_unix_signal_add(SIGUSR1, release, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
