#include "daemon/clipboard_watcher_standin.hpp"

#include "say.hpp"

namespace kiv::daemon {

void watch_clipboard(const StateRef&, chan::Receiver<IncomingClip>) {
    debugf("[debug] área de transferência ainda não existe nesta versão");
}

}  // namespace kiv::daemon
