#include "zarn/map_store.hpp"

#include <sqlite3.h>

#include "zarn/statements.hpp"

namespace brimble::zarn {

namespace {

// Steps between two checks of the budget.
constexpr int kTickSteps = 1000;

}  // namespace

StepBudget::StepBudget(const MapDb& db, const std::atomic<bool>& stop, std::uint64_t steps)
    : db_(db), stop_(stop), left_(steps / kTickSteps) {
  sqlite3_progress_handler(db_.handle(), kTickSteps, &StepBudget::tick, this);
}

StepBudget::~StepBudget() { sqlite3_progress_handler(db_.handle(), 0, nullptr, nullptr); }

int StepBudget::tick(void* self) {
  auto* b = static_cast<StepBudget*>(self);
  if (b->left_ == 0 || b->stop_.load(std::memory_order_relaxed)) b->spent_ = true;
  if (b->spent_) return 1;
  --b->left_;
  return 0;
}

Result<MapDb> open_map_file(const std::string& path) {
  auto db = open_db(path);
  if (!db) return db;
  // Preparing reads the schema only: it runs no query, and it fails on a missing table or
  // column (or on a file that is no database) with the library's text naming it.
  for (const char* s : {sql::kRoom, sql::kExits, sql::kRoomNpcs, sql::kNpcItems, sql::kRoomShops, sql::kItemsByName}) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db->handle(), s, -1, &st, nullptr);
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) return fail(std::string("Not a Zarn map database: ") + sqlite3_errmsg(db->handle()));
  }
  return db;
}

}  // namespace brimble::zarn
