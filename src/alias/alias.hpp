#pragma once
// Alias records, the alias engine's state and the command splitter.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/record.hpp"
#include "base/uuid.hpp"
#include "trigger/regex.hpp"

namespace brimble {

struct Alias {
  Uuid id;
  std::string name;
  std::string pattern;
  bool is_regex = false;
  std::string expansion;
  std::string group;
  bool enabled = false;
  std::int32_t sort_order = 0;
};

struct AliasEngine {
  std::vector<Alias> aliases;                  // profile order
  std::unordered_map<Uuid, Regex> compiled;    // regex aliases whose pattern compiled

  // As TriggerEngine::load, for aliases.
  void load(std::vector<Alias> list);
};

// Cuts a command line at every ";" not preceded by a backslash ("\;" becomes a literal ";",
// a backslash before anything else stays) and trims each piece. A leading empty piece is
// dropped when there are several; all pieces empty gives no command at all.
std::vector<std::string> split_commands(std::string_view line);

}  // namespace brimble

namespace brimble::json {

template <>
struct RecordDef<Alias> {
  static constexpr std::string_view name = "Alias";
  static constexpr auto fields = std::make_tuple(
      req("id", &Alias::id), req("name", &Alias::name), req("pattern", &Alias::pattern),
      req("is_regex", &Alias::is_regex), req("expansion", &Alias::expansion), req("group", &Alias::group),
      req("enabled", &Alias::enabled), req("sort_order", &Alias::sort_order));
};

}  // namespace brimble::json
