#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one window "main" with one web view,
// the asset scheme, the command bridge and the ordered event road to the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "lib/event_queue.hpp"
#include "lib/shell.hpp"
#include "shell/context.hpp"
#include "shell/desktop_notes.hpp"

namespace brimble::shell {

class GtkShell final : public Shell {
 public:
  explicit GtkShell(const AppContext& ctx);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // UI thread. Creates the window "main", not shown yet.
  void create_window();
  // UI thread. Shows it (once; a message box shows it too).
  void show_window();
  // UI thread. Calls of the page that are not the shell's own go here.
  void set_dispatcher(Dispatcher* d) { dispatcher_ = d; }
  // UI thread. Loads index.html from the built-in assets.
  void load_page();
  void prepare_view();
  bool restart_requested() const { return restart_requested_; }
  // UI thread. Brings the window to the front (another start of the program asked).
  void present_window();
  // The per-application data folder app_data_dir() gives, before any shell exists.
  static std::optional<std::filesystem::path> data_dir_of(const AppContext& ctx);

  // Shell
  void emit(std::string_view event, std::string payload_json) override;
  void emit_all(std::vector<PageEvent>& events, const std::shared_ptr<EventBacklog>& backlog) override;
  std::optional<std::filesystem::path> app_data_dir() override;
  std::optional<std::filesystem::path> resource_dir() override;
  std::optional<std::filesystem::path> app_config_dir() override;
  std::optional<std::filesystem::path> app_cache_dir() override;
  std::optional<std::filesystem::path> app_local_data_dir() override;
  void message_box(std::string_view title, std::string_view message, std::string_view button_label) override;
  void pick_folder(std::string_view title,
                   std::function<void(std::optional<std::filesystem::path>)> done) override;
  void notify(std::string_view title, std::string_view body) override;
  void restart() override;

 private:
  struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;
  };

  WebKitWebView* make_view(bool automation);
  void attach_view(WebKitWebView* view);
  bool on_own_page() const;
  // The page in the view is gone (a new view, a load, a crash): its batches count no more,
  // since WebKit may report them only when its collector frees the old page, or never.
  void forget_page();
  // What a page that starts now must learn when it first listens to `event`.
  void tell_new_listener(const std::string& event);

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                    gpointer self);
  void handle_call(std::string_view message, WebKitScriptMessageReply* reply, JSCValue* value);
  static void answer_now(WebKitScriptMessageReply* reply, JSCValue* value, bool ok, std::string_view body);
  void complete(const Outgoing& r);
  // Answers the call from the UI thread as soon as it can, ahead of the queued events.
  void complete_soon(std::uint64_t call, bool ok, std::string body);

  void schedule_drain();
  void drain();
  bool close_after_page_flush();
  void finish_close();
  static void on_batch_done(GObject* view, GAsyncResult* res, gpointer self);

  static void on_scheme_request(WebKitURISchemeRequest* req, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_responsiveness_changed(WebKitWebView*, GParamSpec*, gpointer self);
  static gboolean on_watchdog(gpointer self);
  void offer_reload_without_plugins();
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
#ifdef BRIMBLE_TEST_BUILD
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  void test_emit_events(const nlohmann::json& args, Reply reply);
#endif

  // The shell's own commands ("plugin:..."), already allowed by the grants.
  void builtin(const std::string& command, const nlohmann::json& args, Reply reply);
  void builtin_event(const std::string& cmd, const nlohmann::json& a, Reply& reply);
  void builtin_window(const std::string& cmd, const nlohmann::json& a, Reply& reply);
  void builtin_webview(const std::string& cmd, const nlohmann::json& a, Reply& reply);
  void builtin_path(const std::string& cmd, const nlohmann::json& a, Reply& reply);
  void builtin_dialog(const std::string& cmd, const nlohmann::json& a, Reply reply);
  void builtin_notification(const std::string& cmd, const nlohmann::json& a, Reply& reply);
  void builtin_image(const std::string& cmd, const nlohmann::json& a, Reply& reply);
  void builtin_resources(const std::string& cmd, const nlohmann::json& a, Reply& reply);
  nlohmann::json monitor_json(GdkMonitor* m) const;

  const AppContext& ctx_;
  Dispatcher* dispatcher_ = nullptr;
  std::string token_;
  EventQueue queue_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitSettings* settings_ = nullptr;

  // UI thread only.
  std::uint64_t next_call_ = 1;
  std::unordered_map<std::uint64_t, PendingReply> pending_;
  std::map<std::string, std::set<std::int64_t>, std::less<>> listened_;
  int batches_in_flight_ = 0;
  std::uint64_t view_generation_ = 0;
  bool restart_requested_ = false;
  bool window_shown_ = false;
  // A close of the window waiting for the page to write what it holds (bounded).
  bool closing_ = false;
  guint close_timeout_ = 0;
  // Events a new page is told once, when it first listens to them.
  std::set<std::string, std::less<>> told_;
  bool tell_restarted_ = false;
  // A crash before the reloaded page finished loading: no endless reloads.
  bool crashed_since_load_ = false;
  // The question shown while the page does not answer, if any; asked once per stall.
  GtkWidget* unresponsive_dialog_ = nullptr;
  bool asked_this_stall_ = false;
  // The watchdog's script call to the page in flight, and when it was sent.
  std::uint64_t ping_ = 0;
  gint64 ping_sent_ = 0;
  guint watchdog_ = 0;
  // The page's alert, confirm and prompt boxes open now: the page waits in them for the
  // player, which is no stall.
  int script_dialogs_open_ = 0;

  DesktopNotes notes_{ctx_.product_name};
  // Images made by page scripts, by resource id.
  std::map<std::int64_t, GdkPixbuf*> images_;
  std::int64_t next_resource_ = 1;
};

}  // namespace brimble::shell
