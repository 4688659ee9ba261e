/*
 * Decides which triggers fire on a line of game output and fills their actions from the match. A
 * load compiles the patterns, gives triggers with a literal to look for a scanner slot and builds
 * `armed`, the list that process_line walks. For each line the scanner narrows that list; what
 * remains is matched, checked for colour and turned into results. Slots, places and `triggers`
 * refer to one another by index, so they have to change together, through load. Although const,
 * process_line writes the notice and limit records, so calls on one engine must not overlap.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/unicode.hpp"
#include "trigger/trigger.hpp"

namespace brimble {

// With an enabled regex without a literal, an enabled plain "orc" and a disabled plain "elf",
// scan_slot becomes {-1, 0, 1}, armed_always {0} and armed_of_slot {1, kNotArmed}.
void TriggerEngine::load(std::vector<Trigger> list) {
  compiled.clear();
  limit_noticed.clear();
  limit_hits.clear();
  set_aside.clear();
  length_noticed.clear();
  std::unordered_map<Uuid, const std::string*> source;  // the pattern each compiled entry came from
  for (const auto& t : list) {
    if (!t.is_regex) continue;
    if (auto re = Regex::compile(t.pattern)) {
      compiled.insert_or_assign(t.id, std::move(*re));
      source[t.id] = &t.pattern;
    }
  }
  std::vector<std::vector<std::string>> sets;
  scan_slot.assign(list.size(), -1);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Trigger& t = list[i];
    std::optional<std::vector<std::string>> lits;
    if (!t.is_regex) {
      if (!t.pattern.empty()) lits = std::vector<std::string>{t.pattern};
    } else if (auto it = source.find(t.id); it != source.end()) {
      // The literals have to come from the pattern kept under this id: when two triggers share
      // one, those of the replaced pattern could filter out lines that the kept one matches.
      lits = required_literals(*it->second);
    }
    if (!lits) continue;
    scan_slot[i] = static_cast<std::int32_t>(sets.size());
    sets.push_back(std::move(*lits));
  }
  scanner = LiteralScanner(sets, scan_backend);
  armed.clear();
  armed_always.clear();
  armed_of_slot.assign(sets.size(), kNotArmed);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Trigger& t = list[i];
    if (!t.enabled) continue;
    Armed a{i, std::nullopt};
    if (t.is_regex) {
      auto it = compiled.find(t.id);
      if (it == compiled.end()) continue;
      a.regex = it->second;
    }
    const auto place = static_cast<std::uint32_t>(armed.size());
    if (scan_slot[i] >= 0)
      armed_of_slot[static_cast<std::size_t>(scan_slot[i])] = place;
    else
      armed_always.push_back(place);
    armed.push_back(std::move(a));
  }
  // Moved last, because `source` points into the list and both loops read it.
  triggers = std::move(list);
}

namespace {

bool same_colour(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Segment lengths are summed into byte offsets of the line. With segments of 6 and 5 bytes and a
// match from 4 to 9, [0, 6) and [6, 11) both overlap it, so both need the wanted colour; a segment
// with no colour on that channel fails.
bool colour_holds(const std::optional<ColorMatch>& cm, std::size_t from, std::size_t to,
                  const std::vector<telnet::StyledSegment>& segments) {
  if (!cm || (!cm->fg && !cm->bg)) return true;
  bool any = false;
  std::size_t start = 0;
  for (const auto& seg : segments) {
    std::size_t end = start + seg.text.size();
    if (start < to && end > from) {
      any = true;
      if (cm->fg && (!seg.fg || !same_colour(*seg.fg, *cm->fg))) return false;
      if (cm->bg && (!seg.bg || !same_colour(*seg.bg, *cm->bg))) return false;
    }
    start = end;
  }
  // A range that overlaps no segment fails, as an empty match at offset 0 does.
  return any;
}

// The action with its texts filled from the match; nothing when one would be too long.
std::optional<TriggerAction> substituted(const TriggerAction& a, std::string_view text,
                                         const std::vector<Regex::Group>& groups) {
  TriggerAction out = a;
  if (groups.empty()) return out;
  auto fill = [&](std::string& field, bool game_text_marked) {
    auto r = substitute_captures_within(field, text, groups, kMaxSubstitutedBytes, game_text_marked);
    if (r) field = std::move(*r);
    return r.has_value();
  };
  // Marks go into commands alone, since those are split and expanded later; an action of a kind
  // not listed here passes unchanged.
  bool ok = true;
  if (auto* x = std::get_if<action::SendCommand>(&out))
    ok = fill(x->command, true);
  else if (auto* x = std::get_if<action::LocalMessage>(&out))
    ok = fill(x->message, false);
  else if (auto* x = std::get_if<action::SpeakText>(&out))
    ok = fill(x->text, false);
  else if (auto* x = std::get_if<action::ShowNotification>(&out))
    ok = fill(x->title, false) && fill(x->body, false);
  if (!ok) return std::nullopt;
  return out;
}

// UTF-16 code units of the UTF-8 text: one per character, two for one past U+FFFF.
std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t n = 0;
  // Continuation bytes (10xxxxxx) add nothing, other bytes one, and those from 0xF0 up a second
  // one: "é" in two bytes is 1 unit, an emoji in four bytes is 2.
  for (unsigned char c : text) n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return n;
}

}  // namespace

std::vector<TriggerResult> TriggerEngine::process_line(std::string_view text,
                                                       const std::vector<telnet::StyledSegment>& segments) const {
  std::vector<TriggerResult> results;
  // Checked once here rather than by PCRE2 for every pattern.
  const bool utf_ok = unicode::is_valid_utf8(text);
  thread_local std::vector<std::uint8_t> seen;
  const bool filtered = use_prefilter && scanner.patterns() > 0 && scan_slot.size() == triggers.size();
  if (filtered) scanner.scan(text, seen);
  std::vector<Regex::Group> groups;

  // The places in `armed` to try: all of them, or those without a literal merged in list
  // order with those whose literal the scanner saw.
  thread_local std::vector<std::uint32_t> picked;
  const bool all = !filtered || armed_of_slot.size() != seen.size();
  if (!all) {
    picked.assign(armed_always.begin(), armed_always.end());
    const std::size_t always = picked.size();
    const std::size_t slots = seen.size();
    for (std::size_t k = 0; k < slots; ++k) {
      // Most lines see few literals: eight unseen slots are passed over at once.
      if (k % 8 == 0 && k + 8 <= slots) {
        std::uint64_t w;
        std::memcpy(&w, seen.data() + k, 8);
        if (w == 0) {
          // Together with the loop's own ++k this lands on the next block of eight.
          k += 7;
          continue;
        }
      }
      if (seen[k] && armed_of_slot[k] != kNotArmed) picked.push_back(armed_of_slot[k]);
    }
    // Both halves already ascend, since places and slots are handed out in list order, and no
    // place is in both: {0, 3} and {1, 4} become {0, 1, 3, 4}.
    std::inplace_merge(picked.begin(), picked.begin() + static_cast<std::ptrdiff_t>(always), picked.end());
  }
  const std::size_t count = all ? armed.size() : picked.size();

  for (std::size_t c = 0; c < count; ++c) {
    const Armed& a = armed[all ? c : picked[c]];
    const Trigger& t = triggers[a.index];
    if (!set_aside.empty() && set_aside.count(t.id)) continue;
    std::size_t from = 0, to = 0;
    std::string matched;
    // An empty list is how `substituted` tells a plain match, so captures of an earlier trigger
    // must not stay in it.
    groups.clear();
    if (!t.is_regex) {
      auto at = text.find(t.pattern);
      if (at == std::string_view::npos) continue;
      from = at;
      to = at + t.pattern.size();
      matched = t.pattern;
    } else {
      auto outcome = a.regex->find(text, utf_ok, &groups);
      if (outcome == Regex::Outcome::LimitHit) {
        auto tell = [&](const std::string& note) {
          std::fprintf(stderr, "%s\n", note.c_str());
          if (on_notice) on_notice(note);
        };
        // The first hit tells of the limit, the second is silent, and the third sets the trigger
        // aside, so the check above skips it from the next line on. Other triggers still run on
        // this line.
        if (limit_noticed.insert(t.id).second) tell(match_limit_notice("trigger", t.name));
        if (++limit_hits[t.id] >= kSetAsideAfterLimitHits && set_aside.insert(t.id).second)
          tell(set_aside_notice(t.name));
        continue;
      }
      if (outcome != Regex::Outcome::Match) continue;
      from = groups[0]->first;
      to = groups[0]->second;
      matched.assign(text.substr(from, to - from));
    }
    if (!colour_holds(t.color_match, from, to, segments)) continue;
    TriggerResult r;
    r.trigger_id = t.id;
    r.trigger_name = t.name;
    r.matched_text = std::move(matched);
    // For the line "é orc" and the pattern "orc", `from` is 3 bytes and matched_at 2 units.
    r.matched_at = utf16_length(text.substr(0, from));
    r.actions.reserve(t.actions.size());
    for (const auto& a : t.actions) {
      // An action that grows too long is left out alone: the trigger still fires with the others,
      // or with none.
      if (auto filled = substituted(a, text, groups)) {
        r.actions.push_back(std::move(*filled));
      } else if (length_noticed.insert(t.id).second) {
        std::string note = substitution_limit_notice("trigger", t.name);
        std::fprintf(stderr, "%s\n", note.c_str());
        if (on_notice) on_notice(note);
      }
    }
    r.response_delay_enabled = t.response_delay_enabled;
    r.response_delay_min_ms = t.response_delay_min_ms;
    r.response_delay_max_ms = t.response_delay_max_ms;
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace brimble
