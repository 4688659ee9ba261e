// Alias expansion as the command pipeline uses it, and the capture substitution.
#include <gtest/gtest.h>

#include "../support/aliases.hpp"
#include "alias/alias.hpp"
#include "trigger/trigger.hpp"

namespace brimble {
namespace {

using brimble::testing::alias;
using brimble::testing::repeat;

// Checks how a typed line becomes the commands to send. expand_all follows the pipeline: it splits
// the line at ";", then expands each piece from depth 0 into one shared list, with one flag that
// tells whether a limit cut anything short. The tests load small alias sets into a fresh engine
// and cover placeholders, matching, the limits on depth, count and text size, and finally the
// capture substitution on its own.
std::vector<std::string> expand_all(const AliasEngine& e, const std::string& input, bool* limited = nullptr) {
  std::vector<std::string> out;
  bool flag = false;
  for (const auto& piece : split_commands(input)) e.expand_into(piece, 0, flag, out);
  // Overwritten on every call, so a test can pass the same variable again without clearing it.
  if (limited) *limited = flag;
  return out;
}

// Arguments fill the placeholders if the expansion has any, and are otherwise appended as typed.
// "$x $" has none, so "a" is added at the end; "$x $1 $" has one, so nothing is added.
TEST(AliasExpand, KeywordPlaceholders) {
  // Some results need a closer look. "$1$2" gives "a2" because the second "$" closes the first
  // placeholder. "$12" asks for argument 12, which is empty. "$$" becomes "$" only if a real
  // placeholder is present. Ranges are cut to the arguments given, so "${2-9}" yields "b c", and a
  // reversed range is empty. "$0" is the keyword as typed, but "${0}" is empty. An unclosed "${1"
  // stays as it is, yet the argument is not appended.
  struct Case {
    const char* expansion;
    const char* input;
    const char* result;
  } cases[] = {
      {"kill bandits", "kb", "kill bandits"},
      {"kill bandits", "KB orc", "kill bandits orc"},
      {"kill bandits", "kb   two  spaces", "kill bandits   two  spaces"},
      {"backstab $1$", "kb beggar", "backstab beggar"},
      {"backstab $1$", "kb", "backstab "},
      {"put $*$ in pack", "kb gold coins", "put gold coins in pack"},
      {"give $1$ to $2$", "kb sword bob", "give sword to bob"},
      {"perform major shield on ${1:me}", "kb", "perform major shield on me"},
      {"perform major shield on ${1:me}", "kb bob", "perform major shield on bob"},
      {"${if1:cast at $1$:cast}", "kb orc", "cast at orc"},
      {"${if1:A:B:C}", "kb", "B:C"},
      {"${if:A:B}|${ifx:A}|${if1A:B}", "kb x", "||"},
      {"${2-9}", "kb a b c", "b c"},
      {"${3-1}|${0-2}|${5-}|${3-}", "kb a b c", "|||c"},
      {"$12", "kb a b", ""},
      {"$1$2", "kb a b", "a2"},
      {"$$1 $1", "kb a", "$1 a"},
      {"$x $1 $", "kb a", "$x a $"},
      {"$x $", "kb a", "$x $ a"},
      {"cost $$5 now", "kb a", "cost $$5 now a"},
      {"$0 said", "KB a", "KB said"},
      {"${0}|${1}|${+2}|${*}|${*:none}", "kb a b", "|a|b|a b|a b"},
      {"${*:none}|${}|${what}", "kb", "none||"},
      {"${1", "kb a", "${1"},
      {"$*", "kb   padded words  ", "padded words"},
  };
  for (auto& c : cases) {
    AliasEngine e;
    e.load({alias(1, "kb", c.expansion)});
    EXPECT_EQ(e.expand(c.input), c.result) << c.expansion << " on " << c.input;
  }
}

TEST(AliasExpand, MatchingRules) {
  AliasEngine e;
  // Alias 5 is not a valid regular expression. Loading it must not disturb the aliases around it.
  e.load({alias(1, "off", "never", false, false), alias(2, "off", "second"), alias(3, "off", "third"),
          alias(4, "^l (\\w+)$", "look at $1 in pack", true), alias(5, "(", "broken", true),
          alias(6, "h(\\w)?", "[$1|$*|$2]", true)});
  EXPECT_EQ(e.expand("off"), "second") << "disabled skipped, the earlier one wins";
  EXPECT_EQ(e.expand("  l ring "), "look at ring in pack") << "trimmed before matching";
  // A keyword has to be the whole first word, so "off" does not match here.
  EXPECT_EQ(e.expand("offx"), "offx");
  EXPECT_EQ(e.expand("  "), "  ");
  // The pattern is found inside the line, and the expansion replaces the whole line: "say " is
  // lost. In a regex alias "$*" is the matched text, here "hi".
  EXPECT_EQ(e.expand("say hi"), "[i|hi|]") << "only the match is used";
  EXPECT_EQ(e.expand("x h"), "[|h|]") << "a group that took no part is empty";
  EXPECT_EQ(e.expand(" zzz "), " zzz ") << "untrimmed when nothing matches";
}

TEST(AliasExpand, LimitsOfOneExpansion) {
  AliasEngine e;
  e.load({alias(1, "a", "b"), alias(2, "b", "a"), alias(3, "x", "x;x"), alias(4, "look", "look"),
          alias(5, "go", "n;;s"), alias(6, "say", "tell bob $*$")});
  bool limited = false;
  // a and b turn into each other until the depth limit stops them, and the last command reached is
  // still sent.
  EXPECT_EQ(expand_all(e, "a", &limited), std::vector<std::string>{"a"});
  EXPECT_TRUE(limited);
  auto xs = expand_all(e, "x", &limited);
  // Each level doubles the commands. Nine levels would give 512, so the list is cut at 500.
  EXPECT_EQ(xs.size(), 500u);
  EXPECT_TRUE(limited);
  // An alias that expands to itself is sent once and does not count as reaching a limit.
  EXPECT_EQ(expand_all(e, "look", &limited), std::vector<std::string>{"look"});
  EXPECT_FALSE(limited);
  // Empty commands are kept: one from ";;" inside the expansion and one after the trailing ";".
  EXPECT_EQ(expand_all(e, "go;look;", &limited), (std::vector<std::string>{"n", "", "s", "look", ""}));
  EXPECT_FALSE(limited);
  // An escaped ";" typed as an argument splits the expansion.
  EXPECT_EQ(expand_all(e, "say hi\\;look"), (std::vector<std::string>{"tell bob hi", "look"}));

  // A full list takes nothing more.
  std::vector<std::string> full(500, "q");
  limited = false;
  e.expand_into("look", 0, limited, full);
  EXPECT_TRUE(limited);
  EXPECT_EQ(full.size(), 500u);
}

// A hundred commands `name` joined by ";".
std::string fan(const std::string& name) { return repeat(name + ";", 99) + name; }

// Every case has to stop with the flag set and fewer commands than the count limit, which shows
// that another bound stopped it.
TEST(AliasExpand, TheExpandedTextIsBounded) {
  // A null input stands for long_input, made below the table.
  struct Case {
    const char* what;
    std::vector<Alias> aliases;
    const char* input;
  } cases[] = {
      // Fourfold a level: past 1 MiB long before the depth limit.
      {"self-growing keyword alias", {alias(1, "b", "b $* $* $* $*")}, "b x"},
      {"self-growing regex alias", {alias(1, "^b (.*)$", "b $1 $1 $1 $1", true)}, "b x"},
      // A single step that would be huge: many placeholders on a long argument.
      {"one huge keyword step", {alias(1, "w", repeat("$* ", 2000))}, nullptr},
      {"one huge regex step", {alias(1, "^w (.*)", repeat("$0", 3000), true)}, nullptr},
      // Many small steps that add up to nothing sent: a hundredfold a level, then empty.
      {"wide fan-out to nothing",
       {alias(1, "f", fan("g")), alias(2, "g", fan("h")), alias(3, "h", fan("i")), alias(4, "i", "")},
       "f"},
      // The same with little text: stopped by the number of commands looked up.
      {"wide fan-out of little text", {alias(1, "f", fan("g")), alias(2, "g", fan("h")), alias(3, "h", "")}, "f"},
  };
  // With this argument one step would be about 2000 * 1001 bytes for the keyword alias and 3000 *
  // 1002 for the regex one, both far over 1 MiB.
  std::string long_input = "w " + std::string(1000, 'a');
  for (auto& c : cases) {
    AliasEngine e;
    e.load(c.aliases);
    bool limited = false;
    std::vector<std::string> out;
    e.expand_into(c.input ? c.input : long_input.c_str(), 0, limited, out);
    EXPECT_TRUE(limited) << c.what;
    std::size_t bytes = 0;
    for (auto& cmd : out) bytes += cmd.size();
    EXPECT_LE(bytes, kMaxAliasBytes) << c.what;
    EXPECT_LT(out.size(), kMaxAliasCommands) << c.what << ": not stopped by the count";
  }

  // Expansions that stay under the bound are whole, up to the last byte of it.
  AliasEngine e;
  // Two copies and the ";" come to one byte less than kMaxAliasBytes. The "yy" added further down
  // makes each copy two bytes longer and takes the total over it.
  std::string big(kMaxAliasBytes / 2 - 1, 'x');
  e.load({alias(1, "two", "$*;$*")});
  bool limited = false;
  std::vector<std::string> out;
  e.expand_into("two " + big, 0, limited, out);
  EXPECT_FALSE(limited);
  EXPECT_EQ(out, (std::vector<std::string>{big, big}));
  out.clear();
  e.expand_into("two " + big + "yy", 0, limited, out);
  EXPECT_TRUE(limited);
  // A step that is too large is dropped whole, not cut to fit.
  EXPECT_TRUE(out.empty());
}

TEST(SubstituteCaptures, WithinASize) {
  std::string subject = "abcd";
  // A group is a pair of offsets into the subject, the end not included. Group 0 is "abcd", so the
  // result has 4 + 1 + 4 = 9 bytes: a maximum of 9 fits and 8 does not.
  std::vector<Regex::Group> groups = {std::pair<std::size_t, std::size_t>{0, 4}};
  for (auto [max, want] : std::vector<std::pair<std::size_t, std::optional<std::string>>>{
           {9, "abcd-abcd"}, {8, std::nullopt}, {100, "abcd-abcd"}})
    EXPECT_EQ(substitute_captures_within("$0-$*", subject, groups, max), want) << max;
  EXPECT_EQ(substitute_captures_within("$0", subject, {}, 1), std::nullopt) << "too long before any group";
  // The size of the result counts, not that of the template: six bytes of placeholders shrink to
  // nothing and fit a maximum of 0.
  EXPECT_EQ(substitute_captures_within("$0$0$0", "", {std::pair<std::size_t, std::size_t>{0, 0}}, 0), "")
      << "shrinking is always within";
}

TEST(SubstituteCaptures, Passes) {
  std::string subject = "The troll hits you";
  std::vector<Regex::Group> groups = {std::pair<std::size_t, std::size_t>{4, 18},
                                      std::pair<std::size_t, std::size_t>{4, 9}, std::nullopt};
  EXPECT_EQ(substitute_captures("kill $1", subject, groups), "kill troll");
  // Group 2 took no part, and groups 3 and 10 do not exist; all three give empty text.
  EXPECT_EQ(substitute_captures("$0|$*|$2|$3|$10", subject, groups), "troll hits you|troll hits you|||");
  // "$$" is no escape here, unlike in a keyword alias: the first "$" stays and "$1" is replaced.
  EXPECT_EQ(substitute_captures("$$1", subject, groups), "$troll");
  EXPECT_EQ(substitute_captures("$100", subject, groups), "0") << "two digits at most, then the digit";
  EXPECT_EQ(substitute_captures("kill $1", subject, {}), "kill $1") << "no groups: unchanged";
  // A group's text that is itself a placeholder stays as it is.
  std::string s2 = "$1 x";
  std::vector<Regex::Group> g2 = {std::pair<std::size_t, std::size_t>{0, 4},
                                  std::pair<std::size_t, std::size_t>{3, 4},
                                  std::pair<std::size_t, std::size_t>{0, 2}};
  // Group 2 is the text "$1" and group 1 is "x". Substituting a second time would wrongly give
  // "[x]".
  EXPECT_EQ(substitute_captures("[$2]", s2, g2), "[$1]");
}

}  // namespace
}  // namespace brimble
