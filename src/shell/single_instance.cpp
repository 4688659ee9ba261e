/*
 * Claims an application id on the session bus, derived from the data folder, and learns from the
 * registration whether this process is the first holder or a remote one. A remote sends an
 * activation from the constructor; on_activate handles it in the first process and calls the
 * stored callback. release() drops the claim, and since the destructor calls it again, it does
 * nothing once app_ is null.
 */
#include "shell/single_instance.hpp"

#include <cstdio>
#include <system_error>

namespace brimble::shell {

namespace fs = std::filesystem;

std::string instance_id(const std::string& identifier, const fs::path& data_dir) {
  std::error_code ec;
  // Links and dot segments are resolved so that two spellings of one folder give the same id; a
  // folder that does not exist yet is accepted too.
  fs::path folder = fs::weakly_canonical(fs::absolute(data_dir, ec), ec);
  if (ec) folder = data_dir;
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(folder.c_str()),
                                              folder.native().size());
  // An id element may not begin with a digit.
  std::string id = identifier + ".d" + std::string(digest, 16);
  g_free(digest);
  return id;
}

SingleInstance::SingleInstance(const std::string& identifier, const fs::path& data_dir) {
  std::string id = instance_id(identifier, data_dir);
  if (!g_application_id_is_valid(id.c_str())) {
    std::fprintf(stderr, "[shell] no single-instance guard: %s is no application id\n", id.c_str());
    return;
  }
  app_ = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  GError* err = nullptr;
  if (!g_application_register(app_, nullptr, &err)) {
    std::fprintf(stderr, "[shell] no single-instance guard: %s\n", err ? err->message : "unknown failure");
    g_clear_error(&err);
    g_clear_object(&app_);
    return;
  }
  // The first process stops here and keeps app_, which holds the name until release().
  if (!g_application_get_is_remote(app_)) return;
  remote_ = true;
  g_application_activate(app_);
  // The call is on its way only once the connection has sent it.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void SingleInstance::release() {
  if (!app_) return;
  GDBusConnection* bus = g_application_get_dbus_connection(app_);
  // Our own reference keeps the connection usable for the flush after app_ has been dropped.
  if (bus) g_object_ref(bus);
  g_signal_handlers_disconnect_by_data(app_, this);
  g_clear_object(&app_);  // gives the name back
  if (bus) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
}

void SingleInstance::on_activate(GApplication*, gpointer self) {
  auto* s = static_cast<SingleInstance*>(self);
  // Until on_raise has stored a callback, an activation is ignored.
  if (s->raise_) s->raise_();
}

}  // namespace brimble::shell
