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

namespace tessaloom::web {

// Settles one call of a page once, from any thread: the answer reaches the page on the main
// thread. A reply dropped unsettled leaves the page's promise pending (only the commands that
// end the program do that).
class Reply {
  public:
    struct State;
    explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void resolve(const kiv::json::Value& value) const;
    void reject(std::string text) const;

  private:
    std::shared_ptr<State> state_;
};

// A command of the pages as the shell's command handler receives it.
struct Call {
    std::string cmd;
    kiv::json::Value args;  // an object
    std::string label;      // the calling window's label
    WebKitWebView* view;
    Reply reply;
};

// The shell's end of a page's byte channel: each send reaches the page's `onmessage` as one
// ArrayBuffer. Sends from any thread; false once the page is gone.
class ChannelEnd {
  public:
    ChannelEnd(WebKitWebView* view, std::uint64_t id);
    ~ChannelEnd();
    ChannelEnd(const ChannelEnd&) = delete;
    ChannelEnd& operator=(const ChannelEnd&) = delete;
    bool send(std::span<const std::uint8_t> bytes) const;

  private:
    std::shared_ptr<GWeakRef> view_;
    std::uint64_t id_;
};

struct Hooks {
    // The shell's commands; default: every command refused as not found.
    std::function<void(Call&&)> invoke;
    // The message box for `window`; `answer` gets the label chosen. Default: a GTK message
    // dialog with the two labels.
    std::function<void(GtkWindow* window, const AskRequest& ask,
                       std::function<void(std::string)> answer)>
        ask;
    // The outcome of a test script (test builds); default: logged.
    std::function<void(bool ok, const std::string& text)> test_report;
};

struct Options {
    std::filesystem::path data_dir;      // web data (local storage) and its cache
    std::vector<std::string> languages;  // preferred languages of the pages, e.g. {"pt-BR", "pt"}
    bool inspector = false;
    std::optional<std::string> test_script;  // injected after the bridge (test builds)
};

// Options from the environment: web data in the configuration folder's "web", the languages
// of `ui_language` (0 Portuguese, 1 English, 2 Spanish), the inspector with KIV_DEBUG, and in
// test builds the script named by TESSALOOM_TEST_SCRIPT (an unreadable one is an error).
kiv::Result<Options> options_from_environment(int ui_language);
std::vector<std::string> preferred_languages(int ui_language);

class Pages {
  public:
    // One per process: registers our scheme on its web context.
    Pages(Assets assets, Options options, Hooks hooks);
    ~Pages();
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    // A web view of window `label` showing `page` of the table (e.g. "index.html#main"); the
    // caller puts it into its window. Its window is the view's toplevel.
    WebKitWebView* create_view(std::string label, std::string_view page);
    // Event `name` to one view or to every view; `name` is fixed by the shell.
    void emit(WebKitWebView* view, std::string_view name, const kiv::json::Value& payload) const;
    void emit_all(std::string_view name, const kiv::json::Value& payload) const;
    // The channel a command received as the argument `arg`, or nothing when it is not one.
    static std::optional<std::unique_ptr<ChannelEnd>> channel(const Call& call,
                                                              const kiv::json::Value& arg);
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
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer view);
    static gboolean on_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer self);
    static void on_destroy(WebKitWebView* view, gpointer self);
    void handle(View& view, const std::string& text, Reply reply);
    void run_builtin(View& view, const BuiltinCall& call, const Reply& reply);
};

// Whether a page address belongs to our pages.
bool is_our_page(std::string_view uri);

}  // namespace tessaloom::web
