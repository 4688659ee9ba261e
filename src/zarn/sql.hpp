#pragma once
// Statements on the map database: prepared per call, caller text only in bound parameters,
// every column checked against the storage class its reader expects.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brimble::zarn {

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st_);
      st_ = nullptr;
    }
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // False once preparing or any bind failed; the caller then answers nothing.
  bool ok() const { return st_ != nullptr; }
  Stmt& text(int i, std::string_view v) {
    if (st_ && sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK) drop();
    return *this;
  }
  Stmt& integer(int i, std::int64_t v) {
    if (st_ && sqlite3_bind_int64(st_, i, v) != SQLITE_OK) drop();
    return *this;
  }
  // True while a row is ready; an error ends stepping like the last row does.
  bool step() { return st_ && sqlite3_step(st_) == SQLITE_ROW; }

  // Column readers: nullopt when the value has another storage class (or is not UTF-8).
  std::optional<std::string> col_text(int i) const;
  std::optional<std::int64_t> col_int(int i) const;

 private:
  void drop() {
    sqlite3_finalize(st_);
    st_ = nullptr;
  }
  sqlite3_stmt* st_ = nullptr;
};

// LIKE pattern text for caller input: "\" first, then "%" and "_", so they match themselves
// in a statement that reads `LIKE ?n ESCAPE '\'`.
std::string like_escape(std::string_view text);
inline std::string like_contains(std::string_view text) { return "%" + like_escape(text) + "%"; }

// Stand-in distance of rooms on another map or without coordinates.
inline constexpr std::int64_t kFar = 999999999;

}  // namespace brimble::zarn
