#pragma once
// The open map database, kept apart from the AppState lock: a look-up on a huge or hostile
// file may run long, and no other command waits for it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "base/async_mutex.hpp"
#include "base/result.hpp"
#include "zarn/map_db.hpp"

namespace brimble::zarn {

// The work one map command may do, in SQLite virtual-machine steps over all its statements.
// Reading the most exits that path finding takes (5 million) costs about 25 million steps;
// an idle machine does this bound in a few seconds. Past it the command fails with kTooLong.
inline constexpr std::uint64_t kMaxQuerySteps = 100'000'000;
inline constexpr const char* kTooLong = "Map query took too long";

struct MapConnection {
  explicit MapConnection(MapDb d) : db(std::move(d)) {}
  MapDb db;
  // Opened without SQLite's own mutex: one command at a time.
  AsyncMutex lock;
};

class MapStore {
 public:
  std::shared_ptr<MapConnection> current() const {
    std::lock_guard lk(mu_);
    return conn_;
  }
  // A command still running on the old connection keeps it until it ends.
  void replace(std::optional<MapDb> db) {
    auto next = db ? std::make_shared<MapConnection>(std::move(*db)) : nullptr;
    std::lock_guard lk(mu_);
    conn_.swap(next);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<MapConnection> conn_;
};

// While it lives, statements on `db` stop once `steps` are spent or `stop` is set.
class StepBudget {
 public:
  StepBudget(const MapDb& db, const std::atomic<bool>& stop, std::uint64_t steps = kMaxQuerySteps);
  ~StepBudget();
  StepBudget(const StepBudget&) = delete;
  StepBudget& operator=(const StepBudget&) = delete;
  bool spent() const { return spent_; }

 private:
  static int tick(void* self);
  const MapDb& db_;
  const std::atomic<bool>& stop_;
  std::uint64_t left_;
  bool spent_ = false;
};

// `work()` under a StepBudget; kTooLong when the budget or `stop` cut it short.
template <class F>
Result<std::invoke_result_t<F&>> bounded(const MapDb& db, const std::atomic<bool>& stop, F work,
                                         std::uint64_t steps = kMaxQuerySteps) {
  StepBudget budget(db, stop, steps);
  auto r = work();
  if (budget.spent()) return fail(kTooLong);
  return r;
}

// Opens `path` like open_db and checks that every table and column the look-ups read is
// there, so a chosen file that is no map is refused rather than answering nothing.
Result<MapDb> open_map_file(const std::string& path);

}  // namespace brimble::zarn
