#include "daemon/clipboard_watcher_standin.hpp"

#include "say.hpp"

namespace kiv::daemon {

void watch_clipboard(const StateRef&, chan::Receiver<IncomingClip>) {
    debugf("[debug] área de transferência ainda não existe nesta versão");
}

void send_current_text(const StateRef&, const ChannelRef&) {
    debugf("[debug] área de transferência ainda não existe nesta versão: nada a mandar");
}

}  // namespace kiv::daemon
