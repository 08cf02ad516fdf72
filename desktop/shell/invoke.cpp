#include "shell/invoke.hpp"

#include <atomic>

#include <fmt/format.h>

#include "shell/commands.hpp"

namespace tessaloom {

struct Reply::State {
    Settle settle;
    std::atomic<bool> settled{false};
};

Reply::Reply(Settle settle) : state_(std::make_shared<State>()) {
    state_->settle = std::move(settle);
}

void Reply::resolve(std::string json_value) const {
    if (!state_->settled.exchange(true) && state_->settle)
        state_->settle(true, std::move(json_value));
}

void Reply::reject(std::string error_text) const {
    if (!state_->settled.exchange(true) && state_->settle)
        state_->settle(false, std::move(error_text));
}

bool Reply::settled() const {
    return state_->settled.load();
}

InvokeHandler invoke_handler() {
    return handle_call;
}

void invoke(const InvokeHandler& handler, const Context& context, Call call) {
    if (handler && handler(context, call))
        return;
    call.reply.reject(fmt::format("Command {} not found", call.command));
}

}  // namespace tessaloom
