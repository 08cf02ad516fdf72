// The headless route to the page commands, for scripts and tests without a display (test builds
// only): the control socket's "invoke" request runs a command as a page would, and a recording
// host whose file dialog answers from a setting in the configuration folder.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "daemon/local_control.hpp"
#include "shell/headless_host.hpp"
#include "shell/invoke.hpp"

namespace tessaloom {

// "dialogo-arquivo" in the configuration folder: the path the file dialog answers, read at each
// dialog; absent or empty is a cancel.
inline constexpr const char* DIALOG_SETTING = "dialogo-arquivo";

class ScriptedHost : public HeadlessHost {
  public:
    std::optional<std::filesystem::path> pick_file(const std::string& title) override;
};

// Answers "invoke" once the shell's context is attached (until then with a plain error); the
// command "teste_evento" puts a drag event on the core's bus, or a phone's mirror event in the
// shell's mirror sink, instead. Every other request is left to `next`.
class InvokeRoute {
  public:
    void attach(Context context);
    kiv::daemon::local::Extension extension(kiv::daemon::local::Extension next = {});

  private:
    std::optional<kiv::daemon::local::Reply> answer(const kiv::daemon::local::Request& request);
    std::mutex lock_;
    std::optional<Context> context_;
};

}  // namespace tessaloom
