/*
 * Finds NPCs by name and puts those near a described place first. The query becomes two name
 * patterns and the location a list of search texts; their number and the presence of a player room
 * decide the shape of the statement, which is then bound and run. The location only ranks: it
 * never removes an NPC whose name matches, though the limit of 50 rows applies after ranking. The
 * parameter numbers in the statement and in the binding code must agree.
 */
#include "zarn/npc_search.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

#include "base/unicode.hpp"
#include "zarn/rows.hpp"
#include "zarn/search.hpp"
#include "zarn/sql.hpp"

namespace brimble::zarn {

namespace {

constexpr std::array<std::string_view, 14> kStopWords = {"the",    "a",      "an",   "avenue", "street",
                                                         "road",   "lane",   "way",  "place",  "square",
                                                         "close",  "drive",  "court", "row"};
constexpr std::array<std::string_view, 9> kSeparators = {" on ",      " in ",      " near ",   " off ",   " by ",
                                                         " opposite ", " outside ", " beside ", " behind "};

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

bool is_word_char(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Words at white space, each reduced to its letters and digits.
std::vector<std::string> words_of(std::string_view text) {
  // The last element is the word being built. It starts out empty, and a space opens a new one
  // only if it has content, so runs of spaces add no empty words. Other characters are dropped
  // without splitting: "Smith's Inn," gives "Smiths" and "Inn".
  std::vector<std::string> words(1);
  std::int32_t i = 0, n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    std::int32_t at = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    // U8_NEXT gives a negative value for malformed UTF-8 and has already moved past it, so those
    // bytes are skipped.
    if (c < 0) continue;
    if (unicode::is_white_space(static_cast<char32_t>(c))) {
      if (!words.back().empty()) words.emplace_back();
    } else if (is_word_char(c)) {
      words.back().append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    }
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

bool starts_upper(std::string_view w) {
  std::int32_t i = 0;
  UChar32 c;
  U8_NEXT(w.data(), i, static_cast<std::int32_t>(w.size()), c);
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE);
}

void add_trimmed(std::vector<std::string>& out, std::string_view part) {
  part = unicode::trim(part);
  if (!part.empty()) out.emplace_back(part);
}

}  // namespace

// Lists the whole text first, then its parts, then its capitalised words. "Red Lion, on Mill Lane"
// gives itself, "Red Lion", "Mill Lane", "Red", "Lion" and "Mill"; "on" is too short and "Lane" is
// a stop word.
std::vector<std::string> build_location_variants(const std::optional<std::string>& location) {
  std::vector<std::string> v;
  if (!location) return v;
  std::string_view t = unicode::trim(*location);
  if (t.empty()) return v;
  v.emplace_back(t);

  // ASCII lowering keeps byte positions, so the split point is found in `t` itself.
  std::string lower = ascii_lower(t);
  for (auto sep : kSeparators) {
    auto at = lower.find(sep);
    if (at == std::string::npos) continue;
    std::string_view before = t.substr(0, at);
    while (!before.empty() && before.back() == ',') before.remove_suffix(1);
    add_trimmed(v, before);
    add_trimmed(v, t.substr(at + sep.size()));
    // Only one separator splits the text, and the order of the list decides which: "Inn by Park on
    // Hill" is cut at " on ", although " by " comes earlier in it.
    break;
  }
  if (auto comma = t.find(','); comma != std::string_view::npos) add_trimmed(v, t.substr(0, comma));

  for (auto& w : words_of(t)) {
    if (w.size() < 3 || !starts_upper(w)) continue;
    std::string low = unicode::to_lower(w);
    if (std::find(kStopWords.begin(), kStopWords.end(), low) != kStopWords.end()) continue;
    v.push_back(std::move(w));
  }

  // Duplicates are found without regard to case. The first spelling and the order are kept, so
  // "Red Lion", found by both the separator and the comma, appears once.
  std::vector<std::string> out, seen;
  for (auto& x : v) {
    std::string low = unicode::to_lower(x);
    if (std::find(seen.begin(), seen.end(), low) != seen.end()) continue;
    seen.push_back(std::move(low));
    out.push_back(std::move(x));
  }
  return out;
}

std::string location_condition(std::size_t count, int first) {
  // With no variants the caller still needs a valid condition after CASE WHEN; a constant 0 is
  // false, so the later branches decide the score.
  if (count == 0) return "0";
  std::string out = "(";
  for (std::size_t i = 0; i < count; ++i) {
    // Each variant uses its number twice, for the NPC's room and for a room its exits lead to, so
    // it needs just one binding.
    std::string k = std::to_string(first + static_cast<long long>(i));
    if (i) out += " OR ";
    out += "r.room_short LIKE ?" + k + " ESCAPE '\\' OR r2.room_short LIKE ?" + k + " ESCAPE '\\'";
  }
  return out + ")";
}

// For "Mr. Smith" and "Mr Smith" alike the patterns are built from "Mr Smith" and "Mr. Smith". The
// titles are matched with their capital letter, so "mr smith" passes through unchanged.
std::pair<std::string, std::string> npc_name_patterns(const std::string& query) {
  std::string dot_free = query;
  for (auto [from, to] : {std::pair{"Mr.", "Mr"}, {"Mrs.", "Mrs"}, {"Ms.", "Ms"}, {"Dr.", "Dr"}, {"St.", "St"}})
    dot_free = replace_all(std::move(dot_free), from, to);
  std::string dotted = query;
  for (auto [from, to] : {std::pair{"Mr ", "Mr. "}, {"Mrs ", "Mrs. "}, {"Ms ", "Ms. "}, {"Dr ", "Dr. "}, {"St ", "St. "}})
    dotted = replace_all(std::move(dotted), from, to);
  return {like_contains(dot_free), like_contains(dotted)};
}

// The joins give one row for each exit of the NPC's room, and MIN keeps the best score among them.
// A location match scores 0, otherwise a room on the player's map scores its squared distance: a
// player at 10,10 and an NPC at 13,14 give 9 + 16 = 25. Anything else scores 999999999 and sorts
// behind nearer rooms.
std::string npc_search_sql(std::size_t variants, bool distance_form) {
  std::string sql = "SELECT n.npc_id, n.map_id, n.npc_name, n.room_id, MIN(CASE WHEN " +
                    location_condition(variants, distance_form ? 6 : 3);
  static constexpr std::string_view kJoins =
      " FROM npc_info n LEFT JOIN rooms r ON n.room_id = r.room_id LEFT JOIN room_exits e ON n.room_id = e.room_id "
      "LEFT JOIN rooms r2 ON e.connect_id = r2.room_id WHERE (REPLACE(n.npc_name, '.', '') LIKE REPLACE(?1, '.', '') "
      "ESCAPE '\\' OR n.npc_name LIKE ?2 ESCAPE '\\') GROUP BY n.npc_id, n.map_id, n.npc_name, n.room_id ORDER BY ";
  if (distance_form) {
    sql += " THEN 0 WHEN r.map_id = ?3 AND typeof(r.xpos) = 'integer' AND typeof(r.ypos) = 'integer' THEN (r.xpos - "
           "?4)*(r.xpos - ?4) + (r.ypos - ?5)*(r.ypos - ?5) ELSE 999999999 END) as dist";
    sql += kJoins;
    sql += "dist ASC, n.npc_name ASC LIMIT 50";
  } else {
    sql += " THEN 0 ELSE 1 END) as loc_score";
    sql += kJoins;
    sql += "loc_score ASC, n.npc_name ASC LIMIT 50";
  }
  return sql;
}

std::vector<ZarnNpc> search_npcs(const MapDb& db, const std::string& query,
                                 const std::optional<std::string>& player_room_id,
                                 const std::optional<std::string>& location) {
  auto [dot_free, dotted] = npc_name_patterns(query);
  auto variants = build_location_variants(location);
  auto player = player_room(db, player_room_id);
  // Must match the numbers chosen in npc_search_sql: 1 and 2 are the name patterns, and 3 to 5
  // hold the player's map and position when there is one. Three variants then take 6 to 8, or 3 to
  // 5 without a player.
  int first = player ? 6 : 3;

  std::string sql = npc_search_sql(variants.size(), player.has_value());
  Stmt s(db.handle(), sql);
  s.text(1, dot_free).text(2, dotted);
  if (player) s.integer(3, player->map_id).integer(4, player->xpos).integer(5, player->ypos);
  for (std::size_t i = 0; i < variants.size(); ++i)
    s.text(first + static_cast<int>(i), like_contains(variants[i]));
  return all_rows(s, npc_row);
}

}  // namespace brimble::zarn
