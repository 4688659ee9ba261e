#pragma once
// The program's one road to the desktop's notification service. One session bus
// connection of its own, and one queue on the UI thread's main context: calls on one
// connection reach the service in the order they were made, so notes arrive in the
// order they were asked for, whichever road asked. The connection is not GLib's shared
// one, whose end (the bus daemon going away) raises SIGTERM: a closed connection only
// loses its notes, and the next note connects again.
#include <gio/gio.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/notify_text.hpp"

namespace brimble::shell {

class DesktopNotes {
 public:
  explicit DesktopNotes(std::string app_name) : app_(std::move(app_name)) {}
  ~DesktopNotes() { g_clear_object(&bus_); }
  DesktopNotes(const DesktopNotes&) = delete;
  DesktopNotes& operator=(const DesktopNotes&) = delete;

  // Any thread; returns at once. A missing or refusing service loses the note silently.
  void post(std::string_view title, std::string_view body) {
    // GDBus replies arrive on the caller's main context, so the call starts on the UI thread.
    struct Job {
      DesktopNotes* self;
      Note note;
    };
    auto* job = new Job{this, {notification_title(title), notification_body(body)}};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<Job> job(static_cast<Job*>(data));
          job->self->waiting_.push_back(std::move(job->note));
          job->self->send();
          return G_SOURCE_REMOVE;
        },
        job, nullptr);
  }

 private:
  struct Note {
    std::string title, body;
  };

  // UI thread only from here on.
  void send() {
    if (bus_ && g_dbus_connection_is_closed(bus_)) g_clear_object(&bus_);
    if (!bus_) {
      if (bus_pending_) return;  // the notes wait for the connection on its way
      bus_pending_ = true;
      // Finding the address may start an autolaunch: off the UI thread.
      GTask* task = g_task_new(nullptr, nullptr, &DesktopNotes::on_bus, this);
      g_task_run_in_thread(task, &DesktopNotes::connect);
      g_object_unref(task);
      return;
    }
    for (; !waiting_.empty(); waiting_.pop_front()) {
      const Note& n = waiting_.front();
      GVariantBuilder hints;
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      g_dbus_connection_call(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "Notify",
                             g_variant_new("(susssasa{sv}i)", app_.c_str(), 0u, "", n.title.c_str(), n.body.c_str(),
                                           nullptr, &hints, -1),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &DesktopNotes::on_reply, nullptr);
    }
  }

  static void connect(GTask* task, gpointer, gpointer, GCancellable*) {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    GDBusConnection* bus =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &err)
                : nullptr;
    g_free(address);
    if (bus)
      g_task_return_pointer(task, bus, g_object_unref);
    else
      g_task_return_error(task, err);
  }

  static void on_bus(GObject*, GAsyncResult* res, gpointer self) {
    auto* s = static_cast<DesktopNotes*>(self);
    s->bus_pending_ = false;
    GError* err = nullptr;
    s->bus_ = static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(res), &err));
    if (s->bus_) g_dbus_connection_set_exit_on_close(s->bus_, FALSE);
    if (!s->bus_) {
      // No session bus: these notes are lost, as any failed notification; the next asks again.
      g_clear_error(&err);
      s->waiting_.clear();
      return;
    }
    s->send();
  }

  static void on_reply(GObject* src, GAsyncResult* res, gpointer) {
    GError* err = nullptr;
    if (GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err)) g_variant_unref(v);
    g_clear_error(&err);  // a refusing service is not reported
  }

  std::string app_;
  GDBusConnection* bus_ = nullptr;
  bool bus_pending_ = false;
  std::deque<Note> waiting_;
};

}  // namespace brimble::shell
