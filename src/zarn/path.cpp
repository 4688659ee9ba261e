#include "zarn/path.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <limits>
#include <string_view>

#include "base/unicode.hpp"
#include "zarn/rows.hpp"
#include "zarn/sql.hpp"
#include "zarn/statements.hpp"

namespace brimble::zarn {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Whether the file stores its text as UTF-8 (then a text's bytes can be taken as they are).
bool stores_utf8(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  bool utf8 = sqlite3_prepare_v2(db, "SELECT CAST('A' AS BLOB)", -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 0) == 1;
  sqlite3_finalize(st);
  return utf8;
}

std::string_view raw_text(sqlite3_stmt* st, int i, bool utf8, bool& ok) {
  if (sqlite3_column_type(st, i) != SQLITE_TEXT) {
    ok = false;
    return {};
  }
  // The blob form skips the copy that adds a terminating NUL.
  const void* p = utf8 ? sqlite3_column_blob(st, i) : sqlite3_column_text(st, i);
  return std::string_view(p ? static_cast<const char*>(p) : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
}

// Valid UTF-8, with a quick pass for the usual all-ASCII id.
bool valid_text(std::string_view s) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    high |= w;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return (high & 0x8080808080808080ull) == 0 || unicode::is_valid_utf8(s);
}

// Each text stored once; ids are indices in first-seen order.
class Interner {
 public:
  // Empties the table but keeps its memory.
  void reset() {
    if (slots_.empty())
      slots_.resize(1 << 12);
    else
      std::fill(slots_.begin(), slots_.end(), Slot{});
    texts_.clear();
    big_.clear();
    block_ = 0;
    used_ = 0;
  }
  std::size_t bytes() const { return slots_.capacity() * sizeof(Slot) + texts_.capacity() * 16 + arena_.size() * kArena; }

  static std::size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

  // Asks the memory for the slot of hash `h` and, once that is there, for its text.
  void prefetch_slot(std::size_t h) const { __builtin_prefetch(&slots_[h & (slots_.size() - 1)]); }
  void prefetch_text(std::size_t h) const {
    const Slot& slot = slots_[h & (slots_.size() - 1)];
    if (slot.text) __builtin_prefetch(slot.text);
  }

  // The index of `s`, adding it when new (a new text must be valid UTF-8, else kNone).
  std::uint32_t intern(std::string_view s) { return intern(s, hash(s)); }
  std::uint32_t intern(std::string_view s, std::size_t h) {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.id == kNone) {
        if (!valid_text(s)) return kNone;
        auto stored = store(s);
        slot = {stored.data(), static_cast<std::uint32_t>(s.size()), static_cast<std::uint32_t>(texts_.size())};
        texts_.push_back(stored);
        if (texts_.size() * 2 > slots_.size()) grow();
        return static_cast<std::uint32_t>(texts_.size() - 1);
      }
      if (slot.matches(s)) return slot.id;
    }
  }

  std::uint32_t find(std::string_view s) const {
    std::size_t h = std::hash<std::string_view>{}(s);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.id == kNone) return kNone;
      if (slot.matches(s)) return slot.id;
    }
  }

  std::string_view text(std::uint32_t id) const { return texts_[id]; }
  std::size_t size() const { return texts_.size(); }

 private:
  struct Slot {
    const char* text = nullptr;
    std::uint32_t size = 0;
    std::uint32_t id = kNone;
    bool matches(std::string_view s) const { return size == s.size() && std::memcmp(text, s.data(), size) == 0; }
  };
  static constexpr std::size_t kArena = 1 << 16;

  std::string_view store(std::string_view s) {
    if (s.size() > kArena) {
      big_.emplace_back(s);
      return big_.back();
    }
    if (used_ + s.size() > kArena) {
      ++block_;
      used_ = 0;
    }
    if (block_ == arena_.size()) arena_.emplace_back(new char[kArena]);
    char* at = arena_[block_].get() + used_;
    std::copy(s.begin(), s.end(), at);
    used_ += s.size();
    return {at, s.size()};
  }

  void grow() {
    std::vector<Slot> next(slots_.size() * 2);
    std::size_t mask = next.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.id == kNone) continue;
      std::size_t i = std::hash<std::string_view>{}(texts_[slot.id]) & mask;
      while (next[i].id != kNone) i = (i + 1) & mask;
      next[i] = slot;
    }
    slots_ = std::move(next);
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> texts_;
  std::vector<std::unique_ptr<char[]>> arena_;
  std::deque<std::string> big_;
  std::size_t block_ = 0, used_ = 0;  // the arena block in use and its bytes taken
};

// The working arrays of one search. Each runtime thread keeps its own between calls (cleared,
// so nothing is remembered): first-touching fresh pages costs more than the search itself.
struct Workspace {
  Interner rooms, names;
  std::vector<std::uint32_t> first, last;        // per room: its first and last exit
  std::vector<std::uint32_t> target, via, next;  // per exit: where to, its name, the room's next exit
  std::vector<std::uint32_t> came_from, came_by, queue;
  std::string batch_text;

  auto arrays() { return std::array{&first, &last, &target, &via, &next, &came_from, &came_by, &queue}; }
  void reset() {
    rooms.reset();
    names.reset();
    for (auto* v : arrays()) v->clear();
  }
  std::size_t bytes() {
    std::size_t n = rooms.bytes() + names.bytes() + batch_text.capacity();
    for (auto* v : arrays()) n += v->capacity() * sizeof(std::uint32_t);
    return n;
  }
};

// A thread keeps at most this much after a search of a very large table.
constexpr std::size_t kKeepBytes = std::size_t{64} << 20;

}  // namespace

std::optional<std::vector<std::string>> find_path(const MapDb& db, const std::string& from, const std::string& to) {
  if (from == to) return std::vector<std::string>{};
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.handle(), sql::kAllExits, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::nullopt;
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
  const bool utf8 = stores_utf8(db.handle());

  thread_local Workspace ws;
  ws.reset();
  struct Release {
    ~Release() {
      if (ws.bytes() > kKeepBytes) ws = Workspace{};
    }
  } release;
  auto& [rooms, names, first, last, target, via, next, came_from, came_by, queue, text] = ws;

  auto room = [&](std::string_view id, std::size_t h) {
    std::uint32_t r = rooms.intern(id, h);
    if (r != kNone && r == first.size()) {
      first.push_back(kNone);
      last.push_back(kNone);
    }
    return r;
  };
  // Rows are read in batches: their texts are copied out, the table slots they need are
  // fetched from memory ahead, then the rows are added in order.
  struct Row {
    std::size_t at;         // where the row's texts start in the batch's text
    std::uint32_t a, b, n;  // their lengths
    std::size_t hb;         // the hash of the target room's id
  };
  constexpr std::size_t kBatch = 64;
  std::array<Row, kBatch> batch;
  std::size_t rows = 0;
  std::uint32_t last_from = kNone;
  bool more = true;
  while (more) {
    std::size_t count = 0;
    text.clear();
    while (count < kBatch && (more = sqlite3_step(st) == SQLITE_ROW)) {
      if (++rows > kMaxExitRows) return std::nullopt;
      bool ok = true;
      auto a = raw_text(st, 0, utf8, ok);
      auto b = raw_text(st, 1, utf8, ok);
      auto n = raw_text(st, 2, utf8, ok);
      if (!ok) continue;
      batch[count++] = {text.size(), static_cast<std::uint32_t>(a.size()),
                        static_cast<std::uint32_t>(b.size()), static_cast<std::uint32_t>(n.size()), 0};
      text.append(a).append(b).append(n);
    }
    auto part = [&](const Row& r, int i) {
      std::string_view all(text);
      switch (i) {
        case 0: return all.substr(r.at, r.a);
        case 1: return all.substr(r.at + r.a, r.b);
        default: return all.substr(r.at + r.a + r.b, r.n);
      }
    };
    for (std::size_t i = 0; i < count; ++i) {
      batch[i].hb = Interner::hash(part(batch[i], 1));
      rooms.prefetch_slot(batch[i].hb);
    }
    for (std::size_t i = 0; i < count; ++i) rooms.prefetch_text(batch[i].hb);
    for (std::size_t i = 0; i < count; ++i) {
      const Row& r = batch[i];
      auto a = part(r, 0);
      // Exit rows usually come grouped by room: skip the look-up for a repeated source.
      std::uint32_t ia = (last_from != kNone && a == rooms.text(last_from)) ? last_from : room(a, Interner::hash(a));
      if (ia == kNone) continue;
      last_from = ia;
      std::uint32_t ib = room(part(r, 1), r.hb);
      std::uint32_t in = names.intern(part(r, 2));
      if (ib == kNone || in == kNone) continue;
      auto k = static_cast<std::uint32_t>(target.size());
      target.push_back(ib);
      via.push_back(in);
      next.push_back(kNone);
      if (last[ia] == kNone)
        first[ia] = k;
      else
        next[last[ia]] = k;
      last[ia] = k;
    }
  }
  guard.reset();

  std::uint32_t s = rooms.find(from), t = rooms.find(to);
  if (s == kNone || t == kNone) return std::nullopt;

  came_from.assign(rooms.size(), kNone);
  came_by.assign(rooms.size(), kNone);
  came_from[s] = s;
  queue.push_back(s);
  std::size_t head = 0;
  bool found = false;
  for (int level = 0; level < kMaxPathSteps && head < queue.size() && !found; ++level) {
    std::size_t end = queue.size();
    for (; head < end && !found; ++head) {
      for (std::uint32_t k = first[queue[head]]; k != kNone; k = next[k]) {
        std::uint32_t x = target[k];
        if (came_from[x] != kNone) continue;
        came_from[x] = queue[head];
        came_by[x] = via[k];
        if (x == t) {
          found = true;
          break;
        }
        queue.push_back(x);
      }
    }
  }
  if (!found) return std::nullopt;

  std::vector<std::string> path;
  for (std::uint32_t cur = t; cur != s; cur = came_from[cur]) path.emplace_back(names.text(came_by[cur]));
  std::reverse(path.begin(), path.end());
  return path;
}

namespace {

std::int64_t saturate(I128 v) {
  constexpr I128 lo = std::numeric_limits<std::int64_t>::min();
  constexpr I128 hi = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::clamp(v, lo, hi));
}

U128 square(std::int64_t a, std::int64_t b) {
  I128 d = static_cast<I128>(a) - b;
  U128 m = d < 0 ? static_cast<U128>(-d) : static_cast<U128>(d);
  return m * m;
}

}  // namespace

WideDistance WideDistance::between(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
  U128 a = square(x1, x2), b = square(y1, y2);
  U128 sum = a + b;
  return {sum < a, sum};
}

std::optional<ZarnRoom> find_nearest_room(const MapDb& db, std::int64_t map_id, std::int64_t x, std::int64_t y,
                                          std::int64_t snap_radius) {
  // Bounds saturate: a box reaching past the 64-bit range holds every coordinate on that side.
  Stmt s(db.handle(), sql::kNearest);
  I128 r = snap_radius;
  s.integer(1, map_id)
      .integer(2, saturate(x - r))
      .integer(3, saturate(x + r))
      .integer(4, saturate(y - r))
      .integer(5, saturate(y + r));
  std::optional<ZarnRoom> best;
  WideDistance best_d;
  while (s.step()) {
    auto room = room_row(s);
    if (!room) continue;
    auto d = WideDistance::between(room->xpos, room->ypos, x, y);
    if (!best || d < best_d) {
      best = std::move(room);
      best_d = d;
    }
  }
  return best;
}

}  // namespace brimble::zarn
