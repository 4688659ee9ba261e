#pragma once
// The read-only map database connection.
#include <memory>
#include <string>

#include "base/result.hpp"

struct sqlite3;

namespace brimble {

class MapDb {
 public:
  explicit MapDb(sqlite3* db) : db_(db, &close) {}
  sqlite3* handle() const { return db_.get(); }

 private:
  static void close(sqlite3* db);
  std::unique_ptr<sqlite3, void (*)(sqlite3*)> db_;
};

// Opens read-only, no-mutex; "Failed to open Zarn DB: " and the library's text on failure.
Result<MapDb> open_db(const std::string& path);

}  // namespace brimble
