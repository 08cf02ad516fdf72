// Work handed to the GTK main thread from any thread.
#pragma once

#include <glib.h>

#include <functional>

namespace tessaloom::web {

// Runs `fn` later on the main thread, never on the caller's: a thread that comes before the
// main loop runs would otherwise take the loop's context and call WebKit beside the main thread.
inline void on_main_thread(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tessaloom::web
