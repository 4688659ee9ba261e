/*
 * Decides whether a caller may run a built-in command, by finding the full command name in a table
 * of grants and testing the caller against the grants listed there. check_builtin is the way in,
 * and is_builtin picks out the commands that belong to it. Command names must match exactly;
 * wildcards count only in the window and web-view labels. A name the table lacks is refused, so a
 * new built-in command stays closed until it is added to grant_table.
 */
#pragma once
// Which of the shell's own built-in commands ("plugin:NAME|COMMAND") a caller may run.
// The program's commands (no "plugin:" prefix) are never checked here.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimble::shell {

// The two lists are alternatives: one matching pattern in either is enough. With both lists empty
// the grant matches nobody.
struct Grant {
  std::vector<std::string> windows;   // window-label patterns
  std::vector<std::string> webviews;  // web-view-label patterns
  // Compared for equality with the caller's flag, so false means pages other than the program's
  // own, not any page.
  bool own_page = true;               // applies to the program's own page only
};

// Whoever fills this in for a foreign page must set own_page to false, since the default claims
// the program's own page.
struct Caller {
  std::string window_label;
  std::string webview_label;
  bool own_page = true;
};

// '*' matches any run of characters, '?' one character; everything else literally.
inline bool wildcard_match(std::string_view pat, std::string_view s) {
  // `star` is the last '*' met and `mark` the text position up to which it has swallowed. Only
  // that star is ever retried. With "a*bc" and "abbc", the star first takes nothing, 'c' fails
  // against the second 'b', the star takes one 'b', and "bc" then fits.
  std::size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && (pat[p] == '?' || pat[p] == s[i])) {
      ++p, ++i;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++, mark = i;
    } else if (star != std::string_view::npos) {
      // Lets the last star swallow one more byte and tries the rest of the pattern again from
      // there.
      p = star + 1, i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // Pattern left over is a failure: "main?" does not match "main", while "main*" does, its star
  // having been skipped.
  return p == pat.size();
}

// The window "main" may call the default sets of every core plug-in, "dialog" and
// "notification"; nothing else.
inline const std::map<std::string, std::vector<Grant>, std::less<>>& grant_table() {
  // Built on the first call, once even with several threads, and then only read. The std::less<>
  // comparison lets find take a string_view without making a string.
  static const auto table = [] {
    const std::vector<std::pair<const char*, std::vector<const char*>>> groups = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
                 "shell_version"}},
        {"dialog", {"ask", "confirm", "message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                  "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                  "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                  "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                          "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
                          "permission_state", "register_action_types", "register_listener",
                          "remove_active", "request_permission", "show"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"resources", {"close"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                  "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                  "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                    "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
                    "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                    "scale_factor", "theme", "title"}},
    };
    std::map<std::string, std::vector<Grant>, std::less<>> t;
    // No web-view patterns: the window's label alone decides, whatever the label of the web view
    // inside it.
    const Grant main_window{{"main"}, {}, true};
    // "app" and "name" give the key "plugin:app|name", the form in which check_builtin looks a
    // command up.
    for (const auto& [plugin, commands] : groups)
      for (const char* c : commands) t[std::string("plugin:") + plugin + "|" + c].push_back(main_window);
    // The dialog group holds this command too, so its key ends up with two equal grants; the
    // answer is the same as with one.
    t["plugin:dialog|message"].push_back(main_window);  // listed by two default sets
    return t;
  }();
  return table;
}

// The page flag must agree before a label is looked at; no label makes up for a mismatch there.
inline bool grant_matches(const Grant& g, const Caller& c) {
  if (g.own_page != c.own_page) return false;
  for (const auto& p : g.webviews)
    if (wildcard_match(p, c.webview_label)) return true;
  for (const auto& p : g.windows)
    if (wildcard_match(p, c.window_label)) return true;
  return false;
}

// For a built-in command: nothing when the caller may run it, else the refusal text.
inline std::optional<std::string> check_builtin(std::string_view command, const Caller& caller) {
  const auto& t = grant_table();
  if (auto it = t.find(command); it != t.end())
    for (const auto& g : it->second)
      if (grant_matches(g, caller)) return std::nullopt;
  // An unknown command and a caller without a grant get the same text. A returned value means
  // refusal, so testing the result as a condition is true when the call must not run.
  return "Command " + std::string(command) + " not allowed by ACL";
}

// The bare prefix "plugin:" counts as built-in as well, and check_builtin then refuses it as a
// name the table does not hold.
inline bool is_builtin(std::string_view command) { return command.starts_with("plugin:"); }

}  // namespace brimble::shell
