#pragma once
// Trigger records and the trigger engine's state.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/record.hpp"
#include "base/uuid.hpp"
#include "trigger/action.hpp"
#include "telnet/styled_segment.hpp"
#include "trigger/prefilter.hpp"
#include "trigger/regex.hpp"

namespace brimble {

// Colour condition; a null channel places no condition on it.
struct ColorMatch {
  std::optional<std::string> fg;
  std::optional<std::string> bg;
};

struct Trigger {
  Uuid id;
  std::string name;
  std::string pattern;
  bool is_regex = false;
  std::string group;
  bool enabled = false;
  std::int32_t sort_order = 0;
  std::vector<TriggerAction> actions;
  bool response_delay_enabled = false;
  std::uint64_t response_delay_min_ms = 0;
  std::uint64_t response_delay_max_ms = 0;
  std::optional<ColorMatch> color_match;
};

// One fired trigger, as sent to the page inside "trigger-matches".
struct TriggerResult {
  Uuid trigger_id;
  std::string trigger_name;
  std::string matched_text;
  std::vector<TriggerAction> actions;
  bool response_delay_enabled = false;
  std::uint64_t response_delay_min_ms = 0;
  std::uint64_t response_delay_max_ms = 0;
  // Where matched_text begins in the line, in UTF-16 code units: the page paints it there.
  std::uint64_t matched_at = 0;
};

struct TriggerEngine {
  std::vector<Trigger> triggers;                // profile order
  std::unordered_map<Uuid, Regex> compiled;     // regex triggers whose pattern compiled

  // In front of PCRE2: per trigger its slot in the literal scanner, or -1 when it always runs.
  LiteralScanner scanner;
  std::vector<std::int32_t> scan_slot;

  // The enabled triggers that can match, in list order, each with its compiled pattern at
  // hand, so a line of a flood walks only these. `armed_always`: places in `armed` of those
  // without a literal; `armed_of_slot`: per scanner slot its place in `armed`.
  struct Armed {
    std::size_t index;           // into `triggers`
    std::optional<Regex> regex;  // for a regex trigger
  };
  static constexpr std::uint32_t kNotArmed = ~std::uint32_t{0};
  std::vector<Armed> armed;
  std::vector<std::uint32_t> armed_always;
  std::vector<std::uint32_t> armed_of_slot;
  bool use_prefilter = true;  // off only to compare against plain PCRE2
  ScanBackend scan_backend = ScanBackend::Default;

  // Told once per trigger and load when its pattern stops at the match limit.
  std::function<void(const std::string&)> on_notice;
  mutable std::unordered_set<Uuid> limit_noticed;
  // Triggers whose pattern stopped at the match limit on kSetAsideAfterLimitHits lines since
  // the load: skipped on every later line until the next load, so one bad pattern does not
  // hold the state lock on every line of a flood; the player is told which, once.
  mutable std::unordered_map<Uuid, std::uint32_t> limit_hits;
  mutable std::unordered_set<Uuid> set_aside;
  // Told once per trigger and load when a text made from a line is too long to use.
  mutable std::unordered_set<Uuid> length_noticed;

  // Takes the list; recompiles every regex pattern (enabled or not), silently leaving out
  // the ones that do not compile. A later trigger with the same id replaces the entry.
  void load(std::vector<Trigger> list);

  // The triggers that fired on one output line, in list order. `plain` is the
  // concatenation of the segments' texts.
  std::vector<TriggerResult> process_line(std::string_view plain,
                                          const std::vector<telnet::StyledSegment>& segments) const;
};

// Fills "$0"…"$99" and "$*" (group 0) with the groups of one match of `subject`, in one
// pass over `text`: a group's text is put in as it is, never read again. Without groups
// (a plain match) the text comes back unchanged. With `mark_game_text` the groups' text
// is marked as game text (append_game_text).
std::string substitute_captures(std::string_view text, std::string_view subject,
                                const std::vector<Regex::Group>& groups, bool mark_game_text = false);

// As substitute_captures, or nothing once the text would grow past `max_size` bytes.
std::optional<std::string> substitute_captures_within(std::string_view text, std::string_view subject,
                                                      const std::vector<Regex::Group>& groups,
                                                      std::size_t max_size, bool mark_game_text = false);

// Game text inside a command carries a mark before each of its words and each of its
// ";", so no split, alias keyword or walk prefix is read in it, however often the command
// is split and expanded; the marks go when the command is sent or shown.
inline constexpr char kGameTextMark = '\x02';
void append_game_text(std::string& out, std::string_view captured);
std::string without_game_marks(std::string_view text);

// A SendCommand, LocalMessage, SpeakText or notification text made from one line is not
// used past this size (a command, "$*" of a long line, a few times over).
inline constexpr std::size_t kMaxSubstitutedBytes = std::size_t{64} << 10;

inline constexpr std::uint32_t kSetAsideAfterLimitHits = 3;

// The line when a trigger is set aside for its pattern's match limit.
std::string set_aside_notice(std::string_view name);

// The line on stderr and in the output when a pattern stops at the match limit.
std::string match_limit_notice(std::string_view tag, std::string_view name);
// The line when an action's text made from a line passes kMaxSubstitutedBytes.
std::string substitution_limit_notice(std::string_view tag, std::string_view name);

}  // namespace brimble

namespace brimble::json {

template <>
struct RecordDef<ColorMatch> {
  static constexpr std::string_view name = "ColorMatch";
  static constexpr auto fields = std::make_tuple(opt("fg", &ColorMatch::fg), opt("bg", &ColorMatch::bg));
};

template <>
struct RecordDef<Trigger> {
  static constexpr std::string_view name = "Trigger";
  static constexpr auto fields = std::make_tuple(
      req("id", &Trigger::id), req("name", &Trigger::name), req("pattern", &Trigger::pattern),
      req("is_regex", &Trigger::is_regex), req("group", &Trigger::group), req("enabled", &Trigger::enabled),
      req("sort_order", &Trigger::sort_order), req("actions", &Trigger::actions),
      req("response_delay_enabled", &Trigger::response_delay_enabled),
      req("response_delay_min_ms", &Trigger::response_delay_min_ms),
      req("response_delay_max_ms", &Trigger::response_delay_max_ms),
      // May be left out, also at the end of the positional form.
      def("color_match", &Trigger::color_match));
};

template <>
struct RecordDef<TriggerResult> {
  static constexpr std::string_view name = "TriggerResult";
  static constexpr auto fields = std::make_tuple(
      req("trigger_id", &TriggerResult::trigger_id), req("trigger_name", &TriggerResult::trigger_name),
      req("matched_text", &TriggerResult::matched_text), def("matched_at", &TriggerResult::matched_at),
      req("actions", &TriggerResult::actions),
      req("response_delay_enabled", &TriggerResult::response_delay_enabled),
      req("response_delay_min_ms", &TriggerResult::response_delay_min_ms),
      req("response_delay_max_ms", &TriggerResult::response_delay_max_ms));
};

}  // namespace brimble::json
