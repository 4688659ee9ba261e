#include "zarn/map_db.hpp"

#include <sqlite3.h>

namespace brimble {

void MapDb::close(sqlite3* db) { sqlite3_close_v2(db); }

Result<MapDb> open_db(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail("Failed to open Zarn DB: " + msg);
  }
  return MapDb(db);
}

}  // namespace brimble
