#pragma once
// The backend's one shared record, behind one FIFO-fair asynchronous mutex.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "alias/alias.hpp"
#include "base/async_mutex.hpp"
#include "settings/app_settings.hpp"
#include "settings/credentials.hpp"
#include "settings/profile.hpp"
#include "settings/session_log.hpp"
#include "speedwalk/speedwalk.hpp"
#include "telnet/command_origin.hpp"
#include "telnet/connection.hpp"
#include "telnet/connection_report.hpp"
#include "timer/timer.hpp"
#include "trigger/trigger.hpp"
#include "vitals/vitals.hpp"
#include "zarn/map_store.hpp"

namespace brimble {

struct AppState {
  std::optional<telnet::TelnetConnection> connection;
  // Ended with `connection`: cuts short the waits of the command lists started for it.
  std::shared_ptr<telnet::ConnectionEnd> connection_end;
  std::optional<Profile> active_profile;
  TriggerEngine trigger_engine;
  AliasEngine alias_engine;
  TimerEngine timer_engine;
  VitalsEngine vitals_engine;
  std::optional<SpeedwalkState> speedwalk;
  AppSettings settings;
  std::filesystem::path data_dir;
};

struct AppStateHolder {
  AsyncMutex mutex;
  AppState state;
  // Where reading and deleting logs may act; kept beside the state so no lock is needed.
  settings::LogPlaces log_places;
  // Where the password store lives; set at start-up, read without the lock.
  settings::CredentialPlace credentials;
  // The open session log, with its own lock (log_start, log_append, log_stop).
  settings::LogStore log;
  // The plugins' storage files have a lock of their own, so a store's flush to disk never
  // holds `mutex`. Taken before `mutex` by whoever needs both (an import).
  AsyncMutex plugin_storage;
  // The map database has a lock of its own (per connection), so look-ups never hold `mutex`.
  zarn::MapStore map_db;
  // The connect in progress, reachable without `mutex` (which it holds) so that
  // `disconnect` or a newer `connect` can call it off.
  std::mutex connect_mutex;
  std::shared_ptr<telnet::ConnectCancel> pending_connect;
  // What the page knows of the current connection, for a page that starts during it.
  telnet::ConnectionReport report;
};

}  // namespace brimble
