// Alias expansion as the command pipeline uses it, and the capture substitution.
#include <gtest/gtest.h>

#include "../support/test_id.hpp"
#include "alias/alias.hpp"
#include "trigger/trigger.hpp"

namespace brimble {
namespace {

Alias alias(int n, std::string pattern, std::string expansion, bool regex = false, bool enabled = true) {
  Alias a;
  a.id = brimble::testing::test_id(n);
  a.pattern = std::move(pattern);
  a.expansion = std::move(expansion);
  a.is_regex = regex;
  a.enabled = enabled;
  return a;
}

std::vector<std::string> expand_all(const AliasEngine& e, const std::string& input, bool* limited = nullptr) {
  std::vector<std::string> out;
  bool flag = false;
  for (const auto& piece : split_commands(input)) e.expand_into(piece, 0, flag, out);
  if (limited) *limited = flag;
  return out;
}

TEST(AliasExpand, KeywordPlaceholders) {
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
  e.load({alias(1, "off", "never", false, false), alias(2, "off", "second"), alias(3, "off", "third"),
          alias(4, "^l (\\w+)$", "look at $1 in pack", true), alias(5, "(", "broken", true),
          alias(6, "h(\\w)?", "[$1|$*|$2]", true)});
  EXPECT_EQ(e.expand("off"), "second") << "disabled skipped, the earlier one wins";
  EXPECT_EQ(e.expand("  l ring "), "look at ring in pack") << "trimmed before matching";
  EXPECT_EQ(e.expand("offx"), "offx");
  EXPECT_EQ(e.expand("  "), "  ");
  EXPECT_EQ(e.expand("say hi"), "[i|hi|]") << "only the match is used";
  EXPECT_EQ(e.expand("x h"), "[|h|]") << "a group that took no part is empty";
  EXPECT_EQ(e.expand(" zzz "), " zzz ") << "untrimmed when nothing matches";
}

TEST(AliasExpand, LimitsOfOneExpansion) {
  AliasEngine e;
  e.load({alias(1, "a", "b"), alias(2, "b", "a"), alias(3, "x", "x;x"), alias(4, "look", "look"),
          alias(5, "go", "n;;s"), alias(6, "say", "tell bob $*$")});
  bool limited = false;
  EXPECT_EQ(expand_all(e, "a", &limited), std::vector<std::string>{"a"});
  EXPECT_TRUE(limited);
  auto xs = expand_all(e, "x", &limited);
  EXPECT_EQ(xs.size(), 500u);
  EXPECT_TRUE(limited);
  EXPECT_EQ(expand_all(e, "look", &limited), std::vector<std::string>{"look"});
  EXPECT_FALSE(limited);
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

TEST(SubstituteCaptures, Passes) {
  std::string subject = "The troll hits you";
  std::vector<Regex::Group> groups = {std::pair<std::size_t, std::size_t>{4, 18},
                                      std::pair<std::size_t, std::size_t>{4, 9}, std::nullopt};
  EXPECT_EQ(substitute_captures("kill $1", subject, groups), "kill troll");
  EXPECT_EQ(substitute_captures("$0|$*|$2|$3|$10", subject, groups), "troll hits you|troll hits you|||");
  EXPECT_EQ(substitute_captures("$$1", subject, groups), "$troll");
  EXPECT_EQ(substitute_captures("$100", subject, groups), "0") << "two digits at most, then the digit";
  EXPECT_EQ(substitute_captures("kill $1", subject, {}), "kill $1") << "no groups: unchanged";
  // A group's text that is itself a lower placeholder is filled by a later pass.
  std::string s2 = "$1 x";
  std::vector<Regex::Group> g2 = {std::pair<std::size_t, std::size_t>{0, 4},
                                  std::pair<std::size_t, std::size_t>{3, 4},
                                  std::pair<std::size_t, std::size_t>{0, 2}};
  EXPECT_EQ(substitute_captures("[$2]", s2, g2), "[x]");
}

}  // namespace
}  // namespace brimble
