#include <glib.h>

#include "dragdrop/under.hpp"
#include "gnome/bus.hpp"
#include "input/geometry.hpp"

namespace kiv::dragdrop {
namespace {

// The shell answers from its main loop: a busy shell must not hold a drop for long.
constexpr std::chrono::milliseconds SHELL_TIMEOUT{2000};

}  // namespace

Under shell_under_point(double x, double y) {
    auto answer = gnome::Bus::process().call(
        {"org.gnome.Shell", "/org/tessaloom/Kiv", "org.tessaloom.Kiv1"}, "WindowAt",
        g_variant_new("(ii)", input::floor_i32(x), input::floor_i32(y)), SHELL_TIMEOUT);
    if (!answer || !g_variant_is_of_type(answer->get(), G_VARIANT_TYPE("(ss)")))
        return {};
    const char* path = "";
    const char* name = "";
    g_variant_get(answer->get(), "(&s&s)", &path, &name);
    // The shell does not tell the desktop from a window that publishes nothing: both count as
    // a window that is no folder's.
    Under under;
    under.kind = Under::Kind::Window;
    under.object_path = path;
    under.bus_name = name;
    return under;
}

}  // namespace kiv::dragdrop
