#pragma once
// The map fixtures shared by the map tests: built once per test program.
#include <gtest/gtest.h>

#include "../lib/temp_dir.hpp"
#include "../support/fixtures.hpp"
#include "../support/zarn_fixture.hpp"
#include "base/record.hpp"
#include "zarn/map_db.hpp"

namespace brimble::testing {

struct MapFile {
  TempDir dir;
  std::filesystem::path file;
  std::optional<MapDb> db;
};

inline std::filesystem::path small_sql() { return fixtures_dir() / "zarn" / "small.sql"; }

inline MapDb open_or_die(const std::filesystem::path& p) {
  auto db = open_db(p.string());
  if (!db) throw std::runtime_error(db.error());
  return std::move(db.value());
}

// The edge-case database, opened once.
inline const MapDb& small_map() {
  static MapFile m;
  if (!m.db) {
    m.file = m.dir / "small.db";
    make_small_map(m.file, small_sql());
    m.db = open_or_die(m.file);
  }
  return *m.db;
}

template <class T>
std::string js(const T& v) {
  return json::to_compact(v);
}

}  // namespace brimble::testing
