#pragma once
// Rows to records by the reading rule: an unreadable row is left out of a list, and a single
// look-up whose first row is unreadable finds nothing.
#include <optional>
#include <vector>

#include "zarn/map_db.hpp"
#include "zarn/sql.hpp"

namespace brimble::zarn {

template <class F>
auto all_rows(Stmt& s, F row) {
  std::vector<typename std::invoke_result_t<F, const Stmt&>::value_type> out;
  while (s.step())
    if (auto r = row(s)) out.push_back(std::move(*r));
  return out;
}

template <class F>
auto first_row(Stmt& s, F row) -> std::invoke_result_t<F, const Stmt&> {
  if (!s.step()) return std::nullopt;
  return row(s);
}

std::optional<ZarnRoom> room_row(const Stmt& s);
std::optional<ZarnNpc> npc_row(const Stmt& s);

}  // namespace brimble::zarn
