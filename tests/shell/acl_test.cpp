/*
 * Pins down which built-in shell commands the page may call, from the table of grants through the
 * verdict on single calls to the matching of window labels. check_builtin returns an empty
 * optional when a call is allowed and the refusal text when it is not, so has_value() means
 * "refused" throughout.
 */
#include "shell/acl.hpp"

#include <gtest/gtest.h>

namespace brimble::shell {
namespace {

// The window's label comes first, then the web view's label, then whether the page is the
// program's own. Only the first and the last decide, as OnlyTheWindowMainOnTheOwnPageIsGranted
// shows.
const Caller kMain{"main", "main", true};

TEST(Grants, TheWindowMainMayCallExactly109ShellCommands) {
  EXPECT_EQ(grant_table().size(), 109u);
  std::map<std::string, int> per_group;
  for (const auto& [name, grants] : grant_table()) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // "plugin:" is 7 characters long, so the group runs from there to the bar. In
    // "plugin:dialog|message" the bar is at 13, and 13 - 7 = 6 characters give "dialog".
    per_group[name.substr(7, name.find('|') - 7)]++;
    EXPECT_EQ(grants.size(), name == "plugin:dialog|message" ? 2u : 1u) << name;
  }
  const std::map<std::string, int> expected = {{"app", 7},   {"dialog", 5},       {"event", 4},   {"image", 5},
                                               {"menu", 22}, {"notification", 16}, {"path", 8},   {"resources", 1},
                                               {"tray", 11}, {"webview", 4},      {"window", 26}};
  // The groups add up to the 109 asserted above. Comparing whole maps also catches a new group or
  // a command that moved between groups while the total stayed the same.
  EXPECT_EQ(per_group, expected);
}

TEST(Grants, CallsFromMain) {
  struct Case {
    const char* command;
    bool allowed;
  };
  // Names must match exactly: a capital letter or a trailing space is enough for a refusal.
  // Unknown commands and a bare "plugin:" get the same message as known ones that are not granted.
  const Case cases[] = {
      {"plugin:event|listen", true},          {"plugin:dialog|open", true},
      {"plugin:dialog|ask", true},            {"plugin:dialog|message", true},
      {"plugin:window|title", true},          {"plugin:window|scale_factor", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|set_title", false},     {"plugin:window|close", false},
      {"plugin:window|create", false},        {"plugin:webview|create_webview_window", false},
      {"plugin:webview|set_webview_zoom", false},
      {"plugin:app|app_hide", false},         {"plugin:app|default_window_icon", false},
      {"plugin:nothing|at_all", false},       {"plugin:window|Title", false},
      {"plugin:window|title ", false},        {"plugin:", false},
  };
  for (const auto& c : cases) {
    auto r = check_builtin(c.command, kMain);
    EXPECT_EQ(!r.has_value(), c.allowed) << c.command;
    if (!c.allowed) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(Grants, OnlyTheWindowMainOnTheOwnPageIsGranted) {
  EXPECT_FALSE(check_builtin("plugin:window|title", {"main", "main", true}).has_value());
  EXPECT_TRUE(check_builtin("plugin:window|title", {"other", "other", true}).has_value());
  // Labels are compared in full, so one that merely begins with "main" gains nothing.
  EXPECT_TRUE(check_builtin("plugin:window|title", {"mainx", "main2", true}).has_value());
  EXPECT_TRUE(check_builtin("plugin:window|title", {"main", "main", false}).has_value())
      << "remote content is not the program's own page";
  // The web view's own label does not help: the grants name windows only.
  EXPECT_TRUE(check_builtin("plugin:event|listen", {"other", "main", true}).has_value());
}

TEST(Grants, OwnCommandsAreNotShellCommands) {
  EXPECT_FALSE(is_builtin("send_command"));
  EXPECT_FALSE(is_builtin("wipe_all_local_data"));
  // The prefix test respects case. A name that fails it is not treated as a shell command at all.
  EXPECT_FALSE(is_builtin("Plugin:window|title"));
  EXPECT_TRUE(is_builtin("plugin:window|title"));
}

TEST(Grants, WildcardPatterns) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  // A star stands for any run of characters, even an empty one, and a question mark for exactly
  // one. So "*" matches an empty label, but "m?in" does not match "min".
  const Case cases[] = {{"main", "main", true}, {"main", "mai", false},   {"main", "main2", false},
                        {"main*", "main2", true}, {"*", "", true},        {"m?in", "main", true},
                        {"m?in", "min", false}, {"*n", "main", true},     {"a*b*c", "axxbyyc", true},
                        {"a*b*c", "axxbyy", false}, {"", "", true},       {"", "x", false}};
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

}  // namespace
}  // namespace brimble::shell
