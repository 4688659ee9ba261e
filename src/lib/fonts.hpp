#pragma once
// Installed font families, as fontconfig's fc-list reports them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.hpp"
#include "base/result.hpp"

namespace brimble {

struct SystemFonts {
  std::vector<std::string> all;
  std::vector<std::string> monospace;
};

// Used when fc-list cannot be used at all (already in order).
const std::vector<std::string>& builtin_font_families();
const std::vector<std::string>& builtin_monospace_families();

// Family names from fc-list's output: the text before the first comma of each line,
// trimmed, empty ones dropped, then sorted and de-duplicated (see sort_font_names).
std::vector<std::string> parse_font_families(std::string_view output);

// Orders by the full lower-case form, then by the bytes, and removes exact repeats, so
// 'Arial' and 'arial' both stay, next to each other, and no duplicate survives.
void sort_font_names(std::vector<std::string>& names);

// Runs "fc-list [:spacing=S] --format %{family}\n" from PATH. Fails when it cannot be
// started, does not end within a minute, or ends other than successfully ("fc-list failed").
Result<std::vector<std::string>> fc_list_families(const std::optional<std::string>& spacing);

// Never fails: without a usable fc-list both built-in lists are answered.
SystemFonts get_system_fonts();

}  // namespace brimble

template <>
struct brimble::json::RecordDef<brimble::SystemFonts> {
  using T = brimble::SystemFonts;
  static constexpr std::string_view name = "SystemFonts";
  static constexpr auto fields = std::make_tuple(json::req("all", &T::all), json::req("monospace", &T::monospace));
};
