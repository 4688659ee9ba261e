// process_line: plain and regular-expression matches, colour conditions, capture
// substitution, the match limit and the literal prefilter against plain PCRE2.
#include <gtest/gtest.h>

#include <chrono>

#include "../support/trigger_stream.hpp"
#include "alias/alias.hpp"
#include "base/json.hpp"
#include "trigger/prefilter.hpp"
#include "trigger/trigger.hpp"

using namespace brimble;
using brimble::testing::stream_id;

namespace {

using Segs = std::vector<telnet::StyledSegment>;

telnet::StyledSegment seg(std::string text, std::optional<std::string> fg = std::nullopt,
                          std::optional<std::string> bg = std::nullopt) {
  telnet::StyledSegment s;
  s.text = std::move(text);
  s.fg = std::move(fg);
  s.bg = std::move(bg);
  return s;
}

Trigger trig(std::uint32_t n, std::string pattern, bool regex, std::vector<TriggerAction> actions = {}) {
  Trigger t;
  t.id = stream_id(n);
  t.name = "t" + std::to_string(n);
  t.pattern = std::move(pattern);
  t.is_regex = regex;
  t.enabled = true;
  t.actions = std::move(actions);
  return t;
}

// Without segments the line becomes one segment with no colours.
std::vector<TriggerResult> run(TriggerEngine& e, const std::string& line, const Segs& segs = {}) {
  return e.process_line(line, segs.empty() ? Segs{seg(line)} : segs);
}

std::string first_command(const std::vector<TriggerResult>& r) {
  if (r.empty() || r[0].actions.empty()) return "<none>";
  return std::get<action::SendCommand>(r[0].actions[0]).command;
}

TEST(ProcessLine, PlainAndRegexMatches) {
  struct Case {
    const char* pattern;
    bool regex;
    const char* line;
    const char* matched;  // nullptr: does not fire
  } cases[] = {
      {"troll", false, "The troll hits you", "troll"},
      {"Troll", false, "The troll hits you", nullptr},        // case-sensitive
      {"a.c", false, "abc", nullptr},                           // never a regular expression
      {"a.c", false, "x a.c y", "a.c"},
      {"", false, "anything", ""},                              // empty pattern fires with an empty match
      {"(\\w+) hits you", true, "The troll hits you", "troll hits you"},
      {"^(?!.*(?:thief)).*(?:gold)", true, "you see gold", "you see gold"},
      {"^(?!.*(?:thief)).*(?:gold)", true, "a thief takes your gold", nullptr},
      {"(\\w+) arrives", true, "\xC3\x89lodie arrives", "\xC3\x89lodie arrives"},  // \w is Unicode
      {"([", true, "([", nullptr},                                                     // inert
  };
  for (auto& c : cases) {
    TriggerEngine e;
    e.load({trig(1, c.pattern, c.regex)});
    auto r = run(e, c.line);
    // A null expectation means no result at all; an empty string means a result whose match is
    // empty.
    if (!c.matched) {
      EXPECT_TRUE(r.empty()) << c.pattern << " on " << c.line;
      continue;
    }
    ASSERT_EQ(r.size(), 1u) << c.pattern << " on " << c.line;
    // This is the whole match, not a group: "(\\w+) hits you" gives "troll hits you".
    EXPECT_EQ(r[0].matched_text, c.matched);
  }
}

// Positions count UTF-16 units, not bytes. The accented letter takes two bytes but one unit, so
// "orc" is at 15, not 16; the emoji takes four bytes and two units, so with the space "orc" is at
// 3. A plain pattern also finds "orc" inside "sorcerer", at 5, where \b makes the regular
// expression go on to 25.
TEST(ProcessLine, ResultSaysWhereTheMatchIs) {
  struct Case {
    const char* pattern;
    bool regex;
    std::string line;
    std::uint64_t at;  // in UTF-16 code units
  };
  const Case cases[] = {
      {"\\borc\\b", true, "The sorcerer attacks the orc.", 25},
      {"orc", false, "The sorcerer attacks the orc.", 5},
      {"orc", false, "\xC3\x89lodie and the orc", 15},
      {"orc", false, "\xF0\x9F\x98\x80 orc", 3},
      {"", false, "anything", 0},
  };
  for (const auto& c : cases) {
    TriggerEngine e;
    e.load({trig(1, c.pattern, c.regex)});
    auto r = run(e, c.line);
    ASSERT_EQ(r.size(), 1u) << c.pattern << " on " << c.line;
    EXPECT_EQ(r[0].matched_at, c.at) << c.pattern << " on " << c.line;
  }
}

// The line holds "o" three times, yet each trigger gives one result. Results follow the list,
// without the disabled trigger.
TEST(ProcessLine, AllMatchingTriggersFireInListOrderOnce) {
  TriggerEngine e;
  auto a = trig(1, "o", false), b = trig(2, "(o)", true), off = trig(3, "o", false), c = trig(4, "hello", false);
  a.sort_order = 9;  // plays no part
  off.enabled = false;
  e.load({a, b, off, c});
  auto r = run(e, "hello world, oh");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].trigger_id, stream_id(1));
  EXPECT_EQ(r[1].trigger_id, stream_id(2));
  EXPECT_EQ(r[2].trigger_id, stream_id(4));
  EXPECT_EQ(r[1].matched_text, "o");  // only the first match counts
}

// Triggers with a literal are picked from the scanner's slots, the others are always
// tried; the two kinds interleave, across more slots than one word of the scan holds.
TEST(ProcessLine, ScannedAndUnscannedTriggersKeepListOrder) {
  std::vector<Trigger> set;
  std::vector<std::uint32_t> expected;
  for (std::uint32_t n = 1; n <= 33; ++n) {
    // The number modulo 3 picks the kind: 0 matches any word and has no literal, 1 is a regular
    // expression with a literal, 2 is plain text.
    Trigger t = n % 3 == 0   ? trig(n, "\\w+", true)                       // no literal: always tried
                : n % 3 == 1 ? trig(n, "w" + std::to_string(n) + "\\b", true)  // literal "w<n>"
                             : trig(n, "w" + std::to_string(n), false);
    if (n == 10 || n == 20) t.enabled = false;
    if (n == 7) t.pattern = "w7(";  // does not compile
    set.push_back(t);
  }
  std::string line = "x";
  // 7, 10 and 20 are named in the line on purpose: they stay out of the results because one does
  // not compile and two are disabled, not because their text is absent.
  for (std::uint32_t n : {33u, 31u, 1u, 2u, 5u, 7u, 8u, 10u, 16u, 17u, 20u, 25u, 26u, 29u, 32u})
    line += " w" + std::to_string(n);
  // The closing space lets the search for " w32 " below find the last name too.
  line += ' ';
  for (std::uint32_t n = 1; n <= 33; ++n) {
    bool present = line.find(" w" + std::to_string(n) + " ") != std::string::npos;
    // The expected list is worked out from the line alone, by whole names: " w1 " is not found in
    // " w16 ".
    if (n != 10 && n != 20 && n != 7 && (n % 3 == 0 || present)) expected.push_back(n);
  }
  // Both ways must give the same list, so a difference points at the scan and not at the triggers.
  for (bool prefilter : {true, false}) {
    TriggerEngine e;
    e.use_prefilter = prefilter;
    e.load(set);
    std::vector<std::uint32_t> got;
    for (const auto& r : run(e, line))
      for (std::uint32_t n = 1; n <= 33; ++n)
        if (r.trigger_id == stream_id(n)) got.push_back(n);
    EXPECT_EQ(got, expected) << (prefilter ? "scanned" : "plain");
  }
}

TEST(ProcessLine, ResultCarriesTheTriggerAndItsSubstitutedActions) {
  TriggerEngine e;
  // One action of each kind, to show which texts are substituted. $0 and $* both bring the whole
  // match, $2 brings "you", and $3 and $9 bring nothing as there are only two groups. Sound paths,
  // script and timer names and highlight colours keep "$1" as written.
  Trigger t = trig(1, "(\\w+) hits (you)", true,
                   {action::SendCommand{"kill $1"}, action::LocalMessage{"$0|$*|$2|$3|$9"},
                    action::SpeakText{"$1!"}, action::ShowNotification{"$1", "by $1"},
                    action::PlaySound{"$1.wav"}, action::RunScript{"$1"}, action::StartTimer{"$1"},
                    action::StopTimer{"$1"}, action::Highlight{"$1", std::nullopt, false, false, false}});
  t.name = "Hit";
  t.response_delay_enabled = true;
  t.response_delay_min_ms = 5;
  t.response_delay_max_ms = 3;  // carried as it is
  e.load({t});
  auto r = run(e, "The troll hits you");
  ASSERT_EQ(r.size(), 1u);
  // A command's game text carries its marks; the other texts are shown as they came.
  EXPECT_EQ(json::to_compact(r[0]),
            "{\"trigger_id\":\"" + stream_id(1).str() +
                "\",\"trigger_name\":\"Hit\",\"matched_text\":\"troll hits you\",\"matched_at\":4,\"actions\":["
                R"({"type":"SendCommand","command":"kill \u0002troll"},)"
                R"({"type":"LocalMessage","message":"troll hits you|troll hits you|you||"},)"
                R"({"type":"SpeakText","text":"troll!"},)"
                R"({"type":"ShowNotification","title":"troll","body":"by troll"},)"
                R"({"type":"PlaySound","path":"$1.wav"},{"type":"RunScript","function_name":"$1"},)"
                R"({"type":"StartTimer","timer_name":"$1"},{"type":"StopTimer","timer_name":"$1"},)"
                R"({"type":"Highlight","fg":"$1","bg":null,"bold":false,"italic":false,"highlight_entire_line":false}],)"
                R"("response_delay_enabled":true,"response_delay_min_ms":5,"response_delay_max_ms":3})");

  // A plain trigger has no groups: the texts stay as written.
  e.load({trig(2, "hits you", false, {action::SendCommand{"kill $1"}})});
  // "$1" would have become empty text if a match without groups were treated like one whose group
  // is missing.
  EXPECT_EQ(first_command(run(e, "The troll hits you")), "kill $1");
}

TEST(SubstituteCaptures, PlaceholderRules) {
  // Groups: 0 "a $1 b", 1 "X", 2 "$1", 3 none.
  std::string subject = "a $1 bX";
  // Each pair is a start and an end offset into the subject, the end not included: (6, 7) is "X"
  // and (2, 4) is "$1". The empty entry is a group that took no part in the match.
  std::vector<Regex::Group> g = {std::make_pair(0u, 7u), std::make_pair(6u, 7u), std::make_pair(2u, 4u),
                                 std::nullopt};
  // Up to two digits are read as one group number, so "$12" is group 12 and not "X2". A "$"
  // followed by neither a digit nor "*" stays, which is why "$$1" gives "$X".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"$2", "$1"},         // group 2 brings "$1": game text stays as the game sent it
      {"$3|$4|$12", "||"},  // no part in the match, beyond the groups, two digits before one
      {"$$1", "$X"},        // no escape
      {"$100", "0"},        // read as group 10, then "0"
      {"$* $1", "a $1 bX X"},  // nor is what "$*" brings read again
      {"no dollars", "no dollars"},
  };
  for (auto& c : cases) EXPECT_EQ(substitute_captures(c.in, subject, g), c.out) << c.in;
  // With no groups at all nothing is replaced, not even by empty text; a plain trigger's actions
  // come out the same way.
  EXPECT_EQ(substitute_captures("$1", subject, {}), "$1");
}

TEST(ProcessLine, CapturedSeparatorsCannotAddCommands) {
  TriggerEngine e;
  // The command has a ";" of its own before "smile", which must still split, while those inside $2
  // must not.
  e.load({trig(1, "^(\\w+) says '(.*)'$", true,
               {action::SendCommand{"tell $1 you said $2;smile"}, action::LocalMessage{"$2"}})});
  // The quoted text holds both a bare ";" and one after a backslash, so neither form may end the
  // command.
  auto r = run(e, "Bob says 'hi;drop all\\;x'");
  ASSERT_EQ(r.size(), 1u);
  // However often it is split again, the game's ";" stays inside its command.
  auto pieces = split_commands(first_command(r));
  // Splits the first piece again and again: the marks around the game's text have to survive each
  // split, or a later one would break at its ";".
  for (int again = 0; again < 3; ++again) pieces = split_commands(pieces.front());
  // Exactly two: the "tell" command and "smile".
  ASSERT_EQ(split_commands(first_command(r)).size(), 2u);
  // The marks are taken off only for the comparison; the captured text itself is unchanged,
  // backslash included.
  EXPECT_EQ(without_game_marks(pieces.front()), "tell Bob you said hi;drop all\\;x");
  EXPECT_EQ(std::get<action::LocalMessage>(r[0].actions[1]).message, "hi;drop all\\;x");  // shown as it came
}

// Text a group brings in is put in once, never read again: a line full of "$*" stays
// itself, and an action that would still grow past the bound is left out, told once.
TEST(ProcessLine, SubstitutionIsOnePassAndBounded) {
  // Grows to 16 KiB of "$*". If captured text were read again, each of its 8192 pairs would bring
  // in the whole match once more.
  std::string dollars;
  while (dollars.size() < 16 * 1024) dollars += "$*";
  const std::string line = "Bob says: " + dollars;
  TriggerEngine e;
  std::vector<std::string> notes;
  e.on_notice = [&notes](const std::string& n) { notes.push_back(n); };
  // One copy of $2 is 16 KiB and fits; five copies make 80 KiB, past the bound of 64 KiB. The two
  // long actions are dropped and the two before them are kept.
  e.load({trig(1, "^(\\w+) says: (.*)$", true,
               {action::SendCommand{"$2"}, action::LocalMessage{"$2"}, action::LocalMessage{"$2$2$2$2$2"},
                action::SendCommand{"$2$2$2$2$2"}})});
  // The second round leaves the same two actions out again but adds no notice.
  for (int again = 0; again < 2; ++again) {
    auto r = run(e, line);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].actions.size(), 2u) << "the two past the bound are left out";
    EXPECT_EQ(without_game_marks(first_command(r)), dollars);
    EXPECT_EQ(std::get<action::LocalMessage>(r[0].actions[1]).message, dollars);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "[trigger] \"t1\" made an action longer than 64 KiB from a line; that action was left out"}));
}

TEST(ProcessLine, ColourCondition) {
  // The segments cover 0 to 4, 4 to 9, 9 to 14 and 14 to 18. "troll" matches from 4 to 9, so the
  // segment beginning at 9 has no say. Every segment that shares text with the match must pass,
  // and one without the wanted colour set fails.
  Segs line = {seg("The ", std::nullopt), seg("troll", "#aa0000"), seg(" hits", "#aa0000", "#000000"),
               seg(" you", "#00aa00")};
  struct Case {
    const char* pattern;
    std::optional<std::string> fg, bg;
    bool fires;
  } cases[] = {
      {"troll", "#AA0000", std::nullopt, true},        // upper case matches; " hits" only touches the end
      {"troll hits", "#aa0000", std::nullopt, true},   // spans two segments, both pass
      {"troll hits you", "#aa0000", std::nullopt, false},
      {"The troll", "#aa0000", std::nullopt, false},   // a null fg fails
      {"troll", "#a00", std::nullopt, false},          // no other normalisation
      {"troll", std::nullopt, std::nullopt, true},     // both null: no condition
      {"hits", "#aa0000", "#000000", true},
      {"troll hits", std::nullopt, "#000000", false},
  };
  for (auto& c : cases) {
    TriggerEngine e;
    Trigger t = trig(1, c.pattern, false);
    t.color_match = ColorMatch{c.fg, c.bg};
    e.load({t});
    EXPECT_EQ(e.process_line("The troll hits you", line).size(), c.fires ? 1u : 0u) << c.pattern;
  }
  // An empty match overlaps no segment, so any colour condition fails.
  for (bool regex : {false, true}) {
    TriggerEngine e;
    // "x*" finds no "x" at the start of "troll" and matches there with length 0, just as the empty
    // plain pattern does.
    Trigger t = trig(1, regex ? "x*" : "", regex);
    t.color_match = ColorMatch{"#aa0000", std::nullopt};
    e.load({t});
    EXPECT_TRUE(e.process_line("troll", {seg("troll", "#aa0000")}).empty());
  }
}

// The nested repeats can divide a run of word characters in a vast number of ways, about 2 to the
// power of 50 for 51 letters, and the final "!" makes each of them fail at "$". Only the match
// limit ends the search.
TEST(ProcessLine, BacktrackingStopsAtTheLimitWithOneNotice) {
  TriggerEngine e;
  std::vector<std::string> notices;
  e.on_notice = [&](const std::string& n) { notices.push_back(n); };
  Trigger slow = trig(1, "^(\\w+\\s?)*$", true, {action::SendCommand{"never"}});
  slow.name = "Runaway";
  // The second and third patterns match the same line, which shows that the limit ends one
  // trigger's attempt and not the whole line.
  e.load({slow, trig(2, "(a+)!", true), trig(3, "!", false)});
  std::string line(51, 'a');
  line += '!';
  auto t0 = std::chrono::steady_clock::now();
  auto r = run(e, line);
  auto spent = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(r.size(), 2u) << "the others fire";
  EXPECT_EQ(r[0].trigger_id, stream_id(2));
  EXPECT_EQ(r[1].trigger_id, stream_id(3));
  EXPECT_LT(spent, std::chrono::seconds(5)) << "a last guard only; without the limit this takes ages";
  // The same line meets the limit again, now without a notice.
  run(e, line);
  ASSERT_EQ(notices.size(), 1u) << "once per pattern per load";
  EXPECT_NE(notices[0].find("[trigger] \"Runaway\""), std::string::npos) << notices[0];
  // Loading the same triggers again is enough to forget which patterns have given notice.
  e.load(e.triggers);
  run(e, line);
  EXPECT_EQ(notices.size(), 2u) << "a new load notices again";
  // The slow pattern itself fires here: the line is all words and spaces, so its first attempt
  // succeeds. The other two find no "!".
  EXPECT_EQ(run(e, "word word").size(), 1u) << "lines it can finish still fire";
}

// A pattern that keeps stopping at the limit is set aside, also for lines it could finish,
// until the next load.
TEST(ProcessLine, APatternThatKeepsHittingTheLimitIsSetAside) {
  TriggerEngine e;
  std::vector<std::string> notices;
  e.on_notice = [&](const std::string& n) { notices.push_back(n); };
  Trigger slow = trig(1, "^(\\w+\\s?)*$", true, {action::SendCommand{"never"}});
  slow.name = "Runaway";
  e.load({slow, trig(2, "!", false)});
  const std::string line = std::string(1024, 'a') + '!';
  // Each round first shows that the pattern still fires on an easy line, then adds one hit, so the
  // loop ends with exactly kSetAsideAfterLimitHits hits.
  for (std::uint32_t n = 0; n < kSetAsideAfterLimitHits; ++n) {
    // The one result comes from the slow pattern, as this line has no "!" for the other trigger.
    EXPECT_EQ(run(e, "word word").size(), 1u) << "still run after " << n << " hits";
    EXPECT_EQ(run(e, line).size(), 1u) << "the other fires";
  }
  // The line that fired in every round above now gives nothing, so the pattern is no longer tried.
  EXPECT_TRUE(run(e, "word word").empty()) << "set aside";
  EXPECT_EQ(run(e, line).size(), 1u);
  // One notice came with the first hit and one when the pattern was set aside; the hits between
  // them were silent.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1],
            "[trigger] \"Runaway\" keeps taking too long on lines and is set aside until the profile is saved again");
  e.load(e.triggers);
  EXPECT_EQ(run(e, "word word").size(), 1u) << "a load takes it back";
}

// Aliases are tried in list order. Meeting the limit counts as no match, so the text goes on to
// the next alias instead of being given up.
TEST(AliasEngine, BacktrackingAliasIsPassedOverWithOneNotice) {
  AliasEngine e;
  std::vector<std::string> notices;
  e.on_notice = [&](const std::string& n) { notices.push_back(n); };
  Alias slow;
  slow.id = stream_id(1);
  slow.name = "Runaway";
  slow.pattern = "^(\\w+\\s?)*$";
  slow.is_regex = true;
  slow.expansion = "never";
  slow.enabled = true;
  // A copy of the slow alias with another id, pattern and expansion; the name stays the same.
  Alias next = slow;
  next.id = stream_id(2);
  next.pattern = "!$";
  next.expansion = "shout";
  e.load({slow, next});
  std::string typed(51, 'a');
  typed += '!';
  EXPECT_EQ(e.expand(typed), "shout") << "the next alias gets its turn";
  EXPECT_EQ(e.expand(typed), "shout");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("[alias] \"Runaway\"", 0), 0u) << notices[0];
  // The slow alias is still in use after two hits and comes first for text it can finish.
  EXPECT_EQ(e.expand("go north"), "never");
}

TEST(RequiredLiterals, Table) {
  using L = std::vector<std::string>;
  // Expected is a list of texts of which at least one must be in any line that matches, or nothing
  // when that cannot be said for sure. An alternation gives one text per branch, so an empty
  // branch leaves none. Otherwise the longest unbroken run is taken, "exit" before ": ", and the
  // earlier of two equally long ones: "a{2}b" gives "a". A text that is not really required would
  // make the prefilter skip a trigger that should fire.
  struct Case {
    const char* pattern;
    std::optional<L> lits;
  } cases[] = {
      {"troll", L{"troll"}},
      {"^(?:> )?You kill (?:(?:\\w+\\b\\W*?){1,8})\\.$", L{"You kill "}},
      {"(\\w+) hits you", L{" hits you"}},
      {"^(?!.*(?:thief)).*(?:gold)", L{"gold"}},
      {"(?:fly into the swarm|gather around you)\\.$", L{"fly into the swarm", "gather around you"}},
      {"^(?=.*sword)(?=.*shield)", L{"shield"}},   // either one must be in the line
      {"exits?: ", L{"exit"}},                       // the optional "s" splits the run
      {"colou?r", L{"colo"}},
      {"ab+c", L{"ab"}},
      {"a{2}b", L{"a"}},
      {"x{,3}y", std::nullopt},                    // PCRE2 versions read it differently
      {"x{a}y", L{"x{a}y"}},
      {"\\.\\$\\(", L{".$("}},
      {"caf\xC3\xA9 (\\w+)", L{"caf\xC3\xA9 "}},
      {"[a-z]+ (?<who>\\w+) waves", L{" waves"}},
      {"(?i)troll", std::nullopt},                 // case folding: unsure
      {"tr(?i)oll", std::nullopt},
      {"(a|)b", L{"b"}},
      {"(a|)", std::nullopt},
      {"a?", std::nullopt},
      {"(troll)?", std::nullopt},
      {"\\x41BC", std::nullopt},
      {"\\Qa.b\\E", std::nullopt},
      {"(*UTF)abc", std::nullopt},
      {"(foo)\\1", std::nullopt},
      {".*", std::nullopt},
      {"[abc]", std::nullopt},
      {"[]x]yz", L{"yz"}},
      {"a(?#note)b", L{"a"}},
  };
  for (auto& c : cases) EXPECT_EQ(required_literals(c.pattern), c.lits) << c.pattern;
}

TEST(LiteralScanner, FindsEveryPatternsLiterals) {
  for (ScanBackend backend : {ScanBackend::Default, ScanBackend::Own}) {
    // The lengths of the literal with a zero byte and of the line searched for it are given
    // outright, as a C string would end at that byte. The fourth pattern has no literals.
    LiteralScanner s({{"he", "she"}, {"hers"}, {"his"}, {}, {"caf\xC3\xA9", std::string("a\0b", 3)}}, backend);
    std::vector<std::uint8_t> seen;
    s.scan("ushers", seen);
    // One entry per pattern, not per literal, set when at least one of its texts occurs. "she",
    // "he" and "hers" overlap in "ushers" and must all be found. The pattern without literals
    // stays 0, so a caller has to try it regardless.
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{1, 1, 0, 0, 0}));
    s.scan("a caf\xC3\xA9 his", seen);
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{0, 0, 1, 0, 1}));
    s.scan(std::string_view("xa\0by", 5), seen);
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{0, 0, 0, 0, 1}));
    s.scan("", seen);
    // The vector is used again from call to call, so a scan has to clear the marks of the one
    // before.
    EXPECT_EQ(seen, (std::vector<std::uint8_t>(5, 0)));
    LiteralScanner none({}, backend);
    // Without patterns the vector must also shrink, from five entries to none.
    none.scan("anything", seen);
    EXPECT_TRUE(seen.empty());
  }
}

// The prefilter may only skip triggers that cannot fire: with and without it every
// line gives the same results.
// Both scanners are tried: Hyperscan's (when the build and the processor have it) and ours.
void expect_same_results(const std::vector<Trigger>& triggers, const std::vector<brimble::testing::StreamLine>& lines,
                         std::size_t* fired_lines = nullptr) {
  TriggerEngine hs, own, without;
  // Chosen before load(); the check on uses_hyperscan() below shows that it took effect.
  own.scan_backend = ScanBackend::Own;
  hs.load(triggers);
  own.load(triggers);
  without.load(triggers);
  without.use_prefilter = false;
  // Where Hyperscan is not available this engine uses the other scanner, and the comparison still
  // holds.
  EXPECT_EQ(hs.scanner.uses_hyperscan(), hyperscan_available());
  EXPECT_FALSE(own.scanner.uses_hyperscan());
  std::size_t fired = 0;
  for (const auto& l : lines) {
    // Results are compared as JSON, so a difference in matched text, position or substituted
    // actions shows, not only in which triggers fired.
    auto plain = json::to_compact(without.process_line(l.text, l.segments));
    // A failed ASSERT leaves only this function: the caller goes on, and *fired_lines keeps its
    // old value.
    ASSERT_EQ(json::to_compact(own.process_line(l.text, l.segments)), plain) << l.text;
    ASSERT_EQ(json::to_compact(hs.process_line(l.text, l.segments)), plain) << l.text;
    // "[]" is a line on which nothing fired.
    if (plain != "[]") ++fired;
  }
  if (fired_lines) *fired_lines = fired;
}

TEST(Prefilter, SameResultsAsPlainPcre2) {
  using brimble::testing::trigger_stream;
  std::size_t fired = 0;
  using brimble::testing::kBenchStreamLines;
  expect_same_results(brimble::testing::sparse_triggers(200), trigger_stream(kBenchStreamLines, false), &fired);
  // These counts belong to the generated triggers and lines. They show that the comparison covered
  // real firings: few in the sparse set, one or more on every line in the dense one.
  EXPECT_EQ(fired, 10u);
  expect_same_results(brimble::testing::dense_triggers(200), trigger_stream(kBenchStreamLines, true), &fired);
  EXPECT_EQ(fired, kBenchStreamLines);

  // The catalogue's and the wizard's shapes, on lines made to match them, and near misses.
  std::vector<std::string> patterns = {
      "^(?:> )?You kill (?:(?:\\w+\\b\\W*?){1,8})\\.$",
      "^(?:> )?(?:(?!You )(?:\\w+\\b\\W*?){1,8}) deals the death blow to (?:(?!you |you,)(?:\\w+\\b\\W*?){1,8})\\.$",
      "^(?:> )?(?:(?!You )(?:\\w+\\b\\W*?){1,8}) deals the death blow to you\\.$",
      "^(?:> )?There is a sudden white flash\\.  Your magical shield has broken\\.$",
      "^(?:> )?There is a sudden white flash around ((?!a passing wizard).+)\\.$",
      "(?:fly into the swarm surrounding you|gather around you victoriously)\\.$",
      "^.+ is unaffected by your mockery\\.$",
      "^(?:> )?[A-Za-z](?:\\w+\\b\\W*?){1,9} snatches .+? from you\\.$",
      "^(?:> )?There are .+ obvious exits?: .*gap.*",
      " is less than 1/100 full\\.$",
      "^(?:> )?Your lungs feel a bit heavy\\.$",
      "^(?:> )?The magic circle fades\\.$",
      "^(?:> )?You feel more intelligent!$",
      "^(?:> )?You lose interest in",
      "^(?:> )?The metallic network on your skin feels .+ stronger now\\.$",
      ".*(?:sword|shield)",
      "(?=.*sword)(?=.*shield).*",
      "^(?!.*(?:cursed))(?=.*sword)(?=.*shield).*",
      "^(?!.*(?:thief)).*(?:gold|coins)",
      "(?i)you are hungry",
      "^(\\w+) says '(.*)'$",
  };
  // Some lines hold a pattern's literal and still must not match: "a cursed sword and a shield" is
  // refused by the pattern that rules out "cursed". "YOU ARE HUNGRY" matches only without regard
  // to case, by a pattern that has no literal to scan for.
  std::vector<std::string> texts = {
      "You kill the large troll.", "> You kill Bob.", "You kill",
      "The troll deals the death blow to the goblin.", "You deal the death blow to the goblin.",
      "The troll deals the death blow to you.",
      "There is a sudden white flash.  Your magical shield has broken.",
      "There is a sudden white flash around \xC3\x89lodie.", "There is a sudden white flash around a passing wizard.",
      "the bees fly into the swarm surrounding you.", "The troll is unaffected by your mockery.",
      "Ratty snatches a gold coin from you.", "There are three obvious exits: north, gap and south",
      "There is one obvious exit: gap", "The flask is less than 1/100 full.", "> Your lungs feel a bit heavy.",
      "The magic circle fades.", "The magic circle fadesX", "You feel more intelligent!",
      "You lose interest in the book", "The metallic network on your skin feels much stronger now.",
      "a sword and a shield", "a cursed sword and a shield", "gold for the thief", "coins na\xC3\xAFve",
      "YOU ARE HUNGRY", "\xC3\x98ster says 'caf\xC3\xA9;drop all'", "", "stra\xC3\x9F" "e",
  };
  // Each action uses "$1", so the captured text is part of the comparison too.
  std::vector<Trigger> set;
  for (std::size_t i = 0; i < patterns.size(); ++i)
    set.push_back(trig(static_cast<std::uint32_t>(i + 1), patterns[i], true, {action::SendCommand{"x $1"}}));
  std::vector<brimble::testing::StreamLine> lines;
  for (auto& t : texts) lines.push_back({t, {seg(t)}});
  expect_same_results(set, lines, &fired);
  // Guards against a comparison of empty results only, which would pass without testing anything.
  EXPECT_GE(fired, 20u);
}

}  // namespace
