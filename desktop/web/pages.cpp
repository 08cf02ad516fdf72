#include "pages.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "channel_stream.hpp"
#include "home.hpp"
#include "json/writer.hpp"
#include "main_thread.hpp"
#include "say.hpp"

namespace tessaloom::web {

std::string_view shell_bridge_script();  // generated from desktop/bridge/

namespace {

using kiv::json::Value;

// The pages' solid background (#15171c), where the screen does not blend windows.
constexpr GdkRGBA PAGE_BACKGROUND{0x15 / 255.0, 0x17 / 255.0, 0x1c / 255.0, 1.0};
// What the test built-in "test.push" may ask for.
constexpr std::size_t TEST_PUSH_MAX = 8 * 1024 * 1024;
// How long "test.later" keeps its answer on its own thread.
constexpr std::chrono::milliseconds TEST_LATER_DELAY{20};

std::string js_string(std::string_view text) {
    return kiv::json::write(Value(std::string(text)));
}

void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string page_language_tag(int ui_language) {
    return ui_language == 0 ? "pt-BR" : ui_language == 2 ? "es" : "en-US";
}

// ---- Settle -----------------------------------------------------------------------------------

// The settlement of one script message: once, on the main thread.
Settle settle_for(WebKitScriptMessageReply* reply, JSCValue* message) {
    struct State {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        std::atomic<bool> settled{false};
        ~State() {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        }
    };
    auto state = std::make_shared<State>(webkit_script_message_reply_ref(reply),
                                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    return [state](bool ok, std::string text) {
        if (state->settled.exchange(true))
            return;
        on_main_thread([state, ok, text = std::move(text)] {
            if (!ok)
                return webkit_script_message_reply_return_error_message(state->reply, text.c_str());
            JSCValue* answer = jsc_value_new_string(state->context, text.c_str());
            webkit_script_message_reply_return_value(state->reply, answer);
            g_object_unref(answer);
        });
    };
}

}  // namespace

// ---- ChannelEnd -----------------------------------------------------------------------------

namespace {

// Each view counts its committed page loads: events before the first wait for it.
constexpr const char* PAGE_LOADS = "tessaloom-carregamentos";

std::uint64_t page_loads(WebKitWebView* view) {
    auto* count = static_cast<std::uint64_t*>(g_object_get_data(G_OBJECT(view), PAGE_LOADS));
    return count ? *count : 0;
}

void count_page_load(WebKitWebView* view) {
    auto* count = new std::uint64_t(page_loads(view) + 1);
    g_object_set_data_full(G_OBJECT(view), PAGE_LOADS, count,
                           [](gpointer data) { delete static_cast<std::uint64_t*>(data); });
}

// The channels of a view's page by id, each made by whichever comes first: the shell's end or
// the page's request for its body. The next page committed in the view, or the view's end, ends
// them all: nothing reaches a page but its own channels.
using Channels = std::map<std::uint64_t, std::shared_ptr<ChannelPipe>>;
constexpr const char* CHANNELS = "tessaloom-canais";
// Where a page asks for the body of channel ID: CHANNEL_PATH + ID.
constexpr std::string_view CHANNEL_PATH = "/canal/";

void start_channels(WebKitWebView* view) {
    g_object_set_data_full(G_OBJECT(view), CHANNELS, new Channels, [](gpointer data) {
        std::unique_ptr<Channels> channels(static_cast<Channels*>(data));
        for (auto& [id, pipe] : *channels)
            pipe->end();
    });
}

Channels& channels_of(WebKitWebView* view) {
    if (!g_object_get_data(G_OBJECT(view), CHANNELS))
        start_channels(view);
    return *static_cast<Channels*>(g_object_get_data(G_OBJECT(view), CHANNELS));
}

std::shared_ptr<ChannelPipe> channel_pipe(WebKitWebView* view, std::uint64_t id) {
    auto& pipe = channels_of(view)[id];
    if (!pipe)
        pipe = std::make_shared<ChannelPipe>();
    return pipe;
}

// The channel of a built-in's argument "canal".
std::optional<std::uint64_t> channel_arg(const Value& args) {
    const Value* canal = args.find("canal");
    return canal ? channel_id(*canal) : std::nullopt;
}

// A whole number from the page, or nothing.
std::optional<std::uint64_t> page_count(JSCValue* value) {
    double number = jsc_value_is_number(value) ? jsc_value_to_double(value) : -1;
    if (!(number >= 0 && number < 0x1p53) || std::floor(number) != number)
        return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

}  // namespace

ChannelEnd::ChannelEnd(WebKitWebView* view, std::uint64_t id) : pipe_(channel_pipe(view, id)) {}

ChannelEnd::~ChannelEnd() = default;

bool ChannelEnd::send(std::span<const std::uint8_t> bytes) const {
    return pipe_->send(bytes);
}

std::size_t ChannelEnd::waiting() const {
    return pipe_->waiting();
}

// ---- Options ----------------------------------------------------------------------------------

bool test_hooks_enabled(const Options& options) {
#ifdef KIV_TEST_HOOKS
    return options.test_script.has_value();
#else
    (void)options;
    return false;
#endif
}

std::vector<std::string> preferred_languages(int ui_language) {
    std::string tag = page_language_tag(ui_language);
    std::vector<std::string> languages{tag};
    if (auto dash = tag.find('-'); dash != std::string::npos)
        languages.push_back(tag.substr(0, dash));
    return languages;
}

Options options_from_environment(int ui_language) {
    Options options;
    options.data_dir = kiv::identity::home() / "web";
    options.languages = preferred_languages(ui_language);
    options.inspector = kiv::debug_enabled();
#ifdef KIV_TEST_HOOKS
    if (const char* path = std::getenv("TESSALOOM_TEST_SCRIPT"); path && *path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (in)
            options.test_script = text.str();
        else
            kiv::sayf("interface: não consegui ler o roteiro de teste {}", path);
    }
#endif
    return options;
}

bool is_our_page(std::string_view uri) {
    return uri.starts_with(ORIGIN) && uri.size() > ORIGIN.size() && uri[ORIGIN.size()] == '/';
}

// ---- Pages --------------------------------------------------------------------------------------

struct Pages::View {
    Pages* pages;
    WebKitWebView* view;
    std::string label;
    // Events that came before the view's first page was committed (a script run then would run
    // in the empty document before it): the newest of each name, in order of arrival.
    std::vector<std::pair<std::string, std::string>> early_events;
    bool transparent = false;
    std::function<void()> painted;  // once, when a picture of the page is shown (page widgets)
    GtkWidget* picture = nullptr;   // over the view until the live page has painted
};

Pages::Pages(Assets assets, Options options, Hooks hooks)
    : assets_(std::move(assets)), options_(std::move(options)), hooks_(std::move(hooks)) {
    if (!hooks_.invoke) {
        hooks_.invoke = [](const std::string&, std::string cmd, Value, Settle settle) {
            settle(false, fmt::format("Command {} not found", cmd));
        };
    }
    if (!hooks_.window)
        hooks_.window = [](const std::string&, WindowOp) {};
    if (!hooks_.ask) {
        hooks_.ask = [](const std::string&, const AskRequest& ask,
                        std::function<void(std::string)> answer) {
            answer(ask.cancel_label.value_or(ask.ok_label));
        };
    }
    if (!hooks_.test_report) {
        hooks_.test_report = [](const std::string& label, bool ok, const std::string& text) {
            kiv::sayf("teste da página {}: {}", label, ok ? "passou" : "falhou");
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                kiv::sayf("  {}", line);
        };
    }
    std::string data = (options_.data_dir / "dados").string();
    std::string cache = (options_.data_dir / "cache").string();
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    std::vector<const char*> languages;
    for (const auto& language : options_.languages)
        languages.push_back(language.c_str());
    languages.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context_, languages.data());
    std::string scheme(SCHEME);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, this,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context_), scheme.c_str());
}

Pages::~Pages() {
    for (auto& [view, state] : views_) {
        g_signal_handlers_disconnect_by_data(view, this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view),
                                             state.get());
    }
    g_object_unref(context_);
}

WebKitWebView* Pages::create_view(std::string label, std::string_view page, bool transparent) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    std::string allowed = fmt::format("{}/*", ORIGIN);
    const char* allow_list[] = {allowed.c_str(), nullptr};
    std::string bridge(shell_bridge_script());
    if (options_.test_script)
        bridge += "\n" + *options_.test_script;
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tl", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tlpintura",
                                                                           nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "tlcanal");

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options_.inspector);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", manager, "settings", settings,
                                              nullptr));
    g_object_unref(settings);
    // The pages' own solid background until they paint, so no frame is ever white.
    transparent = transparent && gdk_screen_is_composited(gdk_screen_get_default());
    const GdkRGBA background = transparent ? GdkRGBA{0, 0, 0, 0} : PAGE_BACKGROUND;
    webkit_web_view_set_background_color(view, &background);
    auto state =
        std::make_unique<View>(View{this, view, std::move(label), {}, transparent, {}, {}});
    g_signal_connect(manager, "script-message-with-reply-received::tl", G_CALLBACK(on_message),
                     state.get());
    g_signal_connect(manager, "script-message-with-reply-received::tlpintura",
                     G_CALLBACK(on_painting), state.get());
    g_signal_connect(manager, "script-message-received::tlcanal", G_CALLBACK(on_taken),
                     state.get());
    g_object_unref(manager);  // the view holds it
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), this);
    g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    views_[view] = std::move(state);
    webkit_web_view_load_uri(view, page_uri(page).c_str());
    return view;
}

GtkWidget* Pages::create_page_widget(std::string label, std::string_view page, bool transparent,
                                     std::function<void()> painted) {
    WebKitWebView* view = create_view(std::move(label), page, transparent);
    views_[view]->painted = std::move(painted);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    return overlay;
}

WebKitWebView* Pages::view_in(GtkWidget* page_widget) {
    GtkWidget* child =
        GTK_IS_OVERLAY(page_widget) ? gtk_bin_get_child(GTK_BIN(page_widget)) : page_widget;
    return WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

gboolean Pages::on_painting(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
    auto* state = static_cast<View*>(data);
    char* text = jsc_value_to_string(value);
    std::string what(text);
    g_free(text);
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    if (what == "pronta" && state->painted)
        state->pages->cover_with_picture(*state);
    else if (what == "pintou" && state->picture) {
        gtk_widget_destroy(std::exchange(state->picture, nullptr));
        kiv::sayf("interface: página da janela {} na tela", state->label);
    }
    return TRUE;
}

void Pages::cover_with_picture(View& state) {
    if (gtk_widget_get_mapped(GTK_WIDGET(state.view)))
        return std::exchange(state.painted, nullptr)();
    webkit_web_view_get_snapshot(state.view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 state.transparent ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND
                                                   : WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, on_picture, this);
}

void Pages::on_picture(GObject* source, GAsyncResult* result, gpointer self) {
    auto* view = WEBKIT_WEB_VIEW(source);
    GError* error = nullptr;
    cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(view, result, &error);
    if (error) {
        kiv::sayf("interface: não consegui a imagem da página: {}", error->message);
        g_error_free(error);
    }
    auto* pages = static_cast<Pages*>(self);
    auto found = pages->views_.find(view);
    if (found == pages->views_.end() || !found->second->painted) {
        if (picture)
            cairo_surface_destroy(picture);
        return;
    }
    View& state = *found->second;
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
    // Shown in the meantime (the host's wait ran out): the live page needs no cover.
    if (picture && GTK_IS_OVERLAY(parent) && !gtk_widget_get_mapped(GTK_WIDGET(view))) {
        state.picture = gtk_image_new_from_surface(picture);
        gtk_overlay_add_overlay(GTK_OVERLAY(parent), state.picture);
        // Clicks reach the page beneath.
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(parent), state.picture, TRUE);
        gtk_widget_show(state.picture);
    }
    if (picture)
        cairo_surface_destroy(picture);
    std::exchange(state.painted, nullptr)();
}

void Pages::on_destroy(WebKitWebView* view, gpointer self) {
    auto* pages = static_cast<Pages*>(self);
    auto found = pages->views_.find(view);
    if (found == pages->views_.end())
        return;
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view),
                                         found->second.get());
    pages->views_.erase(found);
}

void Pages::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    count_page_load(view);
    start_channels(view);
    auto* pages = static_cast<Pages*>(self);
    auto found = pages->views_.find(view);
    if (found == pages->views_.end())
        return;
    for (const auto& [name, payload] : std::exchange(found->second->early_events, {}))
        pages->emit(view, name, payload);
}

void Pages::emit(WebKitWebView* view, std::string_view name, std::string_view payload) {
    auto found = views_.find(view);
    if (found != views_.end() && page_loads(view) == 0) {
        auto& early = found->second->early_events;
        std::erase_if(early, [name](const auto& held) { return held.first == name; });
        early.emplace_back(name, payload);
        return;
    }
    evaluate(view, fmt::format("__tlShell.event({},{})", js_string(name), payload));
}

std::unique_ptr<ChannelEnd> Pages::channel(const std::string& label, const Value& arg) const {
    auto id = channel_id(arg);
    if (!id)
        return nullptr;
    for (const auto& [view, state] : views_) {
        if (state->label == label)
            return std::make_unique<ChannelEnd>(view, *id);
    }
    return nullptr;
}

void Pages::on_taken(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_array(value))
        return;
    auto at = [value](guint index) {
        JSCValue* item = jsc_value_object_get_property_at_index(value, index);
        auto count = page_count(item);
        g_object_unref(item);
        return count;
    };
    auto id = at(0);
    auto count = at(1);
    auto& channels = channels_of(static_cast<View*>(data)->view);
    if (auto found = id && count ? channels.find(*id) : channels.end(); found != channels.end())
        found->second->taken(*count);
}

void Pages::serve_channel(WebKitURISchemeRequest* request, std::string_view id_text) const {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    std::uint64_t id = 0;
    auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    // Only a page of ours fetching one of its channels gets the body: not a navigation to it.
    bool wanted = page && is_our_page(page) && views_.contains(view) &&
                  std::string_view(page) != webkit_uri_scheme_request_get_uri(request) &&
                  error == std::errc() && end == id_text.data() + id_text.size();
    GInputStream* body = wanted ? channel_pipe(view, id)->open() : nullptr;
    if (!body) {
        GError* refused = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "sem canal");
        webkit_uri_scheme_request_finish_error(request, refused);
        return g_error_free(refused);
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, -1);
    g_object_unref(body);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void Pages::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* pages = static_cast<Pages*>(self);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with(CHANNEL_PATH))
        return pages->serve_channel(request, path.substr(CHANNEL_PATH.size()));
    Response served = pages->assets_.serve(path);
    auto size = static_cast<gint64>(served.bytes.size());
    GBytes* bytes = g_bytes_new(served.bytes.data(), served.bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served.media_type.c_str());
    if (served.policy) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", served.policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them over
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

gboolean Pages::on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_our_page(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        kiv::sayf("interface: navegação recusada para {}", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean Pages::on_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* view = static_cast<View*>(data);
    // Only our own pages are answered; anything else gets nothing at all.
    const char* uri = webkit_web_view_get_uri(view->view);
    if (!uri || !is_our_page(uri))
        return TRUE;
    Settle settle = settle_for(reply, value);
    if (!jsc_value_is_string(value)) {
        settle(false, "mensagem da ponte inválida: não é um objeto JSON");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::string message(text);
    g_free(text);
    view->pages->handle(*view, message, settle);
    return TRUE;
}

void Pages::handle(View& view, const std::string& text, const Settle& settle) {
    auto message = read_bridge_message(text, test_hooks());
    if (!message)
        return settle(false, message.error().text());
    if (auto* invoke = std::get_if<Invoke>(&*message))
        return hooks_.invoke(view.label, std::move(invoke->cmd), std::move(invoke->args), settle);
    run_builtin(view, std::move(std::get<BuiltinCall>(*message)), settle);
}

void Pages::run_builtin(View& view, BuiltinCall call, const Settle& settle) {
    const std::string null = "null";
    switch (call.op) {
        case Builtin::hide:
            hooks_.window(view.label, WindowOp::hide);
            return settle(true, null);
        case Builtin::toggle_maximize:
            hooks_.window(view.label, WindowOp::toggle_maximize);
            return settle(true, null);
        case Builtin::start_dragging:
            hooks_.window(view.label, WindowOp::start_dragging);
            return settle(true, null);
        case Builtin::ask: {
            auto ask = read_ask(call.args);
            if (!ask)
                return settle(false, ask.error().text());
            return hooks_.ask(view.label, *ask, [settle](std::string label) {
                settle(true, kiv::json::write(Value(std::move(label))));
            });
        }
        case Builtin::test_emit: {
            const Value* name = call.args.find("name");
            const Value* payload = call.args.find("payload");
            if (!name || !name->get<std::string>())
                return settle(false, "test.emit: name");
            settle(true, null);
            return emit(view.view, *name->get<std::string>(),
                        kiv::json::write(payload ? *payload : Value()));
        }
        case Builtin::test_push: {
            const Value* size = call.args.find("size");
            auto id = channel_arg(call.args);
            const auto* count = size ? size->get<std::uint64_t>() : nullptr;
            if (!id || !count || *count > TEST_PUSH_MAX)
                return settle(false, "test.push: canal, size");
            std::vector<std::uint8_t> bytes(*count);
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<std::uint8_t>(i);
            settle(true, null);
            ChannelEnd(view.view, *id).send(bytes);
            return;
        }
        case Builtin::test_waiting: {
            auto id = channel_arg(call.args);
            if (!id)
                return settle(false, "test.waiting: canal");
            return settle(true, std::to_string(ChannelEnd(view.view, *id).waiting()));
        }
        case Builtin::test_later: {
            const Value* value = call.args.find("value");
            std::thread([settle, text = kiv::json::write(value ? *value : Value())] {
                std::this_thread::sleep_for(TEST_LATER_DELAY);
                settle(true, text);
            }).detach();
            return;
        }
        case Builtin::test_report: {
            const Value* ok = call.args.find("ok");
            const Value* text = call.args.find("text");
            bool passed = ok && ok->get<bool>() && *ok->get<bool>();
            hooks_.test_report(view.label, passed,
                               text && text->get<std::string>() ? *text->get<std::string>() : "");
            return settle(true, null);
        }
    }
}

}  // namespace tessaloom::web
