#pragma once
// Compiled trigger and alias patterns: PCRE2 in UTF and Unicode-property mode, JIT when available.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace brimble {

class Regex {
 public:
  // Byte range of one capture group in the searched text; nullopt for a group that took no part.
  using Group = std::optional<std::pair<std::size_t, std::size_t>>;

  enum class Outcome { Match, NoMatch, LimitHit };

  // A pattern may spend at most this many steps of the matcher on one text (about 1 ms of
  // backtracking with the JIT), so a runaway pattern cannot hold the state lock for long.
  static constexpr unsigned kMatchLimit = 200'000;

  // Nothing when PCRE2 refuses the pattern (such a trigger or alias stays inert).
  static std::optional<Regex> compile(std::string_view pattern);

  // Leftmost-first search from the start of `text`: group 0 is the whole match,
  // then one entry per capture group. Nothing when there is no match or the limit was hit.
  std::optional<std::vector<Group>> search(std::string_view text) const;

  // The same without allocating unless `groups` is given and there is a match. With
  // `utf_checked` the caller vouches that `text` is valid UTF-8 (checked once per line).
  Outcome find(std::string_view text, bool utf_checked, std::vector<Group>* groups) const;

  std::size_t capture_count() const;

 private:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> c) : code_(std::move(c)) {}
  std::shared_ptr<const Code> code_;  // immutable after compile; shared by copies and threads
};

}  // namespace brimble
