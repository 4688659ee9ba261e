#include "lib/desktop.hpp"

#include <gio/gio.h>

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/process.hpp"

namespace brimble {

bool is_http_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

Result<void> open_external_url(const std::string& url) {
  if (!is_http_url(url)) return fail("Only http/https URLs are allowed");
  return process::spawn_detached("xdg-open", {url});
}

void open_with_default_handler(const std::string& url) { (void)process::run_wait("xdg-open", {url}); }

std::string request_notification_permission() { return "granted"; }

namespace {

struct Note {
  std::string title;
  std::string body;
};

// Owns a private session-bus connection on a thread with its own main context, so the
// caller's thread never waits for the bus and needs no running main loop.
class Notifier {
 public:
  static Result<Notifier*> instance() {
    static std::once_flag once;
    static Notifier* self = nullptr;
    static std::string error;
    std::call_once(once, [] {
      auto* n = new Notifier();  // lives for the whole process
      try {
        n->thread_ = std::thread([n] { n->run(); });
        n->thread_.detach();
        self = n;
      } catch (const std::system_error& e) {
        error = std::string("could not start the notification thread: ") + e.what();
        delete n;
      }
    });
    if (!self) return fail(error);
    return self;
  }

  void post(Note note) {
    auto* job = new std::pair<Notifier*, Note>(this, std::move(note));
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<std::pair<Notifier*, Note>*>(p);
          j->first->enqueue(std::move(j->second));
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::pair<Notifier*, Note>*>(p); });
  }

 private:
  Notifier() : ctx_(g_main_context_new()) {}

  void run() {
    g_main_context_push_thread_default(ctx_);
    GMainLoop* loop = g_main_loop_new(ctx_, FALSE);
    g_main_loop_run(loop);
  }

  // Notifier thread only from here on.
  void enqueue(Note note) {
    if (conn_ && g_dbus_connection_is_closed(conn_)) {
      g_object_unref(conn_);
      conn_ = nullptr;
    }
    if (conn_) {
      send(note);
      return;
    }
    waiting_.push_back(std::move(note));
    if (connecting_) return;
    connecting_ = true;
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!address) {
      g_clear_error(&err);
      connecting_ = false;
      waiting_.clear();
      return;
    }
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &Notifier::on_connected, this);
    g_free(address);
  }

  static void on_connected(GObject*, GAsyncResult* res, gpointer p) {
    auto* self = static_cast<Notifier*>(p);
    GError* err = nullptr;
    self->conn_ = g_dbus_connection_new_for_address_finish(res, &err);
    self->connecting_ = false;
    std::deque<Note> notes;
    notes.swap(self->waiting_);
    if (!self->conn_) {
      g_clear_error(&err);
      return;  // lost; the next notification tries again
    }
    g_dbus_connection_set_exit_on_close(self->conn_, FALSE);
    for (auto& n : notes) self->send(n);
  }

  void send(const Note& n) {
    const gchar* app = g_get_application_name();
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* params = g_variant_new("(susssasa{sv}i)", app ? app : "brimble", 0u, "", valid(n.title).c_str(),
                                     valid(n.body).c_str(), &actions, &hints, -1);
    g_dbus_connection_call(conn_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &Notifier::on_reply, nullptr);
  }

  static void on_reply(GObject* src, GAsyncResult* res, gpointer) {
    GError* err = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
    if (v) g_variant_unref(v);
    g_clear_error(&err);  // a refusing service is not reported
  }

  // D-Bus strings are UTF-8 without NUL.
  static std::string valid(const std::string& s) {
    std::string t = s.substr(0, s.find('\0'));
    if (g_utf8_validate(t.data(), static_cast<gssize>(t.size()), nullptr)) return t;
    gchar* fixed = g_utf8_make_valid(t.data(), static_cast<gssize>(t.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
  }

  GMainContext* ctx_;
  std::thread thread_;
  GDBusConnection* conn_ = nullptr;
  bool connecting_ = false;
  std::deque<Note> waiting_;
};

}  // namespace

Result<void> show_notification(const std::string& title, const std::string& body) {
  auto n = Notifier::instance();
  if (!n) return fail(n.error());
  (*n)->post(Note{title, body});
  return {};
}

}  // namespace brimble
