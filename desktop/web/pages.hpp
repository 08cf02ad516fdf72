// The pages' web views: one web context for the process that serves our own scheme from the
// embedded table, keeps web data under the configuration folder and prefers the interface's
// language; every web view gets the bridge (desktop/bridge/) at document start, answers only its
// own pages, refuses navigation elsewhere and new windows, and has an inspector only with
// KIV_DEBUG. Runs on the GTK main thread, except where a member says otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets.hpp"
#include "bridge_message.hpp"
#include "json/value.hpp"
#include "shell/host.hpp"

namespace tessaloom::web {

// Settles one call of a page: (true, JSON text of the result) resolves its promise, (false,
// text) rejects it with the text. Callable from any thread, once; the answer reaches the page on
// the main thread. Dropped unsettled, the page's promise stays pending (only the commands that
// end the program do that).
using Settle = std::function<void(bool ok, std::string text)>;

enum class WindowOp { hide, start_dragging, toggle_maximize };

class ChannelPipe;

// The shell's end of a page's byte channel: each send reaches the page's `onmessage` as one
// ArrayBuffer. Sends from any thread; false once the page is gone. Messages stop at the page
// that made the channel: a page loaded later in the same view gets none.
class ChannelEnd : public PageChannel {
  public:
    ChannelEnd(WebKitWebView* view, std::uint64_t id);
    ~ChannelEnd() override;
    ChannelEnd(const ChannelEnd&) = delete;
    ChannelEnd& operator=(const ChannelEnd&) = delete;
    bool send(std::span<const std::uint8_t> bytes) const override;
    std::size_t waiting() const override;

  private:
    std::shared_ptr<ChannelPipe> pipe_;
};

// What the shell provides; every hook runs on the main thread and gets the calling window's
// label.
struct Hooks {
    // The shell's commands; `args` is an object.
    std::function<void(const std::string& label, std::string cmd, kiv::json::Value args,
                       Settle settle)>
        invoke;
    std::function<void(const std::string& label, WindowOp op)> window;
    // The message box; `answer` gets the label chosen.
    std::function<void(const std::string& label, const AskRequest& ask,
                       std::function<void(std::string)> answer)>
        ask;
    // The outcome of a test script (test builds); default: logged, one line per line of `text`
    // after "teste da página {label}: passou" or "… falhou".
    std::function<void(const std::string& label, bool ok, const std::string& text)> test_report;
};

struct Options {
    std::filesystem::path data_dir;      // web data (local storage) and its cache
    std::vector<std::string> languages;  // preferred languages of the pages, e.g. {"pt-BR", "pt"}
    bool inspector = false;
    std::optional<std::string> test_script;  // injected after the bridge (test builds)
};

// Options from the environment: web data in the configuration folder's "web", the languages
// of `ui_language` (0 Portuguese, 1 English, 2 Spanish), the inspector with KIV_DEBUG, and in
// test builds the script named by TESSALOOM_TEST_SCRIPT (an unreadable one is logged and left
// out).
Options options_from_environment(int ui_language);
std::vector<std::string> preferred_languages(int ui_language);
// Whether test builds run a test script: the test built-ins are granted then.
bool test_hooks_enabled(const Options& options);

class Pages {
  public:
    // One per process: registers our scheme on its web context.
    Pages(Assets assets, Options options, Hooks hooks);
    ~Pages();
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    // A web view of window `label` showing `page` of the table (e.g. "index.html#main"); the
    // caller puts it into its window. `transparent`: no page background when the screen
    // composites.
    WebKitWebView* create_view(std::string label, std::string_view page, bool transparent = false);
    // The same view inside the widget a window holds, for windows shown only once their page
    // has painted. WebKit paints nothing while the view is hidden, so once the page's start is
    // done the widget covers the view with a picture of the page and `painted` runs (once); a
    // window shown then shows the page from its first frame, and the picture goes as soon as
    // the live page has painted on screen (logged: "página da janela LABEL na tela"). A view
    // already on screen gets no picture.
    GtkWidget* create_page_widget(std::string label, std::string_view page, bool transparent,
                                  std::function<void()> painted);
    // The view inside a widget of create_page_widget().
    static WebKitWebView* view_in(GtkWidget* page_widget);
    // Event `name` with `payload` (JSON text from the shell's writers) to one view; `name` is
    // fixed by the shell. Before the view's first page is committed only the newest event of
    // each name is kept, and it goes to that page.
    void emit(WebKitWebView* view, std::string_view name, std::string_view payload);
    // The channel that the window `label` passed as the argument `arg`, or nothing when `arg`
    // is not a channel or the window has no page.
    std::unique_ptr<ChannelEnd> channel(const std::string& label,
                                        const kiv::json::Value& arg) const;
    bool test_hooks() const { return test_hooks_enabled(options_); }
    const Assets& assets() const { return assets_; }
    WebKitWebContext* context() const { return context_; }

    struct View;

  private:
    Assets assets_;
    Options options_;
    Hooks hooks_;
    WebKitWebContext* context_ = nullptr;
    std::map<WebKitWebView*, std::unique_ptr<View>> views_;

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    void serve_channel(WebKitURISchemeRequest* request, std::string_view id_text) const;
    static void on_taken(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                         gpointer view);
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer view);
    static gboolean on_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer self);
    static void on_destroy(WebKitWebView* view, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_painting(WebKitUserContentManager* manager, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer view);
    static void on_picture(GObject* view, GAsyncResult* result, gpointer self);
    void cover_with_picture(View& view);
    void handle(View& view, const std::string& text, const Settle& settle);
    void run_builtin(View& view, BuiltinCall call, const Settle& settle);
};

// Whether a page address belongs to our pages.
bool is_our_page(std::string_view uri);

}  // namespace tessaloom::web
