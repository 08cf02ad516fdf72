#include "daemon/clipboard_watcher_standin.hpp"

#include "say.hpp"

namespace kiv::daemon {

void watch_clipboard(const StateRef&, chan::Receiver<IncomingClip>) {
    debugf("área de transferência ainda não existe nesta versão");
}

void send_current_text(const StateRef&, const ChannelRef&) {
    debugf("área de transferência ainda não existe nesta versão: nada a mandar");
}

}  // namespace kiv::daemon
