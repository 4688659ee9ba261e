/*
 * Loads alias lists, cuts command lines at ";" and shows what a single alias would make of a line.
 * Loading replaces the whole list together with the patterns compiled from it. The preview splits,
 * expands and splits again on a throwaway engine.
 */
#include "alias/alias.hpp"

#include "base/unicode.hpp"
#include "trigger/trigger.hpp"

namespace brimble {

void AliasEngine::load(std::vector<Alias> list) {
  // Both tables are keyed by alias id, so entries of the old list must go before new ids arrive.
  compiled.clear();
  limit_noticed.clear();
  for (const auto& a : list) {
    if (!a.is_regex) continue;
    if (auto re = Regex::compile(a.pattern)) compiled.insert_or_assign(a.id, std::move(*re));
  }
  aliases = std::move(list);
}

std::vector<std::string> split_commands(std::string_view line) {
  std::vector<std::string> pieces;
  std::string cur;
  // ";" and "\" are ASCII, so walking bytes never cuts a UTF-8 sequence.
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == ';') {
      cur += ';';
      ++i;
    } else if (c == kGameTextMark && i + 1 < line.size() && line[i + 1] == ';') {
      cur.append(line.substr(i, 2));  // stays marked for every later split
      ++i;
    } else if (c == ';') {
      pieces.emplace_back(unicode::trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  pieces.emplace_back(unicode::trim(cur));
  // One leading empty piece is dropped, not all: ";;a" gives "" and "a".
  if (pieces.size() >= 2 && pieces.front().empty()) pieces.erase(pieces.begin());
  for (const auto& p : pieces)
    if (!p.empty()) return pieces;
  return {};
}

std::vector<std::string> preview_alias(Alias alias, std::string_view input) {
  AliasEngine engine;
  engine.load({std::move(alias)});
  std::vector<std::string> out;
  for (const std::string& piece : split_commands(input)) {
    std::string expanded = engine.expand(piece);
    // Unchanged text is kept whole, since a second split would cut at a ";" that the first one
    // unescaped.
    if (expanded == piece) {
      out.push_back(piece);
      continue;
    }
    for (auto& c : split_commands(expanded)) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace brimble
