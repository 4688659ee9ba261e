/*
 * Checks how one input line is split into commands at semicolons, with a table of inputs and the
 * exact lists expected.
 */
#include <gtest/gtest.h>

#include "alias/alias.hpp"

using brimble::split_commands;
using V = std::vector<std::string>;

// One empty piece at the front is dropped, so ";;a" keeps a single empty command. Empty pieces in
// the middle or at the end stay, unless the line holds only separators and white space.
TEST(SplitCommands, Table) {
  struct Case {
    const char* in;
    V out;
  } cases[] = {
      {"look", {"look"}},
      {"a;b", {"a", "b"}},
      {"a;;b", {"a", "", "b"}},
      {";a", {"a"}},
      {"a;", {"a", ""}},
      {";;a", {"", "a"}},
      {"\\;", {";"}},
      {";", {}},
      {"", {}},
      {"   \t ", {}},
      {" ; ;  ", {}},
      {"  say hi  ;  look ", {"say hi", "look"}},
      {"say a\\;b;north", {"say a;b", "north"}},
      {"path c:\\temp", {"path c:\\temp"}},   // a backslash before anything else stays
      {"end\\", {"end\\"}},
      {"\\\\;x", {"\\;x"}},                   // the second backslash escapes the semicolon
      {"\xC2\xA0" "a\xE2\x80\x83;b", {"a", "b"}},  // Unicode white space is trimmed
      {"dire;\xC3\xA9t\xC3\xA9", {"dire", "\xC3\xA9t\xC3\xA9"}},
  };
  for (auto& c : cases) EXPECT_EQ(split_commands(c.in), c.out) << '"' << c.in << '"';
}
