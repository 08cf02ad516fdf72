// The seam between the pages' calls and the shell's commands. The bridge turns a page's
// `TL.invoke(cmd, args)` into a `Call` and hands it to `invoke`; the command layer is the
// `InvokeHandler` installed at start. A handler that does not know the command declines it, and
// the call is then rejected with "Command {} not found".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "json/value.hpp"
#include "shell/host.hpp"

namespace tessaloom {

struct Shared;

// Settles one page call once, from any thread: a JSON result, or an error text that the page's
// promise is rejected with. Later settlements are ignored. A reply dropped unsettled settles
// nothing (a command that ends the program leaves its page waiting).
class Reply {
  public:
    // `settle(true, json)` resolves the promise; `settle(false, text)` rejects it with the text.
    using Settle = std::function<void(bool ok, std::string text)>;
    explicit Reply(Settle settle);

    void resolve(std::string json_value) const;
    void reject(std::string error_text) const;
    bool settled() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

struct Call {
    std::string window;     // the calling window's label
    std::string command;    // as the page named it, compared byte for byte
    kiv::json::Value args;  // always an object (the bridge refuses anything else)
    Reply reply;
};

// The shell around a command: its shared state and its host.
struct Context {
    std::shared_ptr<Shared> shared;
    Host& host;
};

// Takes the call (and settles its reply now or later) and returns true, or returns false when the
// command is not one of its own.
using InvokeHandler = std::function<bool(const Context& context, Call& call)>;

// The handler of the build: the command layer (commands.hpp).
InvokeHandler invoke_handler();

// Gives the call to `handler`; a declined call is rejected with "Command {} not found".
void invoke(const InvokeHandler& handler, const Context& context, Call call);

}  // namespace tessaloom
