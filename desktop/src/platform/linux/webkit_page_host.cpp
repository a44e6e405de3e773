#include "platform/linux/webkit_page_host.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <utility>

#include "orvane/config/security.hpp"
#include "orvane/log.hpp"
#include "platform/linux/command_message.hpp"
#include "platform/linux/egl_vendors.hpp"
#include "platform/linux/glib_util.hpp"
#include "platform/linux/own_environment.hpp"
#include "platform/linux/page_origin.hpp"

namespace orvane::platform::linux_backend {

namespace {

// An event on its way to a page.
struct PageEvent {
  std::string name;
  std::string payload_json;
};

}  // namespace

struct WebKitPageHost::View {
  WebKitPageHost* host;
  std::string label;
  WebKitWebView* web_view = nullptr;  // owned by its window; null until it is made
  bool loaded = false;
  // Events that came before the page was loaded, for it once it is.
  std::deque<PageEvent> waiting;
};

namespace {

constexpr std::string_view HANDLER = "orvane";

// A page that never loads keeps only the latest events, not every meter level of a recording.
constexpr std::size_t MAX_WAITING_EVENTS = 256;

// The page's event entry as a function of `name` and `payload` (its JSON). One text for every
// event: the page compiles it once, where a script per event would keep a compiled script for
// each meter level of a recording. The load is reported finished at times before the page's
// module has run: until its entry is there, the latest events wait in the page for it.
const std::string& event_function() {
  static const std::string text = fmt::format(
      "if (window.__orvaneEvent) {{ window.__orvaneEvent(name, JSON.parse(payload)); }} else {{"
      " const early = (window.__orvaneEarly ||= []);"
      " if (early.length === {}) early.shift();"
      " early.push([name, JSON.parse(payload)]); }}",
      MAX_WAITING_EVENTS);
  return text;
}

// event_function()'s arguments (floating). Both texts are UTF-8: names are ASCII, payloads were
// checked as JSON.
GVariant* event_arguments(const PageEvent& event) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(event.name.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload",
                        g_variant_new_string(event.payload_json.c_str()));
  return g_variant_builder_end(&arguments);
}

std::shared_ptr<spdlog::logger> logger() {
  return log::get("orvane_lib");
}

// Answers on the main thread, where the reply object lives; a reply is released there too.
class WebKitReplySink final : public ReplySink {
 public:
  WebKitReplySink(EventLoop& loop, WebKitScriptMessageReply* reply, JSCContext* context)
      : loop_(loop),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  WebKitReplySink(const WebKitReplySink&) = delete;
  WebKitReplySink& operator=(const WebKitReplySink&) = delete;
  ~WebKitReplySink() override {
    if (reply_ != nullptr)
      on_main([reply = reply_, context = context_] { release(reply, context); });
  }

  void send(std::string text) override {
    on_main([reply = std::exchange(reply_, nullptr), context = std::exchange(context_, nullptr),
             text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      release(reply, context);
    });
  }

 private:
  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void on_main(std::function<void()> task) {
    if (loop_.on_main_thread()) {
      task();
    } else {
      loop_.post_main(std::move(task));
    }
  }

  EventLoop& loop_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

void respond(WebKitURISchemeRequest* request, std::optional<PageFile> file) {
  std::string body = file ? std::move(file->bytes) : std::string("not found");
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, file ? 200 : 404, nullptr);
  webkit_uri_scheme_response_set_content_type(response,
                                              file ? file->content_type.c_str() : "text/plain");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type",
                              file ? file->content_type.c_str() : "text/plain");
  if (file && file->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                file->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The message of a page's command call, which the bridge passes as a string.
std::expected<std::pair<std::string, nlohmann::json>, std::string> read_message(JSCValue* value) {
  if (!jsc_value_is_string(value)) {
    return std::unexpected(std::string("invalid command message: not a JSON text"));
  }
  GCharPtr text(jsc_value_to_string(value));
  return read_command_message(text.get());
}

}  // namespace

struct WebKitPageHost::Callbacks {
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto& host = *static_cast<WebKitPageHost*>(data);
    std::optional<PageFile> file;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (uri != nullptr && g_uri_get_host(uri) != nullptr && g_uri_get_userinfo(uri) == nullptr &&
        is_app_origin(g_uri_get_scheme(uri), g_uri_get_host(uri), g_uri_get_port(uri)) &&
        host.source_) {
      file = host.source_(g_uri_get_path(uri));
    }
    if (uri != nullptr) g_uri_unref(uri);
    if (!file) logger()->debug("no page for {}", webkit_uri_scheme_request_get_uri(request));
    respond(request, std::move(file));
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* raw_reply, gpointer data) {
    auto& view = *static_cast<View*>(data);
    WebKitPageHost& host = *view.host;
    CommandReply reply(
        std::make_unique<WebKitReplySink>(host.loop_, raw_reply, jsc_value_get_context(value)));
    const char* uri = webkit_web_view_get_uri(view.web_view);
    if (uri == nullptr || !is_app_page(uri)) {
      reply.error("command refused: page is not the application's");
      return TRUE;
    }
    auto message = read_message(value);
    if (!message) {
      reply.error(message.error());
      return TRUE;
    }
    CommandCall call{view.label, std::move(message->first), std::move(message->second),
                     std::move(reply)};
    bool handled = false;
    try {
      handled = host.handler_ && host.handler_(call);
    } catch (const std::exception& e) {
      logger()->error("command {} failed: {}", call.name, e.what());
      call.reply.error(fmt::format("command {} failed", call.name));
      return TRUE;
    }
    if (!handled && !call.reply.answered())
      call.reply.error(fmt::format("command {} not found", call.name));
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      logger()->debug("refused a new window");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && is_app_page(uri)) return FALSE;
    logger()->debug("refused navigation to {}", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    logger()->debug("refused a new window");
    return nullptr;
  }

  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer raw) {
    auto& view = *static_cast<View*>(raw);
    if (event == WEBKIT_LOAD_STARTED) view.loaded = false;
    if (event != WEBKIT_LOAD_FINISHED) return;
    logger()->debug("page loaded: {}", webkit_web_view_get_uri(web_view));
    view.loaded = true;
    for (; !view.waiting.empty(); view.waiting.pop_front()) send_event(view, view.waiting.front());
  }

  static void send_event(const View& view, const PageEvent& event) {
    webkit_web_view_call_async_javascript_function(view.web_view, event_function().c_str(), -1,
                                                   event_arguments(event), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer) {
    logger()->warn("could not load {}: {}", uri ? uri : "", error ? error->message : "");
    return FALSE;
  }

  static void on_web_process_terminated(WebKitWebView* web_view,
                                        WebKitWebProcessTerminationReason reason, gpointer) {
    logger()->error("the page process of {} ended ({})", webkit_web_view_get_uri(web_view),
                    reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  }
};

WebKitPageHost::WebKitPageHost(EventLoop& loop) : loop_(loop) {
  // WebKit's memory-pressure monitor polls /proc every few seconds, reading it a byte per call;
  // two small pages need no such watch. WebKit reads only this setting, once, when the first
  // web context is made; set here, before the program starts any thread of its own.
  set_own_variable("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
  // Where Mesa's software rasterizer composites a page, it does so in the page's own compositing
  // thread rather than waking a thread per core for every frame of a window this small.
  set_own_variable("LP_NUM_THREADS", "0");
  // The pages' scripts are small and mostly wait: the baseline JIT serves them. JavaScriptCore's
  // optimizing tiers would page in megabytes of compiler for a meter's few lines.
  set_own_variable("JSC_useDFGJIT", "false");
  // The pages' heaps are small enough for one marking thread. With one per core, those helper
  // threads wake hundreds of times a second while the pill's meter moves.
  set_own_variable("JSC_numberOfGCMarkers", "1");
  // The pages are painted on the CPU into shared bitmaps (see the hardware-acceleration policy
  // below), so the renderer that shows GPU buffers is never used; unset, it still probes the
  // devices and maps the driver in the program's process.
  set_own_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // Nothing here draws with GL: the EGL display WebKit still opens finds no driver to load.
  load_no_egl_driver();
}

WebKitPageHost::~WebKitPageHost() {
  if (context_ != nullptr) g_object_unref(context_);
}

void WebKitPageHost::set_page_source(PageSource source) {
  source_ = std::move(source);
}

void WebKitPageHost::set_command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
}

std::expected<void, std::string> WebKitPageHost::deliver(std::string_view label,
                                                         std::string_view event,
                                                         std::string_view payload_json) {
  loop_.post_main([this, label = std::string(label),
                   sent = PageEvent{std::string(event), std::string(payload_json)}]() mutable {
    auto found = views_.find(label);
    if (found == views_.end()) return;
    View& view = *found->second;
    if (view.loaded) return Callbacks::send_event(view, sent);
    if (view.waiting.size() == MAX_WAITING_EVENTS) view.waiting.pop_front();
    view.waiting.push_back(std::move(sent));
  });
  return {};
}

WebKitWebContext* WebKitPageHost::web_context() {
  if (context_ != nullptr) return context_;
  context_ = webkit_web_context_new();
  // Pages from the program itself: no back-forward or memory cache of pages to keep.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(config::PAGE_SCHEME);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &Callbacks::serve, this,
                                         nullptr);
  // Not registered as local: WebKit then treats the pages' own module scripts as cross-origin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context_;
}

WebKitWebView* WebKitPageHost::create_view(const std::string& label, const std::string& uri,
                                           bool transparent) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER.data(),
                                                                         nullptr);
  // All pages share one web process: a view related to another lives in its process.
  WebKitWebView* related = nullptr;
  for (const auto& [other, made] : views_) {
    if (made->web_view != nullptr) related = made->web_view;
  }
  auto* web_view = WEBKIT_WEB_VIEW(
      related != nullptr ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                        "user-content-manager", content, nullptr)
                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                        "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it

  WebKitSettings* settings = webkit_web_view_get_settings(web_view);
  // Our pages draw little and seldom: painting the damaged area on the CPU costs less, in time
  // and memory, than compositing the whole page in GL (often Mesa's software rasterizer). CPU
  // painting draws a damaged area over what the page showed there before, so a see-through page
  // keeps what changes on an opaque background of its own.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, logger()->should_log(spdlog::level::debug));
  if (transparent) {
    const GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(web_view, &clear);
  }

  expect_view(label);
  View* view = views_.find(label)->second.get();
  view->web_view = web_view;
  const std::string signal = fmt::format("script-message-with-reply-received::{}", HANDLER);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&Callbacks::on_message), view);
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(&Callbacks::on_decide_policy), nullptr);
  g_signal_connect(web_view, "create", G_CALLBACK(&Callbacks::on_create), nullptr);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(&Callbacks::on_load_changed), view);
  g_signal_connect(web_view, "load-failed", G_CALLBACK(&Callbacks::on_load_failed), nullptr);
  g_signal_connect(web_view, "web-process-terminated",
                   G_CALLBACK(&Callbacks::on_web_process_terminated), nullptr);

  webkit_web_view_load_uri(web_view, uri.c_str());
  return web_view;
}

void WebKitPageHost::expect_view(const std::string& label) {
  if (!views_.contains(label)) views_.emplace(label, std::make_unique<View>(View{this, label}));
}

WebKitWebView* WebKitPageHost::view(std::string_view label) const {
  auto found = views_.find(label);
  return found == views_.end() ? nullptr : found->second->web_view;
}

void WebKitPageHost::forget_view(const std::string& label) {
  views_.erase(label);
}

}  // namespace orvane::platform::linux_backend
