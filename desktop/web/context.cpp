#include "web/context.hpp"

#include <fmt/format.h>

#include "say.hpp"
#include "shell/texts.hpp"

namespace tessaloom::web {

namespace {

MessageKind message_kind(const std::string& kind) {
    if (kind == "warning")
        return MessageKind::Warning;
    if (kind == "error")
        return MessageKind::Error;
    return MessageKind::Info;
}

}  // namespace

kiv::Result<void> ShellPages::assemble() {
    auto assets = Assets::assemble_embedded();
    if (!assets)
        return kiv::fail(assets.error());
    assets_.emplace(std::move(*assets));
    return {};
}

void ShellPages::attach(Host& host, std::function<void(Call)> invoke) {
    if (!assets_)
        return;  // assemble() comes first; without it create() refuses every window
    auto options = options_from_environment(static_cast<int>(ui_language()));
    Hooks hooks;
    hooks.invoke = [invoke = std::move(invoke)](const std::string& label, std::string cmd,
                                                kiv::json::Value args, Settle settle) {
        invoke(Call{label, std::move(cmd), std::move(args), Reply(std::move(settle))});
    };
    hooks.window = [&host](const std::string& label, WindowOp op) {
        switch (op) {
            case WindowOp::hide:
                return host.hide(label);
            case WindowOp::start_dragging:
                return host.start_dragging(label);
            case WindowOp::toggle_maximize:
                return host.toggle_maximize(label);
        }
    };
    // A test script runs unattended: its message boxes take the OK label without showing.
    bool answer_itself = test_hooks_enabled(options);
    hooks.ask = [&host, answer_itself](const std::string&, const AskRequest& ask,
                                       std::function<void(std::string)> answer) {
        if (answer_itself)
            return answer(ask.ok_label);
        host.message_box(MessageBox{ask.title, ask.message, message_kind(ask.kind), ask.ok_label,
                                    ask.cancel_label},
                         std::move(answer));
    };
    pages_ =
        std::make_unique<web::Pages>(std::move(*assets_), std::move(options), std::move(hooks));
}

kiv::Result<GtkWidget*> ShellPages::create(const WindowOptions& wanted,
                                           std::function<void()> painted) {
    if (!pages_)
        return kiv::fail("as páginas ainda não estão prontas");
    return pages_->create_page_widget(wanted.label, wanted.address, wanted.transparent,
                                      std::move(painted));
}

void ShellPages::emit(GtkWidget* widget, std::string_view name, std::string_view payload) {
    if (WebKitWebView* view = pages_ ? web::Pages::view_in(widget) : nullptr)
        pages_->emit(view, name, payload);
}

std::unique_ptr<PageChannel> ShellPages::channel(const std::string& label,
                                                 const kiv::json::Value& arg) {
    return pages_ ? pages_->channel(label, arg) : nullptr;
}

std::unique_ptr<ShellPages> make_pages() {
    return std::make_unique<ShellPages>();
}

}  // namespace tessaloom::web
