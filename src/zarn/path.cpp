#include "zarn/path.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

#include "base/unicode.hpp"
#include "zarn/rows.hpp"
#include "zarn/sql.hpp"

namespace brimble::zarn {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Each text stored once, in one buffer; ids are indices in first-seen order.
class Interner {
 public:
  Interner() : slots_(1 << 16, kNone) {}

  // The index of `s`, adding it when new (new texts must be valid UTF-8, else kNone).
  std::uint32_t intern(std::string_view s) {
    std::size_t h = std::hash<std::string_view>{}(s);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      std::uint32_t id = slots_[i];
      if (id == kNone) {
        if (!unicode::is_valid_utf8(s)) return kNone;
        id = static_cast<std::uint32_t>(offsets_.size());
        offsets_.push_back(static_cast<std::uint32_t>(buf_.size()));
        buf_.append(s);
        ends_.push_back(static_cast<std::uint32_t>(buf_.size()));
        hashes_.push_back(h);
        slots_[i] = id;
        if (offsets_.size() * 2 > slots_.size()) grow();
        return id;
      }
      if (hashes_[id] == h && text(id) == s) return id;
    }
  }

  std::uint32_t find(std::string_view s) const {
    std::size_t h = std::hash<std::string_view>{}(s);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      std::uint32_t id = slots_[i];
      if (id == kNone) return kNone;
      if (hashes_[id] == h && text(id) == s) return id;
    }
  }

  std::string_view text(std::uint32_t id) const {
    return std::string_view(buf_).substr(offsets_[id], ends_[id] - offsets_[id]);
  }
  std::size_t size() const { return offsets_.size(); }

 private:
  void grow() {
    std::vector<std::uint32_t> next(slots_.size() * 2, kNone);
    std::size_t mask = next.size() - 1;
    for (std::uint32_t id = 0; id < offsets_.size(); ++id) {
      std::size_t i = hashes_[id] & mask;
      while (next[i] != kNone) i = (i + 1) & mask;
      next[i] = id;
    }
    slots_ = std::move(next);
  }

  std::vector<std::uint32_t> slots_;
  std::string buf_;
  std::vector<std::uint32_t> offsets_, ends_;
  std::vector<std::size_t> hashes_;
};

std::string_view raw_text(sqlite3_stmt* st, int i, bool& ok) {
  if (sqlite3_column_type(st, i) != SQLITE_TEXT) {
    ok = false;
    return {};
  }
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
}

struct Edge {
  std::uint32_t from, to, name;
};

}  // namespace

std::optional<std::vector<std::string>> find_path(const MapDb& db, const std::string& from, const std::string& to) {
  if (from == to) return std::vector<std::string>{};
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.handle(), "SELECT room_id, connect_id, exit FROM room_exits", -1, &st, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(st);
    return std::nullopt;
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);

  Interner rooms, names;
  std::vector<Edge> edges;
  std::size_t rows = 0;
  std::uint32_t last_from_id = kNone;
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (++rows > kMaxExitRows) return std::nullopt;
    bool ok = true;
    auto a = raw_text(st, 0, ok);
    auto b = raw_text(st, 1, ok);
    auto n = raw_text(st, 2, ok);
    if (!ok) continue;
    // Exit rows usually come grouped by room: skip the look-up for a repeated source.
    std::uint32_t ia = (last_from_id != kNone && a == rooms.text(last_from_id)) ? last_from_id : rooms.intern(a);
    if (ia == kNone) continue;
    last_from_id = ia;
    std::uint32_t ib = rooms.intern(b);
    std::uint32_t in = names.intern(n);
    if (ib == kNone || in == kNone) continue;
    edges.push_back({ia, ib, in});
  }
  guard.reset();

  std::uint32_t s = rooms.find(from), t = rooms.find(to);
  if (s == kNone || t == kNone) return std::nullopt;

  // Exits grouped by room, each room's in row order.
  std::size_t n = rooms.size();
  std::vector<std::uint32_t> start(n + 1, 0);
  for (auto& e : edges) ++start[e.from + 1];
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  std::vector<std::uint32_t> target(edges.size()), via(edges.size());
  for (auto& e : edges) {
    std::uint32_t k = fill[e.from]++;
    target[k] = e.to;
    via[k] = e.name;
  }
  edges.clear();
  edges.shrink_to_fit();

  std::vector<std::uint32_t> came_from(n, kNone), came_by(n, kNone);
  came_from[s] = s;
  std::vector<std::uint32_t> queue{s};
  std::size_t head = 0;
  bool found = false;
  for (int level = 0; level < kMaxPathSteps && head < queue.size() && !found; ++level) {
    std::size_t end = queue.size();
    for (; head < end && !found; ++head) {
      std::uint32_t r = queue[head];
      for (std::uint32_t k = start[r]; k < start[r + 1]; ++k) {
        std::uint32_t x = target[k];
        if (came_from[x] != kNone) continue;
        came_from[x] = r;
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
  Stmt s(db.handle(),
         "SELECT room_id, map_id, xpos, ypos, room_short, room_type FROM rooms WHERE map_id = ?1 AND xpos >= ?2 AND "
         "xpos <= ?3 AND ypos >= ?4 AND ypos <= ?5");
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
