/*
 * Asks fc-list for font families and turns its output into sorted name lists. get_system_fonts()
 * runs fc_list_families() once for all fonts and, if that worked, again for the monospaced ones;
 * both outputs pass through parse_font_families() and sort_font_names(). The built-in lists step
 * in when the first run fails.
 */
#include "lib/fonts.hpp"

#include <algorithm>
#include <chrono>

#include "base/process.hpp"
#include "base/unicode.hpp"

namespace brimble {

namespace {
// A hung fc-list would hold a thread of the blocking pool; cut it off and count it as failed.
constexpr std::chrono::milliseconds kFcListLimit{60000};
}  // namespace

const std::vector<std::string>& builtin_font_families() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Nothing sorts this list later, so a new name has to be put in its place by hand.
  static const std::vector<std::string> v = {
      "Arial",          "Calibri",         "Cascadia Mono",   "Consolas",       "Courier New", "Fira Code",
      "Fira Mono",      "Georgia",         "Hack",            "Helvetica",      "IBM Plex Mono", "Inconsolata",
      "Inter",          "JetBrains Mono",  "Liberation Mono", "Liberation Sans", "Menlo",      "Monaco",
      "Noto Sans",      "Noto Sans Mono",  "Open Sans",       "Roboto",         "Roboto Mono", "Segoe UI",
      "Source Code Pro", "Times New Roman", "Ubuntu",         "Ubuntu Mono",    "Verdana"};
  return v;
}

const std::vector<std::string>& builtin_monospace_families() {
  static const std::vector<std::string> v = {
      "Cascadia Mono",   "Consolas",    "Courier New",   "Fira Code",   "Fira Mono",       "Hack",
      "IBM Plex Mono",   "Inconsolata", "JetBrains Mono", "Liberation Mono", "Menlo",      "Monaco",
      "Noto Sans Mono",  "Roboto Mono", "Source Code Pro", "Ubuntu Mono"};
  return v;
}

void sort_font_names(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // std::move is only a cast here; the name is moved when the pair is built, after to_lower has
  // read it.
  for (auto& n : names) keyed.emplace_back(unicode::to_lower(n), std::move(n));
  std::sort(keyed.begin(), keyed.end());
  names.clear();
  // Equal names have equal keys and so end up adjacent, which makes comparing with the last one
  // kept enough: Arial, arial, Arial becomes Arial, arial.
  for (auto& [lower, name] : keyed)
    if (names.empty() || names.back() != name) names.push_back(std::move(name));
}

std::vector<std::string> parse_font_families(std::string_view output) {
  // The views below point into this string, so it must outlive the loop.
  std::string text = unicode::from_utf8_lossy(output);
  std::vector<std::string> names;
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r') && nl != std::string_view::npos) line.remove_suffix(1);
    if (line.empty()) continue;
    // Without a comma find gives npos and the whole line is the name; "Noto Sans,Noto Sans Light"
    // gives "Noto Sans".
    std::string_view name = unicode::trim(line.substr(0, line.find(',')));
    if (!name.empty()) names.emplace_back(name);
  }
  sort_font_names(names);
  return names;
}

Result<std::vector<std::string>> fc_list_families(const std::optional<std::string>& spacing) {
  std::vector<std::string> args;
  if (spacing) args.push_back(":spacing=" + *spacing);
  args.push_back("--format");
  // fc-list adds no line breaks of its own to a custom format; this newline is what the parser
  // splits on.
  args.push_back("%{family}\n");
  auto run = process::run_capture("fc-list", args, kFcListLimit);
  if (!run) return fail(run.error());
  if (!run->success()) return fail("fc-list failed");
  return parse_font_families(run->out);
}

SystemFonts get_system_fonts() {
  auto all = fc_list_families(std::nullopt);
  if (!all) return SystemFonts{builtin_font_families(), builtin_monospace_families()};
  auto mono = fc_list_families(std::string("mono"));
  // A failure of the second run alone leaves the monospace list empty instead of mixing built-in
  // names with installed ones.
  return SystemFonts{std::move(*all), mono ? std::move(*mono) : std::vector<std::string>{}};
}

}  // namespace brimble
