#include "shell/gtk_shell.hpp"

#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "base/unicode.hpp"
#include "plugin/store.hpp"
#include "shell/acl.hpp"
#include "shell/batch_js.hpp"
#include "shell/bridge_js.hpp"
#include "shell/dialogs.hpp"
#include "shell/gpu.hpp"
#include "shell/mime.hpp"
#include "shell/startup_trace.hpp"

namespace brimble::shell {

namespace {

using nlohmann::json;

// One batch is one call into the page; large enough to carry a flood in
// few calls, small enough that one call never stalls the page for long.
constexpr std::size_t kBatchEvents = 1024;
constexpr std::size_t kBatchBytes = 1 << 20;
// Batches sent before the page has run the first: the next is already there when
// one ends. A batch's round trip (the call, its turn in the page, the answer) lasts
// several batches' delivery, and with three on their way the page still sat idle for
// half of a flood.
constexpr int kBatchesInFlight = 10;

// Replies that need not wait behind the events queued before them: the page only
// waits for one to send the next, and in a flood its turn behind the batches would
// set the pace of the whole session log.
bool reply_passes_events(std::string_view command) { return command == "log_append"; }

// Shown once by the page loaded again after its web process ended.
constexpr const char* kViewRestartedText = "[Brimble] The window's view stopped unexpectedly and was started again.";
constexpr const char* kUnresponsiveTitle = "The Page Is Not Responding";
constexpr const char* kUnresponsiveText = "The page has stopped responding; a plugin may be stuck.";
constexpr const char* kUnresponsiveDetail =
    "Reload it without plugins? The game connection stays open, and the page offers to turn the plugins back on.";
constexpr const char* kUnresponsiveWait = "Wait";
constexpr const char* kUnresponsiveReload = "Reload Without Plugins";

std::string random_token() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 32; ++i) t += hex[rd() & 15];
  return t;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GStr = std::unique_ptr<char, GFreeDeleter>;

void finish_status(WebKitURISchemeRequest* req, guint status, const char* reason) {
  static const char body[] = "Not Found";
  GInputStream* in = g_memory_input_stream_new_from_data(body, sizeof body - 1, nullptr);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, sizeof body - 1);
  webkit_uri_scheme_response_set_status(resp, status, reason);
  webkit_uri_scheme_response_set_content_type(resp, "text/plain; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(in);
}

WebKitSettings* page_settings(bool gl_compositing) {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  if (!gl_compositing) webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef BRIMBLE_TEST_BUILD
  // The end-to-end tests read the page's console from the program's output. A
  // benchmark asks for a user's console instead, which costs a flood far less.
  if (!g_getenv("BRIMBLE_TEST_USER_CONSOLE")) {
    webkit_settings_set_enable_developer_extras(s, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);
  }
#endif
  return s;
}

// Exactly one answer per call, whatever the callee does.
Reply once(Reply r) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [r = std::move(r), done](bool ok, std::string body) {
    if (!done->exchange(true)) r(ok, std::move(body));
  };
}

}  // namespace

GtkShell::GtkShell(const AppContext& ctx)
    : ctx_(ctx), token_(random_token()), queue_([this] { schedule_drain(); }) {}

GtkShell::~GtkShell() {
  if (watchdog_) g_source_remove(watchdog_);
  if (close_timeout_) g_source_remove(close_timeout_);
  for (auto& [id, img] : images_) g_object_unref(img);
  for (auto& [id, p] : pending_) {
    webkit_script_message_reply_unref(p.reply);
    g_object_unref(p.js);
  }
  if (settings_) g_object_unref(settings_);
  if (content_) g_object_unref(content_);
  if (web_context_) g_object_unref(web_context_);
}

// ---------------------------------------------------------------------------
// Folders

std::optional<std::filesystem::path> GtkShell::data_dir_of(const AppContext& ctx) {
  const char* d = g_get_user_data_dir();
  if (!d || !*d) return std::nullopt;
  return std::filesystem::path(d) / ctx.identifier;
}

std::optional<std::filesystem::path> GtkShell::app_data_dir() { return data_dir_of(ctx_); }

std::optional<std::filesystem::path> GtkShell::app_config_dir() {
  const char* d = g_get_user_config_dir();
  if (!d || !*d) return std::nullopt;
  return std::filesystem::path(d) / ctx_.identifier;
}

std::optional<std::filesystem::path> GtkShell::app_cache_dir() {
  const char* d = g_get_user_cache_dir();
  if (!d || !*d) return std::nullopt;
  return std::filesystem::path(d) / ctx_.identifier;
}

std::optional<std::filesystem::path> GtkShell::app_local_data_dir() { return app_data_dir(); }

std::optional<std::filesystem::path> GtkShell::resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

// ---------------------------------------------------------------------------
// Window and web view

void GtkShell::create_window() {
  const auto& w = ctx_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), w.decorations);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), w.focus);
  gtk_window_set_role(GTK_WINDOW(window_), w.label.c_str());
  GError* err = nullptr;
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource("/brimble/icons/32x32.png", &err)) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  } else {
    g_clear_error(&err);
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkShell*>(self)->window_ = nullptr;
                     static_cast<GtkShell*>(self)->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  // A close asked for (the title bar's button, the window manager's key) waits until the
  // page has written what it still holds, such as a session log's last lines.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return static_cast<GtkShell*>(self)->close_after_page_flush() ? TRUE : FALSE;
                   }),
                   this);
  // The X window destroyed from outside (xdotool windowclose, some window managers'
  // close): GTK would then destroy the widget, whose teardown touches the frame clock
  // already gone with it and logs criticals. The program ends without that teardown.
  g_signal_connect(window_, "destroy-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->window_ = nullptr;
                     static_cast<GtkShell*>(self)->view_ = nullptr;
                     gtk_main_quit();
                     return TRUE;
                   }),
                   this);
}

void GtkShell::show_window() {
  if (!window_ || window_shown_) return;
  window_shown_ = true;
  if (!ctx_.window.visible) return;
  gtk_widget_show_all(window_);
  if (ctx_.window.focus) gtk_window_present(GTK_WINDOW(window_));
  trace("window-shown");
}

WebKitWebView* GtkShell::make_view(bool automation) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                   //
                                            "web-context", web_context_,            //
                                            "user-content-manager", content_,       //
                                            "settings", settings_,                  //
                                            "is-controlled-by-automation", automation, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
  // No new windows, whatever the page asks.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // The page closing itself (or automation closing it) closes the window, which ends the program.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* s = static_cast<GtkShell*>(self);
                     if (s->window_) gtk_widget_destroy(s->window_);
                   }),
                   this);
  return view;
}

void GtkShell::attach_view(WebKitWebView* view) {
  if (view_) gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  view_ = view;
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  forget_page();
}

void GtkShell::forget_page() {
  ++view_generation_;
  batches_in_flight_ = 0;
  listened_.clear();  // a new page has no listeners
  told_.clear();
  // The drain may have stopped at its cap, waiting for batches that will not be reported.
  queue_.restart_drain();
}

void GtkShell::tell_new_listener(const std::string& event) {
  if (!told_.insert(event).second) return;
  // A page started during a connection shows it as the first page did.
  if (dispatcher_) dispatcher_->tell_new_listener(event);
  if (event == "local-message" && tell_restarted_) {
    tell_restarted_ = false;
    queue_.push_event("local-message", json(kViewRestartedText).dump());
  }
}

// The web view and its storage are made only after setup, so a blocked start leaves
// no files behind in the data folder.
void GtkShell::prepare_view() {
  if (web_context_) return;
  auto data = app_data_dir();
  auto cache = app_cache_dir();
  std::string data_dir = data ? (*data / "webview").string() : std::string();
  std::string cache_dir = cache ? (*cache / "webview").string() : std::string();
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),  //
      "base-cache-directory", cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);

  webkit_web_context_register_uri_scheme(web_context_, kAssetScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAssetScheme);
#ifdef BRIMBLE_TEST_BUILD
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
#endif

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler, nullptr);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), this);
  const std::string allow = std::string(kAssetOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  for (const auto& src : ctx_.scripts) {
    std::string code = replace_all(src, "@TOKEN@", token_);
    WebKitUserScript* s = webkit_user_script_new(code.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, s);
    webkit_user_script_unref(s);
  }

  // Without a GPU, GL is Mesa's software rasteriser: WebKit's GL compositing then costs
  // start-up time and CPU on every frame, where its plain painting path is cheaper.
  settings_ = page_settings(has_render_node());

  attach_view(make_view(false));
  trace("view");
  watchdog_ = g_timeout_add_seconds(2, on_watchdog, this);
}

void GtkShell::load_page() {
  prepare_view();
  if (!view_) return;
#ifdef BRIMBLE_TEST_BUILD
  // The start-up benchmark's baseline: the same shell showing a page with nothing to load.
  if (std::getenv("BRIMBLE_TEST_BLANK_PAGE")) {
    webkit_web_view_load_html(view_, kBlankPageHtml, (std::string(kAssetOrigin) + "/").c_str());
    return;
  }
#endif
  std::string uri = std::string(kAssetOrigin) + "/" + ctx_.window.content;
  webkit_web_view_load_uri(view_, uri.c_str());
}

bool GtkShell::on_own_page() const {
  if (!view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && std::string_view(uri).starts_with(std::string(kAssetOrigin) + "/");
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                    gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
      WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
      std::string_view u = uri ? uri : "";
      // The program's own page, and the blank documents that frames start from.
      if (u.starts_with(std::string(kAssetOrigin) + "/") || u == "about:blank" || u == "about:srcdoc")
        webkit_policy_decision_use(d);
      else
        webkit_policy_decision_ignore(d);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(d);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
      if (!webkit_response_policy_decision_is_mime_type_supported(r)) {
        webkit_policy_decision_ignore(d);  // never download
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  static const char* const names[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
  if (view == s->view_ && unsigned(ev) < 4) trace(names[ev]);
  if (view != s->view_) return;
  if (ev == WEBKIT_LOAD_COMMITTED) s->forget_page();
  if (ev == WEBKIT_LOAD_FINISHED) s->crashed_since_load_ = false;
}

void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (view != s->view_) return;
  std::fprintf(stderr, "[shell] web process ended (%s)\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  s->forget_page();
  if (!s->window_) return;
  // Ended on purpose, to reload without plugins: the page says so itself.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    s->load_page();
    return;
  }
  if (s->crashed_since_load_) {
    std::fprintf(stderr, "[shell] the page ended again before it had loaded: not loading it again\n");
    return;
  }
  s->crashed_since_load_ = true;
  s->tell_restarted_ = true;
  s->load_page();
}

void GtkShell::on_responsiveness_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (view != s->view_ || !s->window_) return;
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    if (s->unresponsive_dialog_) gtk_widget_destroy(s->unresponsive_dialog_);
    return;
  }
  if (s->script_dialogs_open_ > 0) return;
  std::fprintf(stderr, "[shell] the page does not respond\n");
  if (s->on_own_page() && !s->unresponsive_dialog_) s->offer_reload_without_plugins();
}

// WebKit tells of a page that does not answer only when it has input for it: the shell
// also asks the page for a value now and then, and a call unanswered for long is a stall.
gboolean GtkShell::on_watchdog(gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (!s->view_ || !s->window_) return G_SOURCE_CONTINUE;
  constexpr gint64 kStallUs = 8 * G_USEC_PER_SEC;
  if (s->ping_) {
    // The time waited in one of the page's own boxes does not count.
    if (s->script_dialogs_open_ > 0) s->ping_sent_ = g_get_monotonic_time();
    if (g_get_monotonic_time() - s->ping_sent_ > kStallUs && s->on_own_page() && !s->unresponsive_dialog_ &&
        !s->asked_this_stall_) {
      std::fprintf(stderr, "[shell] the page has not answered for %d s\n", int(kStallUs / G_USEC_PER_SEC));
      s->offer_reload_without_plugins();
    }
    return G_SOURCE_CONTINUE;
  }
  static std::uint64_t next = 0;
  s->ping_ = ++next;
  s->ping_sent_ = g_get_monotonic_time();
  webkit_web_view_evaluate_javascript(
      s->view_, "0", -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<GtkShell*>(data);
        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr)) g_object_unref(v);
        s->ping_ = 0;
        s->asked_this_stall_ = false;
        if (s->unresponsive_dialog_) gtk_widget_destroy(s->unresponsive_dialog_);
      },
      s);
  return G_SOURCE_CONTINUE;
}

void GtkShell::offer_reload_without_plugins() {
  asked_this_stall_ = true;
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                        GTK_BUTTONS_NONE, "%s", kUnresponsiveText);
  gtk_window_set_title(GTK_WINDOW(d), kUnresponsiveTitle);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", kUnresponsiveDetail);
  gtk_dialog_add_buttons(GTK_DIALOG(d), kUnresponsiveWait, GTK_RESPONSE_CANCEL, kUnresponsiveReload, GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  unresponsive_dialog_ = d;
  g_signal_connect(d, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkShell*>(self)->unresponsive_dialog_ = nullptr;
                   }),
                   this);
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer self) {
                     auto* s = static_cast<GtkShell*>(self);
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     if (response != GTK_RESPONSE_ACCEPT || !s->view_) return;
                     // The next page starts with plugins off; a mark naming the plugin that was
                     // loading stays as it is.
                     if (auto data = s->app_data_dir(); data && !unfinished_plugin_load(*data))
                       (void)mark_plugin_load(*data, std::string());
                     webkit_web_view_terminate_web_process(s->view_);
                   }),
                   this);
  gtk_widget_show_all(d);
}

namespace {

// Editing entries only: the view's navigation (Back, Reload, opening links...) would
// throw the page away under a live game connection.
bool editing_entry(WebKitContextMenuItem* item) {
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

}  // namespace

gboolean GtkShell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                   gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  WebKitContextMenuItem* last_kept = nullptr;
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    // A separator stays only between two kept entries.
    const bool keep = webkit_context_menu_item_is_separator(item)
                          ? last_kept && !webkit_context_menu_item_is_separator(last_kept)
                          : editing_entry(item);
    if (keep)
      last_kept = item;
    else
      webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  if (last_kept && webkit_context_menu_item_is_separator(last_kept)) webkit_context_menu_remove(menu, last_kept);
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

// ---------------------------------------------------------------------------
// Assets

void GtkShell::on_scheme_request(WebKitURISchemeRequest* req, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
  if (!parsed) return finish_status(req, 404, "Not Found");
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  GStr path(g_uri_unescape_string(g_uri_get_path(parsed), "/"));
  g_uri_unref(parsed);
  if (host != "localhost" || !path) return finish_status(req, 404, "Not Found");
  std::string p = path.get();
  if (p.empty() || p == "/") p = "/index.html";
  if (p.front() != '/' || p.find("/../") != std::string::npos || p.find("/./") != std::string::npos ||
      p.find("//") != std::string::npos || p.ends_with("/..") || p.ends_with("/."))
    return finish_status(req, 404, "Not Found");

  GBytes* bytes = g_resource_lookup_data(s->ctx_.assets, ("/brimble/dist" + p).c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return finish_status(req, 404, "Not Found");
  std::string type(mime_for_path(p));
  if (mime_is_text(type)) type += "; charset=utf-8";
  GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type.c_str());
  soup_message_headers_append(h, "Access-Control-Allow-Origin", kAssetOrigin);
  soup_message_headers_append(h, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(in);
  g_bytes_unref(bytes);
}

// ---------------------------------------------------------------------------
// Calls from the page

namespace {

// A reply's text as the page may receive it: invalid UTF-8 would make the reply malformed.
void append_reply_text(std::string& out, std::string_view body) {
  if (unicode::is_valid_utf8(body))
    out += body;
  else
    out += unicode::from_utf8_lossy(body);
}

}  // namespace

void GtkShell::answer_now(WebKitScriptMessageReply* reply, JSCValue* value, bool ok, std::string_view body) {
  std::string r;
  r.reserve(body.size() + 1);
  r += ok ? '1' : '0';
  append_reply_text(r, body);
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), r.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (!jsc_value_is_string(value)) {
    answer_now(reply, value, false, "Message refused: not from the program's own page");
    return TRUE;
  }
  GStr text(jsc_value_to_string(value));
  s->handle_call(text.get(), reply, value);
  return TRUE;
}

void GtkShell::handle_call(std::string_view message, WebKitScriptMessageReply* reply, JSCValue* value) {
  // token "\n" JSON command name "\n" then "J" + JSON arguments or "B" + a JSON array of bytes
  auto nl1 = message.find('\n');
  auto nl2 = nl1 == std::string_view::npos ? nl1 : message.find('\n', nl1 + 1);
  if (nl2 == std::string_view::npos || message.substr(0, nl1) != token_ || !on_own_page()) {
    answer_now(reply, value, false, "Message refused: not from the program's own page");
    return;
  }
  std::string command;
  try {
    command = json::parse(message.substr(nl1 + 1, nl2 - nl1 - 1)).get<std::string>();
  } catch (const std::exception&) {
    answer_now(reply, value, false, "Message refused: malformed call");
    return;
  }
#ifdef BRIMBLE_TEST_BUILD
  // Answered at once, past the batches it counts.
  if (command == "__test_batches_in_flight") return answer_now(reply, value, true, std::to_string(batches_in_flight_));
#endif
  std::string_view args = message.substr(nl2 + 1);
  const bool bytes = args.starts_with('B');
  if (!args.empty()) args.remove_prefix(1);

  const std::uint64_t id = next_call_++;
  webkit_script_message_reply_ref(reply);
  pending_[id] = {reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  Reply done = reply_passes_events(command)
                   ? once([this, id](bool ok, std::string body) { complete_soon(id, ok, std::move(body)); })
                   : once([q = &queue_, id](bool ok, std::string body) { q->push_reply(id, ok, std::move(body)); });

  try {
    if (is_builtin(command)) {
      Caller caller{ctx_.window.label, ctx_.window.label, true};
      if (auto refusal = check_builtin(command, caller)) return done(false, *refusal);
      json a = bytes ? json::object() : json::parse(args, nullptr, false);
      if (a.is_discarded() || !a.is_object()) a = json::object();
      return builtin(command, a, done);
    }
#ifdef BRIMBLE_TEST_BUILD
    if (command == "__test_emit_events") {
      json a = json::parse(args, nullptr, false);
      return test_emit_events(a.is_object() ? a : json::object(), done);
    }
    if (command == "__test_trace") {
      json a = json::parse(args, nullptr, false);
      if (!a.is_object() || !a.contains("name") || !a["name"].is_string() || !a.contains("at") || !a["at"].is_number())
        return done(false, "__test_trace needs a name and a time");
      trace_at(a["name"].get<std::string>(), a["at"].get<double>(),
               a.contains("detail") && !a["detail"].is_null() ? a["detail"].dump() : std::string());
      return done(true, "null");
    }
#endif
    if (!dispatcher_) return done(false, "Command " + command + " not found");
    dispatcher_->dispatch(command, args, done, bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] command %s failed: %s\n", command.c_str(), e.what());
    done(false, std::string("Command ") + command + " failed: " + e.what());
  }
}

void GtkShell::complete_soon(std::uint64_t call, bool ok, std::string body) {
  auto* job = new std::pair<GtkShell*, Outgoing>(this, Outgoing{});
  job->second.kind = Outgoing::Kind::Reply;
  job->second.call = call;
  job->second.ok = ok;
  job->second.body = std::move(body);
  // Any thread answers; the view is the UI thread's.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        std::unique_ptr<std::pair<GtkShell*, Outgoing>> j(static_cast<std::pair<GtkShell*, Outgoing>*>(p));
        j->first->complete(j->second);
        return G_SOURCE_REMOVE;
      },
      job, nullptr);
}

void GtkShell::complete(const Outgoing& r) {
  auto it = pending_.find(r.call);
  if (it == pending_.end()) return;
  std::string body;
  body.reserve(r.body.size() + 1);
  body += r.ok ? '1' : '0';
  append_reply_text(body, r.body);
  JSCValue* v = jsc_value_new_string(it->second.js, body.c_str());
  webkit_script_message_reply_return_value(it->second.reply, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(it->second.reply);
  g_object_unref(it->second.js);
  pending_.erase(it);
}

// ---------------------------------------------------------------------------
// Events to the page

void GtkShell::emit(std::string_view event, std::string payload_json) {
  queue_.push_event(event, std::move(payload_json));
}

void GtkShell::emit_all(std::vector<PageEvent>& events, const std::shared_ptr<EventBacklog>& backlog) {
  queue_.push_events(events, backlog);
}

void GtkShell::schedule_drain() {
  // Always deferred, also on the UI thread: a push inside a call never re-enters the drain.
  // Below input and the web view's own messages (a page's call, a batch's answer), so a
  // key and the command it sends go ahead of the next batch a flood has waiting.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->drain();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkShell::drain() {
  for (;;) {
    // Resumed when a batch has run; replies wait until every batch before them has.
    if (batches_in_flight_ >= kBatchesInFlight) return;
    if (batches_in_flight_ > 0 && queue_.replies_first()) return;
    auto run = queue_.take(kBatchEvents, kBatchBytes);
    if (run.empty()) return;
    if (run.front().kind == Outgoing::Kind::Reply) {
      for (const auto& r : run) complete(r);
      continue;
    }
    BatchEntries entries;
    std::size_t size = 64;
    for (const auto& e : run) size += e.weight + 16;
    entries.reserve(size);
    for (const auto& e : run) {
      if (listened_.find(e.name) == listened_.end()) continue;
      if (e.line)
        entries.add_line(json(e.name).dump(), *e.line);
      else
        entries.add(e.name, json(e.name).dump(), e.body);
    }
    if (entries.empty() || !view_) continue;
    std::string batch = entries.finish();
    make_valid_utf8(batch);
    // The variant keeps the text itself, uncopied, until WebKit has read it.
    auto* text = new std::string(std::move(batch));
    GVariant* value = g_variant_new_from_data(G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE,
                                              +[](gpointer p) { delete static_cast<std::string*>(p); }, text);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "batch", value);
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    ++batches_in_flight_;
    // The replies behind this batch wait for it to have run in the page.
    auto* token = new std::pair<GtkShell*, std::uint64_t>(this, view_generation_);
    webkit_web_view_call_async_javascript_function(view_, kDeliverBatchJs, -1, arguments, nullptr, nullptr, nullptr,
                                                   on_batch_done, token);
    g_variant_unref(arguments);
  }
}

void GtkShell::on_batch_done(GObject* view, GAsyncResult* res, gpointer data) {
  std::unique_ptr<std::pair<GtkShell*, std::uint64_t>> token(static_cast<std::pair<GtkShell*, std::uint64_t>*>(data));
  GError* err = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err))
    g_object_unref(v);
  g_clear_error(&err);  // a page that went away loses its events, as any failed emit
  auto* s = token->first;
  if (token->second != s->view_generation_) return;
  --s->batches_in_flight_;
  // The page's calls answered along with this one go first.
  s->schedule_drain();
}

// ---------------------------------------------------------------------------
// Closing the window

namespace {
constexpr const char* kBeforeCloseJs =
    "if (typeof window.__brimbleBeforeClose === 'function') await window.__brimbleBeforeClose();";
// The longest a close waits for the page.
constexpr guint kCloseWaitMs = 2000;
}  // namespace

// True: the close is held until the page is done or the wait is up.
bool GtkShell::close_after_page_flush() {
  if (closing_) return true;
  if (!on_own_page()) return false;
  closing_ = true;
  close_timeout_ = g_timeout_add(
      kCloseWaitMs,
      +[](gpointer self) -> gboolean {
        auto* s = static_cast<GtkShell*>(self);
        s->close_timeout_ = 0;
        s->finish_close();
        return G_SOURCE_REMOVE;
      },
      this);
  webkit_web_view_call_async_javascript_function(
      view_, kBeforeCloseJs, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* res, gpointer self) {
        GError* err = nullptr;
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err))
          g_object_unref(v);
        g_clear_error(&err);  // a failed flush still closes
        static_cast<GtkShell*>(self)->finish_close();
      },
      this);
  return true;
}

void GtkShell::finish_close() {
  if (!closing_) return;
  closing_ = false;
  if (close_timeout_) g_source_remove(close_timeout_);
  close_timeout_ = 0;
  if (window_) gtk_widget_destroy(window_);
}

// ---------------------------------------------------------------------------
// Dialogs, notifications, restart

void GtkShell::message_box(std::string_view title, std::string_view message, std::string_view button_label) {
  show_window();  // the box stands over the program's window, also before the page loads
  QuestionBox q;
  q.title = title;
  q.message = message;
  q.ok_label = button_label.empty() ? "OK" : std::string(button_label);
  GtkWidget* d = new_question_box(window_ ? GTK_WINDOW(window_) : nullptr, q);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

namespace {
struct FolderPick {
  GtkShell* shell;
  std::string title;
  std::function<void(std::optional<std::filesystem::path>)> done;
  GtkWindow* parent;
};
}  // namespace

void GtkShell::pick_folder(std::string_view title, std::function<void(std::optional<std::filesystem::path>)> done) {
  auto* job = new FolderPick{this, std::string(title), std::move(done), window_ ? GTK_WINDOW(window_) : nullptr};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<FolderPick*>(data);
        GtkFileChooserNative* fc = gtk_file_chooser_native_new(
            job->title.c_str(), job->shell->window_ ? GTK_WINDOW(job->shell->window_) : nullptr,
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(fc), TRUE);
        g_signal_connect(fc, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint resp, gpointer data) {
                           std::unique_ptr<FolderPick> job(static_cast<FolderPick*>(data));
                           std::optional<std::filesystem::path> out;
                           if (resp == GTK_RESPONSE_ACCEPT) {
                             GStr f(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
                             if (f) out = std::filesystem::path(f.get());
                           }
                           g_object_unref(d);
                           job->done(std::move(out));
                         }),
                         job);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(fc));
        return G_SOURCE_REMOVE;
      },
      job, nullptr);
}

void GtkShell::notify(std::string_view title, std::string_view body) { notes_.post(title, body); }

void GtkShell::present_window() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void GtkShell::restart() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer self) -> gboolean {
        auto* s = static_cast<GtkShell*>(self);
        s->restart_requested_ = true;
        if (s->window_)
          gtk_widget_destroy(s->window_);
        else
          gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// ---------------------------------------------------------------------------
// Automation (test builds only)

#ifdef BRIMBLE_TEST_BUILD
void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s->ctx_.product_name.c_str());
  webkit_application_info_set_version(info, guint64(s->ctx_.version_major), guint64(s->ctx_.version_minor),
                                      guint64(s->ctx_.version_patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  if (!s->window_) return nullptr;
  // The automated view takes the place of the page in the one window.
  s->attach_view(s->make_view(true));
  s->load_page();
  return s->view_;
}

void GtkShell::test_emit_events(const json& a, Reply reply) {
  std::int64_t count = a.contains("count") && a["count"].is_number_integer() ? a["count"].get<std::int64_t>() : 0;
  std::string name = a.contains("event") && a["event"].is_string() ? a["event"].get<std::string>() : "test-event";
  // `payloads`: JSON texts emitted as they are, after the `count` numbers.
  std::vector<std::string> payloads;
  if (a.contains("payloads") && a["payloads"].is_array())
    for (const auto& p : a["payloads"])
      if (p.is_string()) payloads.push_back(p.get<std::string>());
  std::thread([this, count, name, payloads = std::move(payloads), reply = std::move(reply)]() mutable {
    for (std::int64_t i = 0; i < count; ++i) emit(name, std::to_string(i));
    for (auto& p : payloads) emit(name, std::move(p));
    reply(true, std::to_string(count));
  }).detach();
}
#endif

}  // namespace brimble::shell
