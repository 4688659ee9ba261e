#pragma once
// Alias records, the alias engine's state and the command splitter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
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
  // Told once per alias and load when its pattern stops at the match limit.
  std::function<void(const std::string&)> on_notice;
  mutable std::unordered_set<Uuid> limit_noticed;

  // As TriggerEngine::load, for aliases.
  void load(std::vector<Alias> list);

  // One expansion by the first enabled alias that matches the trimmed command;
  // the command unchanged (untrimmed) when none does.
  std::string expand(std::string_view command) const;

  // As expand, or nothing when the expansion would be longer than `max_bytes`.
  std::optional<std::string> expand_within(std::string_view command, std::size_t max_bytes) const;

  // Expands recursively into `out`, at most kMaxAliasCommands commands, kMaxAliasDepth
  // levels, kMaxAliasBytes of expanded text and kMaxAliasSteps commands looked up;
  // reaching any limit sets `limited` (never cleared here).
  void expand_into(std::string_view command, std::size_t depth, bool& limited, std::vector<std::string>& out) const;
};

inline constexpr std::size_t kMaxAliasCommands = 500;
inline constexpr std::size_t kMaxAliasDepth = 20;
// An alias that repeats its own arguments grows fourfold a level, and one that fans out
// into commands that expand to nothing sends nothing; these two keep the memory and the
// time under the state lock of any expansion small.
inline constexpr std::size_t kMaxAliasBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxAliasSteps = 10'000;

// A keyword alias's expansion with its "$" placeholders filled from the keyword as typed
// and the rest of the command.
std::string expand_plain_params(std::string_view keyword, std::string_view rest, std::string_view expansion);

// Cuts a command line at every ";" not preceded by a backslash ("\;" becomes a literal ";",
// a backslash before anything else stays; a ";" of game text stays, marked) and trims
// each piece. A leading empty piece is
// dropped when there are several; all pieces empty gives no command at all.
std::vector<std::string> split_commands(std::string_view line);

// The commands that this one alias makes of `input`, one level deep and without limits.
std::vector<std::string> preview_alias(Alias alias, std::string_view input);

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
